// Everything ever seen about closed business days, kept in the local document `pos-guard-closed-days` and
// rebuilt by scanning the business-day events, and the guard's business-day view built from it.
#pragma once

#include "pos_guard/ordering.hpp"
#include "pos_guard/rules.hpp"
#include "pos_guard/state.hpp"

#include <dorvikdb/adapter.hpp>

#include <boost/json/array.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos_guard {

// Without the "_local/" prefix, as the adapter's local-document operations take it.
inline constexpr std::string_view CLOSED_DAYS_DOC = "pos-guard-closed-days";

struct ClosedDaysCache {
    std::vector<EventPair> events;  // live business-day events, in scan order
    DaySet days;
    DayRanges ranges;
};

// Write-back of the local document happens only with `persist`.
struct LoadOptions {
    bool persist = true;
};

dorvikdb::DbResult<std::optional<dorvikdb::Document>> get_live_doc(dorvikdb::Adapter& adapter, std::string_view id);
dorvikdb::DbResult<std::optional<dorvikdb::Document>> get_revision(dorvikdb::Adapter& adapter, std::string_view id,
                                                                   std::string rev, bool history);
std::vector<std::string> revision_ancestry(const boost::json::value& body);
void record_closed_event(DayRanges& ranges, DaySet& days, std::string_view id, const boost::json::value& body,
                         bool deleted);
dorvikdb::DbResult<ClosedDaysCache> load_closed_days(dorvikdb::Adapter& adapter, LoadOptions options);

// Adds every text of the array; values of other kinds are skipped, repeats collapse.
void collect_string_set(const boost::json::array& elements, DaySet& set);

// The closed-days document's JSON: days sorted by bytes, the ranges, scanned true.
boost::json::value closed_days_json(const DaySet& days, const DayRanges& ranges);

// Writes `doc` as the closed-days document. Every write of it goes through here (or is let through by
// check_closed_days_write), so that a reader can tell it unchanged without reading a year of days again.
dorvikdb::DbResult<void> put_closed_days(dorvikdb::Adapter& adapter, boost::json::value doc);
// Moves after every write of a closed-days document in this process (of any store; written or refused): a
// reader that takes it before reading the document reads it again only once it moved.
uint64_t closed_days_writes();
void note_closed_days_write();

struct BusinessDayCacheEntry {
    std::string database_id;
    dorvikdb::Seq update_seq;
    std::optional<std::string> open_day;
    DaySet days;
    DayRanges ranges;
    // Moves whenever `days` does (a new entry takes a new one): a reader that saw this number has seen these days,
    // without comparing a year of them on every write.
    uint64_t days_generation = next_days_generation();

    static uint64_t next_days_generation();
    // Follows a batch of `written` stored documents when the sequence moved by exactly that much; false when it
    // did not (another write came between), which leaves the entry as it was.
    bool advance(std::string_view current_id, const dorvikdb::Seq& new_seq, uint64_t written);
    // Persists a newly seen closed day; the entry changes only when the write succeeded.
    dorvikdb::DbResult<void> record_closed_day(dorvikdb::Adapter& adapter, std::string day);
};

// The stamp test of both caches: numbers only, the sum saturating.
bool seq_follows(const dorvikdb::Seq& stamped, uint64_t written, const dorvikdb::Seq& now);
// Whether the store moved past `stamped`: both numbers, `stamped` the lower.
bool seq_before(const dorvikdb::Seq& stamped, const dorvikdb::Seq& now);
// The sequence the calendar is known to be unchanged up to, read from the ids of the changes after `since`; none
// when one of them is a business-day event or they are too many to look through (all the calendar reads from the
// change log: the closed-days document is a local one, which neither enters the log nor moves the sequence).
dorvikdb::DbResult<std::optional<dorvikdb::Seq>> calendar_unchanged_since(dorvikdb::Adapter& adapter,
                                                                          dorvikdb::Seq since);

}  // namespace pos_guard
