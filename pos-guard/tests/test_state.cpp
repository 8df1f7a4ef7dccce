// Event orders, the stable sort, the business-day state fold and the cut of a write into groups.
#include "pos_guard/ordering.hpp"
#include "pos_guard/state.hpp"

#include <common/json.hpp>

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace pos_guard {
namespace state_test {

boost::json::value J(std::string_view text) { return boost::json::parse(text); }

EventPair ev(std::string id, std::string_view body) { return {std::move(id), J(body)}; }

TEST(Ordering, EventPositionByTextThenTerminalThenId) {
    std::vector<EventPair> events = {
        ev("c", R"({"occurredAt":"2024-05-01T10:00:00Z"})"),
        ev("b", R"({"occurredAt":"2024-05-01T10:00:00Z"})"),
        ev("a", R"({"occurredAt":"2024-05-01T10:00:00.000Z"})"),
        ev("z", R"({"occurredAt":5})"),
        ev("t", R"({"occurredAt":"2024-05-01T10:00:00Z","terminalId":"A"})"),
    };
    stable_merge_sort(events, compare_event_position);
    std::vector<std::string> ids;
    for (const auto& e : events) ids.push_back(e.first);
    EXPECT_EQ(ids, (std::vector<std::string>{"z", "a", "b", "c", "t"}));
}

TEST(Ordering, TransitionOrder) {
    const DayTransition cache_closed{TransitionKind::CacheClosed, "d", 100, {}, {}, {}};
    const DayTransition cache_opened{TransitionKind::CacheOpened, "d", 100, {}, {}, {}};
    const DayTransition opened{TransitionKind::EventOpened, "e", 100, "x", "", {}};
    const DayTransition unparsed{TransitionKind::EventOpened, "f", std::nullopt, "garbage", "", {}};
    const DayTransition before_1970{TransitionKind::EventClosed, "g", -5, "y", "", std::string("e")};
    EXPECT_TRUE(std::is_lt(compare_transitions(cache_closed, opened)));
    EXPECT_TRUE(std::is_lt(compare_transitions(cache_closed, cache_opened)));
    EXPECT_TRUE(std::is_lt(compare_transitions(cache_opened, unparsed)));
    EXPECT_TRUE(std::is_lt(compare_transitions(before_1970, cache_closed)));
    const DayTransition o2{TransitionKind::EventOpened, "b", 100, "x", "", {}};
    const DayTransition c2{TransitionKind::EventClosed, "a", 100, "x", "", std::string("b")};
    EXPECT_TRUE(std::is_lt(compare_transitions(c2, o2)));  // same time and terminal: by id alone
}

// An inconsistent comparison (a rock-paper-scissors cycle) must still end with a permutation of the input.
TEST(Ordering, MergeSortSurvivesIntransitiveComparison) {
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<int> items(1 + rng() % 200);
        for (auto& v : items) v = static_cast<int>(rng() % 3);
        auto sorted = items;
        stable_merge_sort(sorted, [](int a, int b) {
            if (a == b) return std::strong_ordering::equal;
            return (a + 1) % 3 == b ? std::strong_ordering::less : std::strong_ordering::greater;
        });
        std::ranges::sort(items);
        std::ranges::sort(sorted);
        EXPECT_EQ(sorted, items);
    }
}

TEST(Ordering, MergeSortIsStable) {
    std::vector<std::pair<int, int>> items;
    for (int i = 0; i < 100; ++i) items.emplace_back(i % 4, i);
    stable_merge_sort(items, [](const auto& a, const auto& b) { return a.first <=> b.first; });
    EXPECT_TRUE(std::ranges::is_sorted(items));
}

TEST(Ordering, RowDocsAndDeletedRevisions) {
    std::vector<dorvikdb::AllDocsRow> rows(3);
    rows[0].id = "a";
    rows[0].doc = J("{}");
    rows[1].id = "b";
    rows[2].id = "c";
    rows[2].doc = J(R"({"x":1})");
    const auto pairs = collect_row_docs(std::move(rows));
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].first, "a");
    EXPECT_EQ(pairs[1].first, "c");

    EXPECT_FALSE(has_deleted_revision({}));
    dorvikdb::BulkGetResult r{"x", {}};
    r.docs.push_back({std::nullopt, dorvikdb::BulkGetError{"x", "1-a", "not_found", "missing"}});
    r.docs.push_back({J(R"({"_deleted":"true"})"), std::nullopt});
    EXPECT_FALSE(has_deleted_revision({r}));
    r.docs.push_back({J(R"({"_deleted":true})"), std::nullopt});
    EXPECT_TRUE(has_deleted_revision({r}));
}

