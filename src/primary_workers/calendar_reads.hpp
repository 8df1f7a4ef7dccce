// The business-day calendar of alldata as the worker set reads it: the closed days and the derived business-day
// state, listed from the business-day events once per store state for every reader of the set, so that a start
// (which asks for the open day and for the held checks' closed days) lists a year of days once, not once per ask.
#pragma once

#include <dorvikdb/error.hpp>
#include <dorvikdb/facade/database.hpp>
#include <pos_guard/state.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

namespace tezgaro::primary_workers {

struct Calendar {
    pos_guard::DaySet closed_days;
    pos_guard::BusinessDayState state;  // as pos_guard::read_business_day_state derives it
};

// Kept by the store's update sequence and the count of closed-days writes (pos_guard::closed_days_writes), each
// taken before the read: the calendar cannot change without one of them moving. Safe to share across threads;
// no lock is held across a database call.
class CalendarReads {
public:
    // The calendar as a read now gives it. `fresh` asks for a read of the store made now, not the calendar the
    // first read at this sequence and count gave (an administrator's write of the closed-days document is counted
    // before it lands): one such read serves every reader of the set that asks for it at the same sequence and count.
    boost::asio::awaitable<std::expected<std::shared_ptr<const Calendar>, dorvikdb::DbError>> read(
        const dorvikdb::Database& database, bool fresh = false);

private:
    struct Kept {
        uint64_t seq = 0;
        uint64_t writes = 0;
        bool fresh = false;  // read for a reader that asked for a fresh one
        std::shared_ptr<const Calendar> calendar;
    };
    std::mutex mutex_;
    std::optional<Kept> kept_;  // GUARDED_BY(mutex_)
};

}  // namespace tezgaro::primary_workers
