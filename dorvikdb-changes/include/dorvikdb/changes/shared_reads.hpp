// One store read for the feeds that ask the same thing after the same commit. When a write lands, every
// waiting feed of the database wakes and reads what came after its position; satellites that follow the same
// database stand at the same position and ask with the same options, so one read answers them all. A read is
// shared only while the store has announced no change since it began: a caller that was woken by a change
// never gets the answer of a read that may have begun before it.
#pragma once

#include <dorvikdb/facade/database.hpp>

#include <common/async/cancel_token.hpp>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dorvikdb::changes {

class SharedReads {
public:
    // The answers of one change generation that are kept for later askers, and the rows a kept answer may
    // hold: a larger one goes to those who asked while it ran, and is not kept.
    static constexpr std::size_t KEPT_ANSWERS = 32;
    static constexpr std::size_t KEPT_ROWS = 128;

    using Read = std::function<DbResult<ChangesBatch>()>;

    // The answer to `query` on `adapter`'s store, by `read` unless an equal read of this generation has it
    // (or is running). A store that announces no changes is read every time.
    DbResult<ChangesBatch> changes(const AdapterPtr& adapter, const ChangesQuery& query, Read read);
    // The adapter's own read of `query`, shared.
    DbResult<ChangesBatch> adapter_changes(const AdapterPtr& adapter, ChangesQuery query);
    // Database::changes of `query` (the selector matched there), shared.
    DbResult<ChangesBatch> database_changes(const Database& db, ChangesQuery query);

    // After a change the store does not announce (a purge): no read begun before it is shared after it.
    void forget();

    // The store reads these calls made (not those they answered from another's), for tests and benchmarks.
    std::uint64_t reads() const { return reads_.load(std::memory_order_relaxed); }

private:
    // One read and those waiting for it: they are all woken at once when it ends, not handed on one by one.
    struct Entry {
        std::atomic<bool> taken{false};              // a caller reads for the entry
        common::async::CancelToken done;             // set once the read ended; `answer` is set before it
        std::shared_ptr<const ChangesBatch> answer;  // none after `done`: the read failed, each reads itself
    };

    // The entry `key` shares in the current generation, made when there is none; none when nothing is shared.
    std::shared_ptr<Entry> entry_for(const AdapterPtr& adapter, const std::string& key);
    // Takes the store's change messages; false when the store announces none.
    bool follow(const AdapterPtr& adapter);

    std::mutex m_;
    // Guarded by m_: the store followed, its change messages, and the reads begun since the last of them (a
    // message empties the map: a generation is what lies between two messages).
    const Adapter* followed_ = nullptr;
    std::optional<ChangeReceiver> changes_;
    std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries_;
    std::atomic<std::uint64_t> reads_{0};
};

// The adapter's read of `query`, through `reads` when given.
DbResult<ChangesBatch> shared_changes(SharedReads* reads, const AdapterPtr& adapter, ChangesQuery query);

}  // namespace dorvikdb::changes
