/*
 * Turns doubles and event amounts into whole kuruş: a value is rounded first and then saturated,
 * so out-of-range input ends at a limit instead of overflowing.
 */
#include "primary_workers/check_fold/rounding.hpp"

#include "primary_workers/check_fold/event_fields.hpp"

#include <cmath>
#include <limits>

namespace tezgaro::primary_workers {

namespace {

constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();
// I64_MAX has no exact double, so the range tests compare with 2^63, which has one.
constexpr double TWO_POW_63 = 9223372036854775808.0;

// Rounds to `scale` decimal places; a value whose scaled form is not finite has no such places to round.
double round_places(double x, double scale) {
    const double scaled = x * scale;
    if (!std::isfinite(scaled)) return x;
    // Adding 0.0 turns -0 into 0 and changes no other value.
    return round_half_up(scaled) / scale + 0.0;
}

}  // namespace

double round_half_up(double x) {
    if (!std::isfinite(x)) return x;
    // x - floor(x) is exact, so the tie is seen where floor(x + 0.5) would round 0.49999999999999994 up.
    const double low = std::floor(x);
    return (x - low >= 0.5 ? low + 1.0 : low) + 0.0;
}

double round_6dp(double x) { return round_places(x, 1000000.0); }
double round_3dp(double x) { return round_places(x, 1000.0); }

int64_t saturate_to_i64(double x) {
    if (std::isnan(x)) return 0;
    // Casting a double outside the range is undefined behaviour, so the limits and NaN must be
    // handled before the cast. -2^63 itself fits and passes.
    if (x >= TWO_POW_63) return I64_MAX;
    if (x < -TWO_POW_63) return I64_MIN;
    return static_cast<int64_t>(x);
}

int64_t round_half_up_to_i64(double x) { return saturate_to_i64(round_half_up(x)); }
int64_t round_half_away_to_i64(double x) { return saturate_to_i64(std::round(x)); }

int64_t saturating_add(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum can overflow upwards only when b is positive, so the sign of b picks the limit.
    return b > 0 ? I64_MAX : I64_MIN;
}

int64_t saturating_sub(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? I64_MAX : I64_MIN;
}

// -I64_MIN does not fit into 64 bits.
int64_t saturating_neg(int64_t a) { return a == I64_MIN ? I64_MAX : -a; }

int64_t amount_to_kurus(const boost::json::value& event, const boost::json::value* amount) {
    const auto number = number_of(amount);
    if (!number) return 0;
    const auto version = schema_version(event);
    if (version && *version >= 2) {
        // Integers skip the double, which would lose low digits above 2^53.
        if (amount->is_int64()) return amount->get_int64();
        if (amount->is_uint64())
            return amount->get_uint64() > static_cast<uint64_t>(I64_MAX) ? I64_MAX
                                                                         : static_cast<int64_t>(amount->get_uint64());
        return round_half_up_to_i64(*number);
    }
    // Lira become kuruş before the rounding: 12.5 gives 1250.
    return round_half_up_to_i64(*number * 100.0);
}

}  // namespace tezgaro::primary_workers
