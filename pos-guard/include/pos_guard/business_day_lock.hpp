// The business-day lock: writes of business-day events hold it exclusively, every other protected write holds
// it shared. Granted strictly in arrival order; always the outermost lock of a write. And the read of the
// current business-day state that its holders make.
#pragma once

#include "pos_guard/state.hpp"

#include <common/async/rw_lock.hpp>
#include <dorvikdb/adapter.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace pos_guard {

using BusinessDayReadGuard = common::async::RwLockReadGuard;
using BusinessDayWriteGuard = common::async::RwLockWriteGuard;

class BusinessDayLock {
public:
    static constexpr uint32_t PERMITS = common::async::RwLock::MAX_PERMITS;
    static_assert(PERMITS == (uint32_t{1} << 29) - 1);

    BusinessDayLock() : lock_(PERMITS) {}

    // Neither fails nor times out; release by dropping the guard. Not re-entrant.
    boost::asio::awaitable<BusinessDayReadGuard> read() const { return lock_.read(); }
    boost::asio::awaitable<BusinessDayWriteGuard> write() const { return lock_.write(); }

    uint32_t available_permits() const { return lock_.available_permits(); }
    size_t queued() const { return lock_.queued(); }

private:
    common::async::RwLock lock_;
};

// The state of the database behind `adapter` (its plain adapter, not the validating one); never writes the
// closed-days document and takes no lock.
dorvikdb::DbResult<BusinessDayState> read_business_day_state(dorvikdb::Adapter& adapter);

// read_business_day_state for a caller that asks again and again (the hub's business-day endpoint): the calendar
// is read again only when a business-day event may have been written since the last read (the changes since it
// are looked through first), the closed-days document was written (read twice: the write is counted before it
// lands), or the store is another one; otherwise the last answer stands. Shared between threads; a caller holds
// the lock's read side as for the plain read.
class BusinessDayStateReads {
public:
    dorvikdb::DbResult<BusinessDayState> read(dorvikdb::Adapter& adapter);

private:
    struct Held {
        std::string database_id;
        dorvikdb::Seq update_seq;  // the calendar is known unchanged up to here
        uint64_t closed_days_writes = 0;
        bool confirm = false;  // read again at the next call
        BusinessDayState state;
    };
    std::mutex mutex_;
    std::optional<Held> held_;  // GUARDED_BY(mutex_)
};

}  // namespace pos_guard
