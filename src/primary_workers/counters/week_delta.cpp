/*
 * Replaces one day's earlier contribution in stored running totals with its current one. The slot
 * arrays of both lengths go through one template, which first reads the stored member into a
 * zeroed array; each slot, like the single total, then passes through the same clamped sum.
 * Nothing is written to the stored value: callers get the new numbers back.
 */
#include "primary_workers/counters/week_delta_private.hpp"

#include <limits>

namespace tezgaro::primary_workers::counters {

namespace {

// Exact in 128 bits, then clamped: a total at the limit still takes a later day's change correctly.
int64_t swap_in(int64_t stored, int64_t current, int64_t previous) {
    __extension__ typedef __int128 Wide;
    // With MAX stored, 0 current and 3 previous give MAX - 3, while 5 and 3 give MAX + 2, clamped
    // to MAX. Adding in 64 bits would overflow before the subtraction.
    const Wide exact = Wide{stored} + Wide{current} - Wide{previous};
    if (exact > Wide{std::numeric_limits<int64_t>::max()}) return std::numeric_limits<int64_t>::max();
    if (exact < Wide{std::numeric_limits<int64_t>::min()}) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(exact);
}

template <size_t N>
std::array<int64_t, N> apply_delta(const boost::json::value* stored, const std::array<int64_t, N>& current,
                                   const std::array<int64_t, N>& previous) {
    std::array<int64_t, N> slots{};
    if (stored != nullptr) {
        if (const auto* array = stored->if_array()) {
            for (size_t i = 0; i < N && i < array->size(); ++i) slots[i] = signed_integer(&(*array)[i]).value_or(0);
        }
    }
    // Runs over all N slots, so the contribution also lands where nothing was stored.
    for (size_t i = 0; i < N; ++i) slots[i] = swap_in(slots[i], current[i], previous[i]);
    return slots;
}

}  // namespace

WeekCounts apply_week_delta(const boost::json::value* stored, const WeekCounts& current, const WeekCounts& previous) {
    return apply_delta(stored, current, previous);
}

MonthCounts apply_month_delta(const boost::json::value* stored, const MonthCounts& current,
                              const MonthCounts& previous) {
    return apply_delta(stored, current, previous);
}

int64_t apply_total_delta(const boost::json::value* stored, int64_t current, int64_t previous) {
    return swap_in(signed_integer(stored).value_or(0), current, previous);
}

}  // namespace tezgaro::primary_workers::counters
