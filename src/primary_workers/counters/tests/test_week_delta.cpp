// The swap of a day's contribution in stored slot arrays: exact, then clamped, whatever the stored member holds.
#include "primary_workers/counters/week_delta_private.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <limits>

namespace tezgaro::primary_workers::counters {
namespace {

constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();

TEST(WeekDelta, StoredSlotsTakeTheNewContributionInPlaceOfTheOld) {
    struct Case {
        const char* stored;  // "" for no member
        int64_t current;
        int64_t previous;
        int64_t slot0;
        int64_t slot6;
    };
    const Case cases[] = {
        {"[10,0,0,0,0,0,7]", 5, 3, 12, 7},
        {"[10]", 5, 3, 12, 0},                            // missing slots count 0
        {"\"x\"", 5, 3, 2, 0},                            // not an array: all zeros
        {"", 5, 3, 2, 0},                                 // no member
        {"[1.0,0,0,0,0,0,2.5]", 5, 3, 2, 0},              // reals are no counts
        {"[9223372036854775807]", 0, 3, I64_MAX - 3, 0},  // exact: a total at the limit still gives back
        {"[9223372036854775807]", 5, 3, I64_MAX, 0},
        {"[-9223372036854775808]", 0, 1, I64_MIN, 0},
        {"[18446744073709551615]", 5, 0, 5, 0},  // beyond the signed range: 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const boost::json::value stored = *c.stored ? boost::json::parse(c.stored) : boost::json::value();
        const boost::json::value* member = *c.stored ? &stored : nullptr;
        WeekCounts current{}, previous{};
        current[0] = c.current;
        previous[0] = c.previous;
        const auto week = apply_week_delta(member, current, previous);
        EXPECT_EQ(week[0], c.slot0);
        EXPECT_EQ(week[6], c.slot6);
        MonthCounts month_now{}, month_before{};
        month_now[0] = c.current;
        month_before[0] = c.previous;
        EXPECT_EQ(apply_month_delta(member, month_now, month_before)[0], c.slot0);
    }
    const auto total = boost::json::parse("130");
    EXPECT_EQ(apply_total_delta(&total, 12, 10), 132);
    EXPECT_EQ(apply_total_delta(nullptr, 12, 10), 2);
}

TEST(WeekDelta, SlotsPastTheLastAreDropped) {
    const auto stored = boost::json::parse("[1,1,1,1,1,1,1,1,1,1,1,1,9,9]");
    EXPECT_EQ(apply_month_delta(&stored, {}, {}), MonthCounts({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(apply_week_delta(&stored, {}, {}), WeekCounts({1, 1, 1, 1, 1, 1, 1}));
}

}  // namespace
}  // namespace tezgaro::primary_workers::counters
