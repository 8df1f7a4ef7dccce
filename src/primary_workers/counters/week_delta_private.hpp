// The swap of one day's contribution in a report document's running totals: stored + current - previous, slot by
// slot, saturating at the signed 64-bit limits. A stored slot that is missing or not a signed 64-bit integer
// counts 0, a stored member that is not an array counts all zeros, and slots past the last are dropped, so the
// arrays are always written back whole.
#pragma once

#include "primary_workers/counters/report_counters.hpp"

#include <boost/json/value.hpp>

#include <cstdint>

namespace tezgaro::primary_workers::counters {

// `stored` is the document's member, or null when it has none.
WeekCounts apply_week_delta(const boost::json::value* stored, const WeekCounts& current, const WeekCounts& previous);
MonthCounts apply_month_delta(const boost::json::value* stored, const MonthCounts& current,
                              const MonthCounts& previous);
int64_t apply_total_delta(const boost::json::value* stored, int64_t current, int64_t previous);

}  // namespace tezgaro::primary_workers::counters