EventPair opening(std::string id, std::string_view at) {
    return {std::move(id), J(fmt::format(R"({{"eventType":"business_day_opened","occurredAt":"{}"}})", at))};
}
EventPair closing(std::string id, std::string_view day, std::string_view at) {
    return {std::move(id),
            J(fmt::format(
                R"({{"eventType":"business_day_closed","occurredAt":"{}","payload":{{"targetOpenEventId":"{}"}}}})", at,
                day))};
}

TEST(State, FoldFixtures) {
    const std::string o = "2024-05-01T10:00:00Z";
    const std::string c = "2024-05-01T18:00:00Z";
    {
        const auto s = derive_business_day_state({opening("D", o), closing("C", "D", c)}, {}, {});
        EXPECT_EQ(s.state, "closed");
        EXPECT_EQ(s.currentBusinessDayId, std::nullopt);
        EXPECT_EQ(s.openedAt, o);
        EXPECT_EQ(s.closedAt, c);
        EXPECT_EQ(s.transitionVersion, 2u);
    }
    {  // the close sorts before its opening: it waits for it
        const auto s = derive_business_day_state({closing("C", "D", "2024-05-01T09:00:00Z"), opening("D", o)}, {}, {});
        EXPECT_EQ(s.state, "closed");
        EXPECT_EQ(s.closedAt, "2024-05-01T09:00:00Z");
        EXPECT_EQ(s.transitionVersion, 2u);
    }
    {  // a second opening is ignored; the later day's close supersedes the open one
        const auto open2 = derive_business_day_state(
            {opening("D1", "2024-05-01T09:00:00Z"), opening("D2", "2024-05-01T10:00:00Z")}, {}, {});
        EXPECT_EQ(open2.state, "open");
        EXPECT_EQ(open2.currentBusinessDayId, "D1");
        const auto s =
            derive_business_day_state({opening("D1", "2024-05-01T09:00:00Z"), opening("D2", "2024-05-01T10:00:00Z"),
                                       closing("C2", "D2", "2024-05-01T20:00:00Z")},
                                      {}, {});
        EXPECT_EQ(s.state, "closed");
        EXPECT_EQ(s.closedAt, "2024-05-01T20:00:00Z");
    }
    {  // a listed closed day without close event or closing time drops its opening
        const auto s = derive_business_day_state({opening("D", o)}, {"D"}, {});
        EXPECT_EQ(s.state, "closed");
        EXPECT_EQ(s.transitionVersion, 2u);
    }
    {  // the cache wins over a fold that ends open on a closed day
        DayRanges ranges;
        ranges.closed["D"] = *parse_rfc3339_ms("2024-05-01T18:00:00Z");
        const auto s = derive_business_day_state({opening("D", o)}, {"D"}, ranges);
        EXPECT_EQ(s.state, "closed");
        EXPECT_EQ(s.closedAt, "2024-05-01T18:00:00.000Z");
        EXPECT_GE(s.transitionVersion, 2u);
    }
    {  // days known only from the cache
        DayRanges ranges;
        ranges.closed["D1"] = *parse_rfc3339_ms("2024-05-01T18:00:00Z");
        ranges.closed["D2"] = *parse_rfc3339_ms("2024-05-02T18:00:00Z");
        auto s = derive_business_day_state({}, {"D1", "D2"}, ranges);
        EXPECT_EQ(s.state, "closed");
        EXPECT_EQ(s.openedAt, std::nullopt);
        EXPECT_EQ(s.closedAt, "2024-05-02T18:00:00.000Z");
        EXPECT_EQ(s.transitionVersion, 4u);
        ranges.opened["D1"] = *parse_rfc3339_ms("2024-05-01T08:00:00Z");
        ranges.opened["D2"] = *parse_rfc3339_ms("2024-05-02T08:00:00Z");
        s = derive_business_day_state({}, {"D1", "D2"}, ranges);
        EXPECT_EQ(s.openedAt, "2024-05-02T08:00:00.000Z");
        EXPECT_EQ(s.closedAt, "2024-05-02T18:00:00.000Z");
        EXPECT_EQ(s.transitionVersion, 4u);
    }
    {  // newer schemas are ignored; 2 and 3.0 count
        auto newer = opening("D", o);
        newer.second.as_object()["schemaVersion"] = 3;
        EXPECT_EQ(derive_business_day_state({newer}, {}, {}).state, "none");
        newer.second.as_object()["schemaVersion"] = 3.0;
        EXPECT_EQ(derive_business_day_state({newer}, {}, {}).state, "open");
    }
}

