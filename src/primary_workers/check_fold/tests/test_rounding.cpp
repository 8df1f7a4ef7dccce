// Both roundings in one table: a slip, a screen and a report that round one value differently disagree by a
// kuruş, and an unchecked double-to-integer step is undefined behaviour.
#include "primary_workers/check_fold/rounding.hpp"

#include <common/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tezgaro::primary_workers {
namespace {

// A double cannot hold this value: it converts to 2^63, one more than fits, so a range check
// against it in double must refuse equality too. MIN is exactly -2^63 and converts unchanged.
constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// The two rules part only at negative halves: -2.5 gives -2 upward and -3 away from zero, while
// 2.5 gives 3 under both.
struct IntegerCase {
    double x;
    int64_t half_up;
    int64_t half_away;
};

TEST(Rounding, TiesGoTowardPlusInfinityOrAwayFromZeroAsEachRuleSays) {
    const IntegerCase cases[] = {
        {2.5, 3, 3},
        {-2.5, -2, -3},
        {-0.5, 0, -1},
        {0.49999999999999994, 0, 0},  // floor(x + 0.5) would give 1
        {-0.0, 0, 0},
        {1234.5, 1235, 1235},
        {37.5, 38, 38},
        {NaN, 0, 0},
        {INF, MAX, MAX},
        {-INF, MIN, MIN},
        {1e300, MAX, MAX},
        {-1e300, MIN, MIN},
        {9223372036854775807.0, MAX, MAX},  // 2^63 after rounding to double
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(round_half_up_to_i64(c.x), c.half_up);
        EXPECT_EQ(round_half_away_to_i64(c.x), c.half_away);
    }
}

// The subtraction 0.3 - 0.1 gives 0.19999999999999998, which six places bring back to 0.2.
TEST(Rounding, SixPlacesKeepsTheRemainderOfAVoidExactAndNeverGivesMinusZero) {
    EXPECT_EQ(round_6dp(0.3 - 0.1), 0.2);
    // Ties go toward plus infinity here as well: 2.5 millionths become 3, and -2.5 become -2.
    EXPECT_EQ(round_6dp(0.0000025), 0.000003);
    EXPECT_EQ(round_6dp(-0.0000025), -0.000002);
    // The sign bit is asked for because -0.0 equals 0.0, so EXPECT_EQ would let a minus zero
    // through.
    EXPECT_FALSE(std::signbit(round_6dp(-0.0000004)));
    EXPECT_FALSE(std::signbit(round_6dp(-0.0)));
    EXPECT_EQ(round_6dp(INF), INF);
    EXPECT_EQ(round_6dp(-INF), -INF);
    // NaN is unequal to itself, so it cannot be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(round_6dp(NaN)));
    EXPECT_EQ(round_6dp(1e303), 1e303);  // no places left to round; the scaled value would overflow
    EXPECT_EQ(round_3dp(0.3333333 * 3), 1.0);
    EXPECT_EQ(round_3dp(0.0025), 0.003);
    EXPECT_FALSE(std::signbit(round_3dp(-0.0004)));
}

// Signed overflow is undefined in C++, so the limit has to be seen before the operation.
TEST(Rounding, SaturatingArithmeticStopsAtTheLimitsInsteadOfWrapping) {
    EXPECT_EQ(saturating_add(MAX, 1), MAX);
    EXPECT_EQ(saturating_add(MIN, -1), MIN);
    EXPECT_EQ(saturating_add(5, -7), -2);
    EXPECT_EQ(saturating_sub(MIN, 1), MIN);
    // The true result is 2^63, one above MAX; negating MIN meets the same limit.
    EXPECT_EQ(saturating_sub(0, MIN), MAX);
    EXPECT_EQ(saturating_neg(MIN), MAX);
    EXPECT_EQ(saturating_neg(7), -7);
}

struct KurusCase {
    const char* event;
    int64_t kurus;
};

// A lira amount passes through double: 92233720368547758 becomes 92233720368547760, and times 100
// that reaches 2^63, hence MAX, although the exact product would still fit by 7.
TEST(Rounding, AmountsReadAsKurusByTheEventsSchemaVersion) {
    const KurusCase cases[] = {
        {R"({"schemaVersion":1,"a":12.345})", 1235},
        {R"({"schemaVersion":2,"a":1234.5})", 1235},
        {R"({"schemaVersion":2,"a":-2.5})", -2},    // halves toward +infinity, as the register rounds
        {R"({"schemaVersion":1,"a":-0.025})", -2},  // -2.5 kuruş
        {R"({"a":12.5})", 1250},                    // no version: lira
        {R"({"schemaVersion":2.0,"a":12})", 1200},  // 2.0 is no version
        {R"({"schemaVersion":"2","a":12})", 1200},
        {R"({"schemaVersion":-2,"a":12})", 1200},
        {R"({"schemaVersion":3,"a":12})", 12},
        {R"({"schemaVersion":18446744073709551615,"a":12})", 12},
        {R"({"schemaVersion":2,"a":9223372036854775807})", MAX},
        {R"({"schemaVersion":2,"a":18446744073709551615})", MAX},
        {R"({"schemaVersion":2,"a":-9223372036854775808})", MIN},
        {R"({"schemaVersion":1,"a":1e300})", MAX},
        {R"({"schemaVersion":1,"a":-1e300})", MIN},
        {R"({"schemaVersion":1,"a":92233720368547758})", MAX},
        {R"({"schemaVersion":2,"a":"12"})", 0},
        {R"({"schemaVersion":2,"a":null})", 0},
        {R"({"schemaVersion":2})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        const auto event = common::json::parse(c.event);
        ASSERT_TRUE(event);
        // A missing "a" arrives as a null pointer and reads as 0, like a text or a null.
        EXPECT_EQ(amount_to_kurus(*event, event->as_object().if_contains("a")), c.kurus);
    }
}

}  // namespace
}  // namespace tezgaro::primary_workers
