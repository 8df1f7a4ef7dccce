// What the _changes route needs of the document server's shared state: the database and its name, the
// deleted flag, the update notifier and the clock that the feeds' waits run on.
#pragma once

#include <dorvikdb/facade/database.hpp>

#include <common/async/clock.hpp>
#include <common/async/watch.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace dorvikdb::changes {

class SelectorIndex;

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

    bool is_deleted() const { return deleted && deleted->load(std::memory_order_acquire); }
};

}  // namespace dorvikdb::changes