// The day the guard holds writes to when the open day's close is not held and a later opening is.
TEST(State, HeldDaySettlesOnTheLatestOpening) {
    const auto old_open = opening("D1", "2024-05-01T09:00:00Z");
    const auto later = opening("D2", "2024-05-02T09:00:00Z");
    DayRanges ranges;
    ranges.closed["D2"] = *parse_rfc3339_ms("2024-05-02T21:00:00Z");
    struct Row {
        std::string_view what;
        std::vector<EventPair> events;
        DaySet closed;
        std::string_view state;
        std::optional<std::string> day;
        std::optional<std::string> closed_at;
    };
    const Row rows[] = {
        {"the later opening is the day", {old_open, later}, {}, "open", "D2", std::nullopt},
        {"closed by its own close",
         {old_open, later, closing("C2", "D2", "2024-05-02T22:00:00Z")},
         {"D2"},
         "closed",
         std::nullopt,
         "2024-05-02T22:00:00Z"},
        {"closed in the cache alone", {old_open, later}, {"D2"}, "closed", std::nullopt, "2024-05-02T21:00:00.000Z"},
        {"no later opening: the open day stands", {old_open}, {}, "open", "D1", std::nullopt},
        {"an unreadable later time is no later opening",
         {old_open, {"D2", J(R"({"eventType":"business_day_opened","occurredAt":"soon"})")}},
         {},
         "open",
         "D1",
         std::nullopt},
    };
    for (const auto& row : rows) {
        const auto s = derive_held_business_day_state(row.events, row.closed, ranges);
        EXPECT_EQ(s.state, row.state) << row.what;
        EXPECT_EQ(s.currentBusinessDayId, row.day) << row.what;
        EXPECT_EQ(s.closedAt, row.closed_at) << row.what;
        EXPECT_GE(s.transitionVersion, derive_business_day_state(row.events, row.closed, ranges).transitionVersion)
            << row.what;
    }
}

TEST(State, AuthorityJson) {
    EXPECT_EQ(common::json::to_string(derive_business_day_state({}, {}, {}).to_json()),
              R"({"closedAt":null,"currentBusinessDayId":null,"openedAt":null,"primaryGeneration":null,)"
              R"("state":"none","transitionVersion":0})");
}

TEST(State, WriteGroups) {
    std::vector<boost::json::value> docs = {J(R"({"_id":"A"})"), J(R"({"_id":"O","eventType":"business_day_opened"})"),
                                            J(R"({"_id":"B"})"), J(R"({"_id":"C","eventType":"business_day_closed"})"),
                                            J(R"({"_id":"E"})")};
    const auto groups = collect_day_transitions(docs);
    std::vector<std::vector<size_t>> indexes;
    for (const auto& g : groups) {
        indexes.emplace_back();
        for (const auto& [i, doc] : g) indexes.back().push_back(i);
    }
    EXPECT_EQ(indexes, (std::vector<std::vector<size_t>>{{1}, {0, 2}, {3}, {4}}));
}

}  // namespace state_test
}  // namespace pos_guard
