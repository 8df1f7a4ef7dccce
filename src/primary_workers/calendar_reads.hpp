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
#include <string>
#include <string_view>

namespace tezgaro::primary_workers {

// The local document the set keeps its last calendar in (under the guard's local prefix, which no client may
// write): a start takes it instead of listing and folding a year of business-day events, while no business-day
// event changed since and the closed-days document is as it was.
inline constexpr std::string_view KEPT_CALENDAR_DOC = "pos-guard-workers-calendar";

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

    // Keeps the calendar of the last read in KEPT_CALENDAR_DOC (of the store `database_id`), for the next start. `seq`
    // is a sequence the set's change reads reached, `days_seen_at` the last business-day event change they met: when
    // that is not after the read, the calendar is known unchanged up to `seq`, and a start reads only the changes after
    // it to tell. Nothing is kept when the read could not tell which closed-days document it derived from; a failed
    // write leaves the older copy, which a start checks the same way.
    boost::asio::awaitable<void> keep(const dorvikdb::Database& database, std::string_view database_id, uint64_t seq,
                                      uint64_t days_seen_at);

private:
    struct Kept {
        uint64_t seq = 0;
        uint64_t writes = 0;
        bool fresh = false;  // read for a reader that asked for a fresh one
        std::shared_ptr<const Calendar> calendar;
        // What the closed-days document was while it was read (see closed_days_doc_print); none when it moved
        // during the read.
        std::optional<std::string> closed_days_doc;
    };
    // The calendar an earlier start kept, when it is the one a read now gives: `seq` the store's and `writes` the
    // count, both taken before.
    // None when none is kept, it does not fit, or it cannot be told current (a read of it failed too).
    boost::asio::awaitable<std::shared_ptr<const Calendar>> take_kept(const dorvikdb::Database& database, uint64_t seq,
                                                                      uint64_t writes);

    std::mutex mutex_;
    std::optional<Kept> kept_;  // GUARDED_BY(mutex_)
    bool kept_doc_tried_ = false;  // GUARDED_BY(mutex_): only the first read of a set looks for KEPT_CALENDAR_DOC
};

}  // namespace tezgaro::primary_workers
