/*
 * Sorts the cached check events into per-check groups and gives the two passes their scheduler
 * form, which hands errors on and drops the success value.
 */
#include "primary_workers/counters/counters_worker.hpp"

#include "primary_workers/check_fold/event_fields.hpp"

namespace tezgaro::primary_workers::counters {

CheckGroups group_by_check(const CheckEventSnapshot& events, std::optional<std::string_view> day) {
    CheckGroups groups;
    for (const boost::json::value* event : events.docs()) {
        if (day) {
            const auto its_day = text_of(member(*event, {"businessDayId"}));
            // An event without a text day passes; whether its check counts is decided later by the
            // folded check's own day.
            if (its_day && *its_day != *day) continue;
        }
        const auto check = text_of(member(*event, {"aggregateId"}));
        if (!check) continue;
        // The key views text inside the event, so it lives no longer than the snapshot.
        groups[*check].push_back(event);
    }
    return groups;
}

boost::asio::awaitable<PassResult> Counters::counter_cycle() {
    auto written = co_await run_counter_cycle();
    if (!written) co_return std::unexpected(std::move(written.error()));
    co_return PassResult{};
}

boost::asio::awaitable<PassResult> Counters::activity_sample() {
    auto sampled = co_await take_activity_sample();
    if (!sampled) co_return std::unexpected(std::move(sampled.error()));
    co_return PassResult{};
}

}  // namespace tezgaro::primary_workers::counters
