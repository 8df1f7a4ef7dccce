// The check-day index's bookkeeping, the stamp test that lets both caches follow a batch, the closed-days list.
#include "pos_guard/check_day_index.hpp"
#include "pos_guard/closed_days.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace pos_guard {
namespace caches_test {

// Exercises the check-day index, the cache stamps, the revision list and the closed-day set in
// memory, with no store behind them. Events go in as parsed JSON through apply, forget, advance
// and close_days, and the answers come back by day or by check. What an answer holds depends on
// the order of the calls before it, so the steps inside a test cannot be swapped freely. The
// kept-text tests send an index through to_text and from_text, then ask both copies the same
// questions. The last two tests feed plain JSON to small helpers.
boost::json::value J(std::string_view text) { return boost::json::parse(text); }

// Works on its own copy, so the caller's list keeps its order. It is used where several ids come
// back from events_of_day, whose order these tests do not fix.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::ranges::sort(v);
    return v;
}

TEST(CheckDayIndexTest, ChecksFollowTheirFirstDayUntilTicketOpened) {
    CheckDayIndex index("db", dorvikdb::Seq(uint64_t{0}));
    index.apply("e1", J(R"({"aggregateId":"c","eventType":"ticket_line_added"})"));
    EXPECT_EQ(index.events_of_day("D"), std::vector<std::string>{"e1"});  // unknown day counts for every day
    // The first event to name a day settles the whole check: e1, which named none, now belongs to
    // D as well.
    index.apply("e2", J(R"({"aggregateId":"c","eventType":"ticket_opened","businessDayId":"D"})"));
    EXPECT_EQ(index.day_of_check("c"), "D");
    EXPECT_EQ(sorted(index.events_of_day("D")), (std::vector<std::string>{"e1", "e2"}));
    // Once c has a day, e1 no longer counts for every day, so E has nothing.
    EXPECT_TRUE(index.events_of_day("E").empty());
    index.apply("e3", J(R"({"aggregateId":"c","businessDayId":"E"})"));  // no ticket_opened: stays in D
    EXPECT_EQ(index.day_of_check("c"), "D");
    // A ticket_opened moves the check with all its events, and its day may come as dayId instead
    // of businessDayId. D is left empty and E holds e1 to e4.
    index.apply("e4", J(R"({"aggregateId":"c","eventType":"ticket_opened","dayId":"E"})"));
    EXPECT_EQ(index.day_of_check("c"), "E");
    EXPECT_TRUE(index.events_of_day("D").empty());
    // An event with an empty aggregateId is not indexed. Kept as a check without a day, it would
    // count for every day and make this 5.
    index.apply("x", J(R"({"aggregateId":""})"));
    EXPECT_EQ(index.events_of_day("E").size(), 4u);
}

TEST(CheckDayIndexTest, ForgettingTheLastEventKeepsTheDay) {
    CheckDayIndex index("db", dorvikdb::Seq(uint64_t{0}));
    index.apply("e1", J(R"({"aggregateId":"c","businessDayId":"D"})"));
    // Forgetting an id that was never applied changes nothing.
    index.forget("unknown");
    index.forget("e1");
    EXPECT_TRUE(index.events_of_day("D").empty());
    // This is the line that proves the day outlives the events. The one after the next apply would
    // hold for a dayless check too, since its events show up under every day.
    EXPECT_EQ(index.day_of_check("c"), "D");
    index.apply("e2", J(R"({"aggregateId":"c"})"));
    EXPECT_EQ(index.events_of_day("D"), std::vector<std::string>{"e2"});
}

