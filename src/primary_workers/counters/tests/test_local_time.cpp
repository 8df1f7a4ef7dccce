// Slots by the local date of an instant, and the week's start, under three time zones: a slot or a week start
// taken in the wrong zone moves a night's sales into the wrong day or month.
#include "counter_testing.hpp"

#include "primary_workers/counters/local_time_private.hpp"
#include "primary_workers/counters/report_counters.hpp"

#include <common/file.hpp>
#include <common/json.hpp>
#include <gtest/gtest.h>

namespace tezgaro::primary_workers::counters {
namespace {

using testing::ScopedTimeZone;

// A zone of UTC+2 with summer time UTC+3 that starts at Monday midnight (skipping it) and ends at 01:00 on a
// Monday (so that Monday's midnight comes twice).
constexpr const char* MONDAY_SWITCH = "AAA-2BBB,M3.5.1/0,M10.5.1/1";

// The text must be a readable time, because the parse result is dereferenced unchecked. A test
// that needs a fraction of a second adds it to the result.
int64_t ms(const char* text) { return *parse_rfc3339_seconds(text) * 1000; }

// Istanbul is at UTC+3, so 23:30Z on Sunday 31 March is 02:30 on Monday 1 April there. Weekly
// slots count from Sunday as 0 and monthly slots from January as 0, hence Monday in slot 1 and
// April in slot 3.
TEST(LocalTime, LateSundayUtcIsMondayAndAprilInIstanbul) {
    const ScopedTimeZone zone("Europe/Istanbul");
    ReportCounters counters;
    counters.add("2024-03-31T23:30:00Z", 500, 2);
    EXPECT_EQ(counters.weekly_kurus[1], 500);
    EXPECT_EQ(counters.weekly_count[1], 2);
    EXPECT_EQ(counters.monthly_kurus[3], 500);
    EXPECT_EQ(counters.monthly_count[3], 2);
}

// The same instant and amounts as in the test above, so only the zone can move them: Sunday is
// slot 0 and March is slot 2. The totals do not depend on the zone.
TEST(LocalTime, LateSundayUtcIsSundayAndMarchAtUtc) {
    const ScopedTimeZone zone("UTC");
    ReportCounters counters;
    counters.add("2024-03-31T23:30:00Z", 500, 2);
    EXPECT_EQ(counters.weekly_kurus[0], 500);
    EXPECT_EQ(counters.monthly_count[2], 2);
    EXPECT_EQ(counters.count, 2);
    EXPECT_EQ(counters.amount_kurus, 500);
}

TEST(LocalTime, OnlyRfc3339TimesReachTheSlots) {
    const ScopedTimeZone zone("UTC");
    // Accepted are a lower-case or blank separator, a fraction with digits, an offset of either
    // sign, and second 60.
    const char* readable[] = {"2024-03-31T23:30:00Z",      "2024-03-31t23:30:00z",      "2024-03-31 23:30:00.123456Z",
                              "2024-04-01T02:30:00+03:00", "2024-03-31T20:30:00-03:00", "2024-02-29T00:00:60Z"};
    for (const char* text : readable) EXPECT_TRUE(parse_rfc3339_seconds(text)) << text;
    // 02:30 at +03:00 is 23:30Z of the day before, so the offset must be subtracted, across a
    // month's end here.
    EXPECT_EQ(parse_rfc3339_seconds("2024-04-01T02:30:00+03:00"), parse_rfc3339_seconds("2024-03-31T23:30:00Z"));
    const char* unreadable[] = {"",
                                "2024-03-31T23:30:00",
                                "2024-03-31T23:30Z",
                                "2024-03-31X23:30:00Z",
                                "2024-03-31T23:30:00.Z",
                                "2024-03-31T23:30:00+0300",
                                "2024-03-31T24:00:00Z",
                                "2023-02-29T10:00:00Z",
                                "2024-13-01T10:00:00Z",
                                "2024-03-31T23:30:00Z ",
                                "1711927800"};
    for (const char* text : unreadable) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_rfc3339_seconds(text));
        ReportCounters counters;
        // A sale with an unreadable time still counts in the totals, and comparing the whole block
        // shows that no slot took a share.
        counters.add(text, 700, 1);
        EXPECT_EQ(counters.count, 1);
        EXPECT_EQ(counters.amount_kurus, 700);
        EXPECT_EQ(counters, (ReportCounters{{}, {}, 1, 700, {}, {}}));
    }
}

TEST(LocalTime, TheWeekStartsAtMondaysLocalMidnightWrittenInUtc) {
    const ScopedTimeZone zone("Europe/Istanbul");
    // The table the front end's counters read too.
    const auto text = common::read_file(std::string(TEZGARO_GOLDEN_DIR) + "/report_ids.json");
    ASSERT_TRUE(text);
    const auto golden = common::json::parse(*text);
    ASSERT_TRUE(golden && golden->is_object());
    const auto& rows = golden->as_object().at("weekStarts").as_array();
    ASSERT_FALSE(rows.empty());
    // Each row is a pair: the present time, then the expected start of its week.
    for (const auto& row : rows) {
        const std::string now(row.as_array().at(0).as_string());
        EXPECT_EQ(week_start_utc(ms(now.c_str())), std::string_view(row.as_array().at(1).as_string())) << now;
    }
}

TEST(LocalTime, ASkippedMondayMidnightGivesThePresentTime) {
    const ScopedTimeZone zone(MONDAY_SWITCH);
    // Monday 30 March has no midnight here, so the present time comes back with its 250
    // milliseconds. A week later Monday's midnight exists again, at UTC+3, which is 21:00Z on
    // Sunday.
    EXPECT_EQ(week_start_utc(ms("2026-04-01T10:00:00.000Z") + 250), "2026-04-01T10:00:00.250Z");
    EXPECT_EQ(week_start_utc(ms("2026-04-08T10:00:00.000Z")), "2026-04-05T21:00:00.000Z");
}

TEST(LocalTime, AMondayMidnightThatComesTwiceGivesTheEarlierInstant) {
    const ScopedTimeZone zone(MONDAY_SWITCH);
    // Midnight of Monday 26 October comes first at UTC+3 (21:00Z), then at UTC+2 (22:00Z); the
    // first is taken. The next Monday has one midnight, at UTC+2.
    EXPECT_EQ(week_start_utc(ms("2026-10-28T12:00:00.000Z")), "2026-10-25T21:00:00.000Z");
    EXPECT_EQ(week_start_utc(ms("2026-11-04T12:00:00.000Z")), "2026-11-01T22:00:00.000Z");
}

TEST(LocalTime, HourAndMinuteAreLocalWithLeadingZeros) {
    const ScopedTimeZone zone("Europe/Istanbul");
    // This function takes seconds, where week_start_utc takes milliseconds.
    EXPECT_EQ(local_hour_minute(*parse_rfc3339_seconds("2026-03-31T06:05:00Z")), "09:05");
}

}  // namespace
}  // namespace tezgaro::primary_workers::counters
