// The check-day index's bookkeeping, the stamp test that lets both caches follow a batch, the closed-days list.
#include "pos_guard/check_day_index.hpp"
#include "pos_guard/closed_days.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace pos_guard {
namespace caches_test {

boost::json::value J(std::string_view text) { return boost::json::parse(text); }

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::ranges::sort(v);
    return v;
}

TEST(CheckDayIndexTest, ChecksFollowTheirFirstDayUntilTicketOpened) {
    CheckDayIndex index("db", dorvikdb::Seq(uint64_t{0}));
    index.apply("e1", J(R"({"aggregateId":"c","eventType":"ticket_line_added"})"));
    EXPECT_EQ(index.events_of_day("D"), std::vector<std::string>{"e1"});  // unknown day counts for every day
    index.apply("e2", J(R"({"aggregateId":"c","eventType":"ticket_opened","businessDayId":"D"})"));
    EXPECT_EQ(index.day_of_check("c"), "D");
    EXPECT_EQ(sorted(index.events_of_day("D")), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_TRUE(index.events_of_day("E").empty());
    index.apply("e3", J(R"({"aggregateId":"c","businessDayId":"E"})"));  // no ticket_opened: stays in D
    EXPECT_EQ(index.day_of_check("c"), "D");
    index.apply("e4", J(R"({"aggregateId":"c","eventType":"ticket_opened","dayId":"E"})"));
    EXPECT_EQ(index.day_of_check("c"), "E");
    EXPECT_TRUE(index.events_of_day("D").empty());
    index.apply("x", J(R"({"aggregateId":""})"));
    EXPECT_EQ(index.events_of_day("E").size(), 4u);
}

TEST(CheckDayIndexTest, ForgettingTheLastEventKeepsTheDay) {
    CheckDayIndex index("db", dorvikdb::Seq(uint64_t{0}));
    index.apply("e1", J(R"({"aggregateId":"c","businessDayId":"D"})"));
    index.forget("unknown");
    index.forget("e1");
    EXPECT_TRUE(index.events_of_day("D").empty());
    EXPECT_EQ(index.day_of_check("c"), "D");
    index.apply("e2", J(R"({"aggregateId":"c"})"));
    EXPECT_EQ(index.events_of_day("D"), std::vector<std::string>{"e2"});
}

TEST(CheckDayIndexTest, AnEventRewrittenForAnotherCheckLeavesItsOldCheck) {
    CheckDayIndex index("db", dorvikdb::Seq(uint64_t{0}));
    index.apply("e1", J(R"({"aggregateId":"a","eventType":"ticket_opened","businessDayId":"D"})"));
    index.apply("e2", J(R"({"aggregateId":"a","businessDayId":"D"})"));
    index.apply("e3", J(R"({"aggregateId":"b","eventType":"ticket_opened","businessDayId":"E"})"));
    index.apply("e2", J(R"({"aggregateId":"b","businessDayId":"E"})"));
    EXPECT_EQ(index.events_of_checks(std::vector<std::string>{"a"}), std::vector<std::string>{"e1"});
    EXPECT_EQ(index.events_of_checks(std::vector<std::string>{"b"}), (std::vector<std::string>{"e2", "e3"}));
    EXPECT_EQ(index.events_of_day("D"), std::vector<std::string>{"e1"});
    index.apply("e1", J(R"({"eventType":"ticket_opened","businessDayId":"D"})"));  // no check any more
    EXPECT_TRUE(index.events_of_checks(std::vector<std::string>{"a"}).empty());
    EXPECT_TRUE(index.events_of_day("D").empty());
    index.forget("e1");  // already gone: no harm
    EXPECT_EQ(sorted(index.events_of_day("E")), (std::vector<std::string>{"e2", "e3"}));
}

TEST(CacheStamp, FollowsOnlyABatchThatAddsUp) {
    BusinessDayCacheEntry entry{"db", dorvikdb::Seq(uint64_t{10}), std::nullopt, {}, {}};
    entry.advance("db", dorvikdb::Seq(uint64_t{14}), 3);
    EXPECT_EQ(entry.update_seq, dorvikdb::Seq(uint64_t{10}));
    entry.advance("other", dorvikdb::Seq(uint64_t{13}), 3);
    EXPECT_EQ(entry.update_seq, dorvikdb::Seq(uint64_t{10}));
    entry.advance("db", dorvikdb::Seq(uint64_t{13}), 3);
    EXPECT_EQ(entry.update_seq, dorvikdb::Seq(uint64_t{13}));
    EXPECT_FALSE(seq_follows(dorvikdb::Seq(std::string("13-x")), 0, dorvikdb::Seq(std::string("13-x"))));
    EXPECT_TRUE(seq_follows(dorvikdb::Seq(UINT64_MAX - 1), 5, dorvikdb::Seq(UINT64_MAX)));

    CheckDayIndex index("db", dorvikdb::Seq(uint64_t{10}));
    index.advance("db", dorvikdb::Seq(uint64_t{12}), 2,
                  {{"e1", J(R"({"aggregateId":"c","businessDayId":"D"})")}, {"e0", std::nullopt}});
    EXPECT_EQ(index.update_seq(), dorvikdb::Seq(uint64_t{12}));
    EXPECT_EQ(index.day_of_check("c"), "D");
    index.advance("db", dorvikdb::Seq(uint64_t{20}), 2, {{"e2", J(R"({"aggregateId":"d"})")}});
    EXPECT_EQ(index.update_seq(), dorvikdb::Seq(uint64_t{12}));
}

TEST(RevisionAncestry, CountsDownFromStart) {
    EXPECT_EQ(revision_ancestry(J(R"({"_revisions":{"start":3,"ids":["c",1,"b","a","z"]}})")),
              (std::vector<std::string>{"3-c", "2-b", "1-a"}));
    EXPECT_TRUE(revision_ancestry(J(R"({"_revisions":{"start":-1,"ids":["c"]}})")).empty());
    EXPECT_TRUE(revision_ancestry(J(R"({"x":1})")).empty());
}

TEST(ClosedDaysList, OnlyTextsJoinAndRepeatsCollapse) {
    DaySet days = {"2026-12-01"};
    collect_string_set(J(R"([7, "2026-12-17", null])").as_array(), days);
    EXPECT_EQ(days, (DaySet{"2026-12-01", "2026-12-17"}));
    collect_string_set(J(R"(["2026-12-17", true, 1.5, [], {}, "2026-12-01", "", "2026-12-18"])").as_array(), days);
    EXPECT_EQ(days, (DaySet{"", "2026-12-01", "2026-12-17", "2026-12-18"}));
    collect_string_set(boost::json::array{}, days);
    EXPECT_EQ(days.size(), 4u);
}

}  // namespace caches_test
}  // namespace pos_guard