TEST(CheckDayIndexTest, AnEventRewrittenForAnotherCheckLeavesItsOldCheck) {
    CheckDayIndex index("db", dorvikdb::Seq(uint64_t{0}));
    index.apply("e1", J(R"({"aggregateId":"a","eventType":"ticket_opened","businessDayId":"D"})"));
    index.apply("e2", J(R"({"aggregateId":"a","businessDayId":"D"})"));
    index.apply("e3", J(R"({"aggregateId":"b","eventType":"ticket_opened","businessDayId":"E"})"));
    // An event id belongs to one check at a time, so applying e2 again under b takes it out of a,
    // and thereby out of day D.
    index.apply("e2", J(R"({"aggregateId":"b","businessDayId":"E"})"));
    EXPECT_EQ(index.events_of_checks(std::vector<std::string>{"a"}), std::vector<std::string>{"e1"});
    // e3 joined b before e2 did, yet e2 is expected first: this answer is compared unsorted, so
    // its order is part of what is tested.
    EXPECT_EQ(index.events_of_checks(std::vector<std::string>{"b"}), (std::vector<std::string>{"e2", "e3"}));
    EXPECT_EQ(index.events_of_day("D"), std::vector<std::string>{"e1"});
    index.apply("e1", J(R"({"eventType":"ticket_opened","businessDayId":"D"})"));  // no check any more
    EXPECT_TRUE(index.events_of_checks(std::vector<std::string>{"a"}).empty());
    EXPECT_TRUE(index.events_of_day("D").empty());
    index.forget("e1");  // already gone: no harm
    EXPECT_EQ(sorted(index.events_of_day("E")), (std::vector<std::string>{"e2", "e3"}));
}

// What a restart reads back from the kept text answers as the index that wrote it: days let go, a revived check,
// a check of no day, a check moved to another day, events of the open day.
TEST(CheckDayIndexTest, TheKeptTextGivesBackTheIndexThatWroteIt) {
    // The index is stamped 40 and read back below for a store at 41. A text behind the store is
    // taken and keeps its own 40, so what came later can still be told apart.
    CheckDayIndex index("db", dorvikdb::Seq(uint64_t{40}));
    for (const std::string day : {"D1", "D2", "D3"})
        for (const std::string n : {"1", "2"}) {
            // Gives two checks to each of three days. The "-line" events name no day and get
            // theirs from the "-open" event applied just before.
            index.apply(day + "-" + n + "-open",
                        J(R"({"aggregateId":")" + day + "-c" + n + R"(","eventType":"ticket_opened","businessDayId":")" +
                          day + R"("})"));
            index.apply(day + "-" + n + "-line", J(R"({"aggregateId":")" + day + "-c" + n + R"("})"));
        }
    index.apply("dayless", J(R"({"aggregateId":"nowhere"})"));
    // Has to come before close_days: D3-c2 moves to D2 with its earlier events and is then let go
    // together with that day.
    index.apply("moved", J(R"({"aggregateId":"D3-c2","eventType":"ticket_opened","businessDayId":"D2"})"));
    index.close_days({"D1", "D2"});
    // Has to come after close_days: D1-c1 already belongs to a closed day when this opening names
    // D3, which is the case revived() must carry through the text.
    index.apply("revive", J(R"({"aggregateId":"D1-c1","eventType":"ticket_opened","businessDayId":"D3"})"));
    const auto text = index.to_text();
    ASSERT_TRUE(text);

    const auto back = CheckDayIndex::from_text(*text, "db", dorvikdb::Seq(uint64_t{41}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->update_seq(), dorvikdb::Seq(uint64_t{40}));
    EXPECT_EQ(back->revived(), index.revived());
    EXPECT_EQ(sorted(back->events_of_day("D3")), sorted(index.events_of_day("D3")));
    EXPECT_EQ(back->held_events(), index.held_events());
    // "none" was never applied, so both copies must also agree on a check they do not know.
    const std::vector<std::string> checks{"D1-c1", "D1-c2", "D2-c1", "D2-c2", "D3-c1", "D3-c2", "nowhere", "none"};
    for (const auto& check : checks) {
        EXPECT_EQ(back->day_of_check(check), index.day_of_check(check)) << check;
        EXPECT_EQ(back->holds_events_of(check), index.holds_events_of(check)) << check;
    }
    EXPECT_EQ(back->events_of_checks(checks), index.events_of_checks(checks));
    // The set of closed days must match exactly. {"D1"} alone fails because the index has let go
    // of D2 too.
    EXPECT_TRUE(back->follows({"D1", "D2"}));
    EXPECT_FALSE(back->follows({"D1"}));
}

