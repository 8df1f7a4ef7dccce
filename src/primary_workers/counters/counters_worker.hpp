// The Counters worker: keeps the report documents (totals per payment method, product, table and waiter) and the
// stock documents in step with the open business day's check events, and samples the restaurant's activity into
// the activity report. Each report or stock document carries the open day's contribution its totals already
// hold (`open_day`, `open_day_consumption`), so every pass recomputes the day (folding again only the checks
// whose events changed) and swaps the new contribution in: a day is never added twice, and earlier days stay as
// they were written.
#pragma once

#include "primary_workers/counters/calculator.hpp"
#include "primary_workers/counters/report_counters.hpp"
#include "primary_workers/mod.hpp"
#include "primary_workers/store/check_event_cache.hpp"
#include "primary_workers/store/reads.hpp"
#include "primary_workers/worker_passes.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tezgaro::primary_workers::counters {

inline constexpr std::string_view COUNTERS_TAG = "[PrimaryWorkers::Counters]";
inline constexpr uint64_t COUNTERS_QUERY_LIMIT = 10000;
inline constexpr std::string_view ACTIVITY_REPORT_ID = "report:Activity";
// Stock amounts closer than this are the same amount.
inline constexpr double CONSUMPTION_EPSILON = 1e-9;

// (dimension, key), in byte order.
using ReportKey = std::pair<std::string, std::string>;

struct DayCounters {
    std::string business_day_id;
    ReportCounters counters;
};

struct DayConsumption {
    std::string business_day_id;
    double amount = 0;
};

// The snapshot's check events by check id, each group in the snapshot's order; the groups point into the
// snapshot, which the caller keeps. Events whose `aggregateId` is not text are left out; with `day`, so are
// those whose `businessDayId` is a text other than it (an event without one stays with its check).
CheckGroups group_by_check(const CheckEventSnapshot& events, std::optional<std::string_view> day);

class Counters final : public CountersPasses {
public:
    // No business day, both caches empty, nothing to retry.
    explicit Counters(WorkerContext context) : context_(std::move(context)) {}

    boost::asio::awaitable<PassResult> counter_cycle() override;
    boost::asio::awaitable<PassResult> activity_sample() override;

    // The same passes with what they did: the documents written, and whether a sample was appended.
    store::StoreResult<uint64_t> run_counter_cycle();
    store::StoreResult<bool> take_activity_sample();

    const WorkerContext& context() const { return context_; }

    // The business day the last pass worked on; a change of it (also to none) empties both caches.
    std::optional<std::string> current_business_day;
    // What each report document was last written with or found holding for the day.
    std::map<ReportKey, DayCounters, RecordKeyLess> report_cache;
    // The same for each stock document's consumption, by stock id.
    std::map<std::string, DayConsumption, std::less<>> consumption_cache;

private:
    // What one check of the day counted for at the last pass, with the events it was counted from; none when it
    // did not count (no check, or of no day or another).
    struct CountedCheck {
        EventRefs events;
        std::optional<CheckCounters> counters;
    };
    // The counts of the day's checks, folding and counting again only the checks whose events changed since the
    // last pass; in the order of `groups`.
    std::vector<const CheckCounters*> count_checks(const CheckGroups& groups, std::string_view day,
                                                   CheckEventsSnapshot snapshot);

    WorkerContext context_;
    store::KeptOpenDay open_day_;
    std::string counted_day_;
    std::map<std::string, CountedCheck, std::less<>> counted_checks_;  // by check id, for `counted_day_`
    // Holds the documents `counted_checks_` points to, so that none is freed and its address taken by another:
    // the same address in a later snapshot is then the same, unchanged event.
    CheckEventsSnapshot counted_from_;
};

}  // namespace tezgaro::primary_workers::counters
