// What the _changes route needs of the document server's shared state: the database and its name, the
// deleted flag, the update notifier and the clock that the feeds' waits run on.
#pragma once

#include <dorvikdb/facade/database.hpp>

#include <common/async/clock.hpp>
#include <common/async/watch.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dorvikdb::changes {

class SelectorIndex;
class SharedReads;

// The rows one read of a normal reply takes at most: a longer reply is read and sent page by page.
inline constexpr std::size_t REPLY_PAGE_ROWS = 1000;

using UpdateNotifier = common::async::WatchSender<std::uint64_t>;

// A per-request copy shares every handle with the server's own.
struct ChangesContext {
    std::string db_name;
    Database db;
    std::shared_ptr<const std::atomic<bool>> deleted;  // set once the database was deleted through the server
    // Advanced by the server after every successful writing request.
    std::shared_ptr<UpdateNotifier> update_notifier;
    common::async::Clock clock = common::async::Clock::steady();
    // Present only when the server was configured with index fields.
    std::shared_ptr<SelectorIndex> selector_index;
    // The feeds' reads of the store, shared by those that ask the same after the same change; none: each reads.
    std::shared_ptr<SharedReads> shared_reads;
    // At least 1; small in tests, so that a few documents make a reply of many pages.
    std::size_t reply_page_rows = REPLY_PAGE_ROWS;

    bool is_deleted() const { return deleted && deleted->load(std::memory_order_acquire); }
};

}  // namespace dorvikdb::changes