// A text the index did not write, or not for this store at this point, is not taken: the start then reads every
// event. A member it does not know is passed over.
TEST(CheckDayIndexTest, AKeptTextThatIsNotTheIndexsOwnIsNotTaken) {
    // The object is left open here, and days and held begin with a comma, so each case can join
    // the pieces and add its own closing brace. Check a lies in the closed day D1 and therefore
    // has no entry in held.
    const std::string stamp = R"({"format":2,"database":"db","seq":5,"letGo":["D1"],"revived":[])";
    const std::string days = R"(,"days":{"D1":["a"],"D2":["b","c"]})";
    const std::string held = R"(,"held":{"b":["e1","e2"],"c":["e3"]})";
    const dorvikdb::Seq at(uint64_t{5});
    const auto good = CheckDayIndex::from_text(stamp + days + held + "}", "db", at);
    ASSERT_TRUE(good);
    EXPECT_EQ(sorted(good->events_of_day("D2")), (std::vector<std::string>{"e1", "e2", "e3"}));
    EXPECT_TRUE(CheckDayIndex::from_text(stamp + R"(,"later":{"x":[1,{"y":null}]},"more":true)" + days + held + "}",
                                         "db", at));
    // In another order, as a copy kept through values comes back.
    const auto reordered = CheckDayIndex::from_text(
        R"({"database":"db","days":{"D1":["a"],"D2":["b","c"]},"format":2,"held":{"b":["e1","e2"],"c":["e3"]},)"
        R"("letGo":["D1"],"revived":[],"seq":5})",
        "db", at);
    ASSERT_TRUE(reordered);
    EXPECT_EQ(sorted(reordered->events_of_day("D2")), (std::vector<std::string>{"e1", "e2", "e3"}));

    // Most rows spoil one thing in the good text. The truncated one is cut inside the first days
    // list: the stamp takes 63 of the 80 characters and the rest ends at ["a. Where held comes
    // before letGo and days, the clash with a closed day can only be seen once the whole text is
    // read.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"the earlier format, a day beside each check",
         R"({"format":1,"database":"db","seq":5,"letGo":[],"revived":[],"days":{"b":"D2"},"held":{"b":["e1"]}})"},
        {"a later format", R"({"format":3,"database":"db","seq":5,"letGo":[],"revived":[],"days":{},"held":{}})"},
        {"truncated", (stamp + days + held).substr(0, 80)},
        {"trailing text", stamp + days + held + "}}"},
        {"a member missing", stamp + days + "}"},
        {"a member twice", stamp + days + days + held + "}"},
        {"a check under two days", stamp + R"(,"days":{"D1":["a"],"D2":["a"]})" + held + "}"},
        {"an event under two checks", stamp + days + R"(,"held":{"b":["e1"],"c":["e1"]})" + "}"},
        {"a check held with no events", stamp + days + R"(,"held":{"b":[]})" + "}"},
        {"a closed day's events held", stamp + days + R"(,"held":{"a":["e9"]})" + "}"},
        {"a closed day's events held before its days",
         R"({"held":{"a":["e9"]},"format":2,"database":"db","seq":5,"letGo":["D1"],"revived":[],"days":{"D1":["a"]}})"},
        {"a day that is not a list", stamp + R"(,"days":{"D1":"a"})" + held + "}"},
        {"not an object", "[" + stamp + "]"},
    };
    for (const auto& [what, text] : refused) EXPECT_FALSE(CheckDayIndex::from_text(text, "db", at)) << what;
    EXPECT_FALSE(CheckDayIndex::from_text(stamp + days + held + "}", "another", at)) << "of another store";
    // The text says 5 and the store is at 4, so it would speak of changes this store does not
    // have.
    EXPECT_FALSE(CheckDayIndex::from_text(stamp + days + held + "}", "db", dorvikdb::Seq(uint64_t{4})))
        << "ahead of the store";
}

// The same file opened from another folder (its id's path fingerprint differs): the copy is taken, and the index
// names the store as it is open now, so the guard holds it as this store's and builds no index of its own.
TEST(CheckDayIndexTest, AKeptTextOfTheSameFileInAnotherFolderIsTakenAsThisStoresOwn) {
    // The two ids differ in their last 32 characters alone. The final expectation keeps that tail
    // and changes the front, and is refused, so the front part decides.
    const std::string there = "445987e9-1642-499a-b5a4-4ebd3224f33f-" + std::string(32, 'a');
    const std::string here = "445987e9-1642-499a-b5a4-4ebd3224f33f-" + std::string(32, 'b');
    CheckDayIndex index(there, dorvikdb::Seq(uint64_t{3}));
    index.apply("e1", J(R"({"aggregateId":"c1","eventType":"ticket_opened","businessDayId":"D1"})"));
    const auto text = index.to_text();
    ASSERT_TRUE(text);
    const auto back = CheckDayIndex::from_text(*text, here, dorvikdb::Seq(uint64_t{3}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->database_id(), here);
    EXPECT_EQ(back->day_of_check("c1"), index.day_of_check("c1"));
    EXPECT_FALSE(CheckDayIndex::from_text(*text, "another-" + std::string(32, 'b'), dorvikdb::Seq(uint64_t{3})));
}

TEST(CacheStamp, FollowsOnlyABatchThatAddsUp) {
    BusinessDayCacheEntry entry{"db", dorvikdb::Seq(uint64_t{10}), std::nullopt, {}, {}};
    // The stamp moves only if the old sequence plus the batch's changes gives the new one: 10 + 3
    // is 13, so 14 means a change from elsewhere lies between.
    entry.advance("db", dorvikdb::Seq(uint64_t{14}), 3);
    EXPECT_EQ(entry.update_seq, dorvikdb::Seq(uint64_t{10}));
    entry.advance("other", dorvikdb::Seq(uint64_t{13}), 3);
    EXPECT_EQ(entry.update_seq, dorvikdb::Seq(uint64_t{10}));
    entry.advance("db", dorvikdb::Seq(uint64_t{13}), 3);
    EXPECT_EQ(entry.update_seq, dorvikdb::Seq(uint64_t{13}));
    // A sequence that is not a plain number cannot be counted on from, so it does not follow even
    // itself with no changes.
    EXPECT_FALSE(seq_follows(dorvikdb::Seq(std::string("13-x")), 0, dorvikdb::Seq(std::string("13-x"))));
    // The sum stops at the largest value instead of wrapping; wrapped, it would be 3 and the test
    // would fail.
    EXPECT_TRUE(seq_follows(dorvikdb::Seq(UINT64_MAX - 1), 5, dorvikdb::Seq(UINT64_MAX)));

    CheckDayIndex index("db", dorvikdb::Seq(uint64_t{10}));
    // 10 + 2 gives 12, so both changes are taken. e0 arrives without content and was never held,
    // which does no harm but still counts as a change.
    index.advance("db", dorvikdb::Seq(uint64_t{12}), 2,
                  {{"e1", J(R"({"aggregateId":"c","businessDayId":"D"})")}, {"e0", std::nullopt}});
    EXPECT_EQ(index.update_seq(), dorvikdb::Seq(uint64_t{12}));
    EXPECT_EQ(index.day_of_check("c"), "D");
    // 12 + 2 is 14, not 20, so the stamp stays where it was.
    index.advance("db", dorvikdb::Seq(uint64_t{20}), 2, {{"e2", J(R"({"aggregateId":"d"})")}});
    EXPECT_EQ(index.update_seq(), dorvikdb::Seq(uint64_t{12}));
}

TEST(RevisionAncestry, CountsDownFromStart) {
    // The entry that is not a text is passed over without using up a number: c is 3, b is 2, a is
    // 1, and z would be 0 and is dropped.
    EXPECT_EQ(revision_ancestry(J(R"({"_revisions":{"start":3,"ids":["c",1,"b","a","z"]}})")),
              (std::vector<std::string>{"3-c", "2-b", "1-a"}));
    EXPECT_TRUE(revision_ancestry(J(R"({"_revisions":{"start":-1,"ids":["c"]}})")).empty());
    EXPECT_TRUE(revision_ancestry(J(R"({"x":1})")).empty());
}

TEST(ClosedDaysList, OnlyTextsJoinAndRepeatsCollapse) {
    DaySet days = {"2026-12-01"};
    collect_string_set(J(R"([7, "2026-12-17", null])").as_array(), days);
    EXPECT_EQ(days, (DaySet{"2026-12-01", "2026-12-17"}));
    // An empty text is still a text and joins the set; numbers, booleans, lists and objects do
    // not.
    collect_string_set(J(R"(["2026-12-17", true, 1.5, [], {}, "2026-12-01", "", "2026-12-18"])").as_array(), days);
    EXPECT_EQ(days, (DaySet{"", "2026-12-01", "2026-12-17", "2026-12-18"}));
    // The set only gathers, so an empty list takes nothing away.
    collect_string_set(boost::json::array{}, days);
    EXPECT_EQ(days.size(), 4u);
}

}  // namespace caches_test
}  // namespace pos_guard
