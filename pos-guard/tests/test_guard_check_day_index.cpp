// The guard's check-day index: warmed, thinned as days close, and held again for a check moved off a closed day.
#include "guard_fixture.hpp"

namespace pos_guard {
namespace {

using namespace guard_testing;

boost::asio::awaitable<std::vector<std::string>> indexed_events_of_day(PosGuard& guard, std::string day) {
    auto view = co_await guard.lock_check_index();
    if (!view) co_return std::vector<std::string>{"(no index)"};
    co_return view->index->events_of_day(day);
}

// The index of every stored check event, read whole.
CheckDayIndex whole_check_day_index(dorvikdb::Adapter& adapter) {
    CheckDayIndex whole("db", dorvikdb::Seq(uint64_t{0}));
    dorvikdb::AllDocsOptions listing;
    listing.start_key = "check-event:";
    listing.end_key = "check-event;";
    listing.include_docs = true;
    auto all = run(adapter.all_docs(listing));
    EXPECT_TRUE(all);
    if (all)
        for (const auto& row : all->rows) whole.apply(*row.id, *row.doc);
    return whole;
}

// The index is built from a projection of each event's few members, warmed before any write needs it; it must
// answer what reading every event's whole body answers.
TEST_F(GuardTest, TheWarmedCheckDayIndexAnswersWhatEveryWholeEventGives) {
    std::vector<Document> history;
    std::set<std::string> checks;
    for (int n = 0; n < 300; ++n) {
        const std::string check = fmt::format("c{}", n % 37);
        checks.insert(check);
        std::string day_member;
        if (n % 5 == 1) day_member = fmt::format(R"("businessDayId":"D{}",)", n % 4);
        if (n % 7 == 2) day_member = fmt::format(R"("dayId":"D{}",)", n % 3);
        const char* type = n % 3 == 0 ? "ticket_opened" : "ticket_line_added";
        history.push_back(*Document::from_json(J(fmt::format(
            R"({{"_id":"check-event:{:04}","aggregateId":"{}",{}"eventType":"{}","payload":{{"n":{},"deep":[[[1]]]}}}})",
            n, check, day_member, type, n))));
    }
    history.push_back(*Document::from_json(J(R"({"_id":"check-event:nameless","eventType":"note"})")));
    // Closings under the prefix (as a replicated write may leave them): their day is the one their payload names.
    for (const auto* check : {"closing-a", "closing-b"}) {
        checks.insert(check);
        history.push_back(*Document::from_json(J(fmt::format(
            R"({{"_id":"check-event:{}","aggregateId":"{}","businessDayId":"D1","eventType":"business_day_closed",)"
            R"("payload":{{"targetOpenEventId":"{}"}}}})",
            check, check, std::string_view(check) == "closing-a" ? "D2" : ""))));
    }
    ASSERT_TRUE(run(adapter->bulk_docs(std::move(history), dorvikdb::BulkDocsOptions{})));

    const CheckDayIndex whole = whole_check_day_index(*adapter);

    PosGuard& guard = *registered.second;
    ASSERT_TRUE(run(guard.warm_check_index()));
    const auto sorted = [](std::vector<std::string> ids) {
        std::ranges::sort(ids);
        return ids;
    };
    for (const auto* day : {"D0", "D1", "D2", "D3", "none"})
        EXPECT_EQ(sorted(run(indexed_events_of_day(guard, day))), sorted(whole.events_of_day(day))) << day;
    for (const auto& check : checks) {
        const auto day = run(guard.day_of_check(check));
        ASSERT_TRUE(day);
        EXPECT_EQ(*day, whole.day_of_check(check)) << check;
    }
    EXPECT_EQ(whole.day_of_check("closing-a"), "D2");
    EXPECT_EQ(whole.day_of_check("closing-b"), "D1");
    const auto of_checks = run(guard.events_of_checks({"c1", "closing-a"}));
    ASSERT_TRUE(of_checks);
    EXPECT_EQ(*of_checks, whole.events_of_checks(std::set<std::string>{"c1", "closing-a"}));
    EXPECT_EQ(of_checks->back(), "check-event:closing-a");
}

boost::asio::awaitable<size_t> held_events(PosGuard& guard) {
    auto view = co_await guard.lock_check_index();
    co_return view ? view->index->held_events() : SIZE_MAX;
}

// Many days of history through the guard, each closed in turn: the index lets a closed day's events go and must
// still answer what an index of every event answers, after a restart too.
TEST_F(GuardTest, AClosedDayLeavesTheCheckDayIndexAndItsAnswersStayThoseOfTheWholeIndex) {
    const auto day_id = [](int day) { return fmt::format("business-day-event:o{}", day); };
    const auto event = [](const std::string& id, const std::string& check, std::string_view day_member,
                          std::string_view type) {
        return fmt::format(R"({{"_id":"check-event:{}","aggregateId":"{}",{}"db_name":"check_events",)"
                           R"("eventType":"{}","type":"check_event","tenantId":"T1"}})",
                           id, check, day_member, type);
    };
    constexpr int DAYS = 6;
    std::set<std::string> checks;
    // Each day's close reaches the index the guard's next writes read: it holds the open day's events alone.
    const auto holds_the_open_day = [&](int day, std::string_view step) {
        EXPECT_EQ(run(held_events(*registered.second)),
                  whole_check_day_index(*adapter).events_of_day(day_id(day)).size())
            << "day " << day << " " << step;
    };
    for (int day = 1; day <= DAYS; ++day) {
        expect_ok(CLOUD,
                  fmt::format(R"({{"_id":"{}","eventType":"business_day_opened","tenantId":"T1"}})", day_id(day)));
        holds_the_open_day(day, "opened");
        const std::string in_day = fmt::format(R"("businessDayId":"{}",)", day_id(day));
        for (int c = 0; c < 4; ++c) {
            const std::string check = fmt::format("d{}-c{}", day, c);
            checks.insert(check);
            expect_ok(CLOUD, event(check + "-open", check, in_day, "ticket_opened"));
            // A line without its day: it belongs to the check's.
            expect_ok(CLOUD, event(check + "-line", check, "", "ticket_line_added"));
            expect_ok(CLOUD, event(check + "-close", check, in_day, "ticket_closed"));
            if (c == 1) {  // reopened and closed again the same day
                expect_ok(CLOUD, event(check + "-reopen", check, in_day, "ticket_reopened"));
                expect_ok(CLOUD, event(check + "-close2", check, in_day, "ticket_closed"));
            }
        }
        holds_the_open_day(day, "its checks written");
        if (day == DAYS) break;
        expect_ok(CLOUD,
                  fmt::format(R"({{"_id":"business-day-event:close-{}","eventType":"business_day_closed",)"
                              R"("payload":{{"targetOpenEventId":"{}"}},"tenantId":"T1"}})",
                              day, day_id(day)));
        if (day == 2) {
            // Late replicated events of a closed day, one of them naming no day.
            expect_ok(CLOUD,
                      event("d1-c0-late", "d1-c0", R"("businessDayId":"business-day-event:o1",)", "ticket_line_added"));
            expect_ok(CLOUD, event("d2-c3-late", "d2-c3", "", "ticket_note"));
        }
    }
    // A check of no known day, and one of the open day whose every event names no day.
    expect_ok(CLOUD, event("dayless", "dayless", "", "ticket_line_added"));
    checks.insert("dayless");

    const auto same_answers = [&](PosGuard& guard, std::string_view step) {
        const CheckDayIndex whole = whole_check_day_index(*adapter);
        const std::string open = day_id(DAYS);
        auto open_events = run(indexed_events_of_day(guard, open));
        auto whole_open = whole.events_of_day(open);
        std::ranges::sort(open_events);
        std::ranges::sort(whole_open);
        EXPECT_EQ(open_events, whole_open) << step;
        for (const auto& check : checks) {
            const auto day = run(guard.day_of_check(check));
            ASSERT_TRUE(day) << step;
            EXPECT_EQ(*day, whole.day_of_check(check)) << step << " " << check;
        }
        const std::set<std::string, std::less<>> asked = {"d1-c0", "d2-c3", fmt::format("d{}-c1", DAYS), "dayless",
                                                          "unknown"};
        const auto of_checks = run(guard.events_of_checks(asked));
        ASSERT_TRUE(of_checks) << step;
        EXPECT_EQ(*of_checks, whole.events_of_checks(asked)) << step;
        // Only the open day's events and the dayless check's are held.
        EXPECT_EQ(run(held_events(guard)), whole_open.size()) << step;
    };
    same_answers(*registered.second, "after the writes");
    ASSERT_TRUE(run(registered.second->warm_check_index()));
    same_answers(*registered.second, "warmed");

    // The rules read the bounded index: a dayless event of a closed day's check is refused, of the open day's not.
    expect_refused(TILL, event("d1-c2-after", "d1-c2", "", "ticket_line_added"), DAY_CLOSED);
    expect_ok(TILL, event(fmt::format("d{}-c2-more", DAYS), fmt::format("d{}-c2", DAYS), "", "ticket_line_added"));
    same_answers(*registered.second, "after a till's writes");

    // Events written past the guard after its copy was last kept (a kill then comes before the next keep).
    expect_ok(CLOUD, event("d1-c3-replicated", "d1-c3", R"("businessDayId":"business-day-event:o1",)", "ticket_note"));
    ASSERT_TRUE(
        run(adapter->bulk_docs({*Document::from_json(J(event(fmt::format("d{}-c0-past", DAYS),
                                                             fmt::format("d{}-c0", DAYS), "", "ticket_line_added")))},
                               dorvikdb::BulkDocsOptions{})));

    // A restart takes the kept index and the changes after it, and answers as the whole index does.
    {
        PosGuard restarted(adapter, std::string("T1"));
        ASSERT_TRUE(run(restarted.warm_check_index()));
        EXPECT_EQ(restarted.check_index_source(), PosGuard::IndexSource::kept_copy);
        same_answers(restarted, "restarted");
    }
    // A kept copy that does not fit the store is not taken: the restart reads every event, to the same answers.
    auto kept = run(adapter->get_local(CHECK_DAYS_DOC));
    ASSERT_TRUE(kept);
    auto of_another_store = *kept;
    of_another_store.as_object()["database"] = "another";
    auto ahead_of_the_store = *kept;
    ahead_of_the_store.as_object()["seq"] = uint64_t{1} << 40;
    auto letting_go_an_open_day = *kept;
    letting_go_an_open_day.as_object()["letGo"].as_array().emplace_back(day_id(DAYS));
    // The same index as the earlier format kept it: a day beside each check.
    auto of_the_earlier_format = *kept;
    of_the_earlier_format.as_object()["format"] = 1;
    boost::json::object day_of_check;
    for (const auto& [day, its_checks] : kept->as_object().at("days").as_object())
        for (const auto& check : its_checks.as_array()) day_of_check[check.as_string()] = day;
    of_the_earlier_format.as_object()["days"] = std::move(day_of_check);
    const std::vector<std::pair<std::string, std::optional<boost::json::value>>> unfit{
        {"none kept", std::nullopt},
        {"damaged", J(R"({"format":1,"database":"x","seq":"3","days":[],"held":{}})")},
        {"of a later format", J(R"({"format":3})")},
        {"of the earlier format", of_the_earlier_format},
        {"of another store", of_another_store},
        {"ahead of the store", ahead_of_the_store},
        {"letting go of the open day", letting_go_an_open_day},
    };
    for (const auto& [what, doc] : unfit) {
        ASSERT_TRUE(doc ? run(adapter->put_local(CHECK_DAYS_DOC, *doc)) : run(adapter->remove_local(CHECK_DAYS_DOC)))
            << what;
        PosGuard restarted(adapter, std::string("T1"));
        ASSERT_TRUE(run(restarted.warm_check_index())) << what;
        EXPECT_EQ(restarted.check_index_source(), PosGuard::IndexSource::every_event) << what;
        same_answers(restarted, what);
    }
}

// A check moved off a closed day (a replicated opening of another day) brings back every event of it.
TEST_F(GuardTest, ACheckMovedOffAClosedDayIsHeldWithAllItsEventsAgain) {
    expect_ok(CLOUD, R"({"_id":"business-day-event:o1","eventType":"business_day_opened"})");
    expect_ok(CLOUD,
              R"({"_id":"check-event:a","aggregateId":"c","businessDayId":"business-day-event:o1",)"
              R"("eventType":"ticket_opened"})");
    expect_ok(CLOUD, R"({"_id":"check-event:b","aggregateId":"c","eventType":"ticket_line_added"})");
    expect_ok(CLOUD,
              R"({"_id":"business-day-event:c1","eventType":"business_day_closed",)"
              R"("payload":{"targetOpenEventId":"business-day-event:o1"}})");
    expect_ok(CLOUD, R"({"_id":"business-day-event:o2","eventType":"business_day_opened"})");
    PosGuard& guard = *registered.second;
    EXPECT_EQ(run(indexed_events_of_day(guard, "business-day-event:o1")), std::vector<std::string>{});
    expect_ok(CLOUD,
              R"({"_id":"check-event:c","aggregateId":"c","businessDayId":"business-day-event:o2",)"
              R"("eventType":"ticket_opened"})");
    auto moved = run(indexed_events_of_day(guard, "business-day-event:o2"));
    std::ranges::sort(moved);
    EXPECT_EQ(moved, (std::vector<std::string>{"check-event:a", "check-event:b", "check-event:c"}));
}

// A new primary's hub holds today's opening, then copies a year of old days from the cloud in history order: each
// old opening lands before its close, and the guard took that old day for the open one, refusing today's check
// events from the registers.
TEST_F(GuardTest, TodaysCheckEventsAreAcceptedWhileAYearOfOldDaysIsCopiedIn) {
    constexpr std::string_view TODAY = "business-day-event:today";
    open_day(TODAY, "2026-12-20T08:00:00Z");
    const auto first = std::chrono::sys_days{std::chrono::year{2025} / 12 / 20};
    const auto old_day = [](int i) { return fmt::format("business-day-event:o{:03}", i); };
    const auto replicate = [&](std::string json) {
        json.insert(1, R"("_rev":"1-a",)");
        const auto r = write(CLOUD, json, false);
        EXPECT_TRUE(r.ok) << json << " -> " << r.reason.value_or("");
    };
    int checks = 0;
    for (int i = 0; i < 365; ++i) {
        const std::chrono::year_month_day ymd{first + std::chrono::days{i}};
        const std::string date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                                             static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        replicate(fmt::format(R"({{"_id":"{}","eventType":"business_day_opened","occurredAt":"{}T08:00:00Z",)"
                              R"("db_name":"business_day_events"}})",
                              old_day(i), date));
        if (i % 73 == 0 || i == 364) {
            // The copy stands between an old day's opening and its close.
            expect_ok(LAN,
                      check_json(fmt::format("check-event:t{}", i), fmt::format("c{}", i), "ticket_opened",
                                 fmt::format(R"({{"checkNo":{}}})", ++checks), TODAY));
            EXPECT_EQ(run(read_view(*registered.second)).open_day, std::string(TODAY)) << old_day(i);
            if (i > 0) {
                expect_refused(
                    LAN,
                    check_json(fmt::format("check-event:old{}", i), "c-old", "ticket_opened", "{}", old_day(i - 1)),
                    DAY_CLOSED);
            }
            expect_refused(TILL, R"({"_id":"business-day-event:again","eventType":"business_day_opened"})",
                           ALREADY_OPEN);
        }
        replicate(fmt::format(R"({{"_id":"business-day-event:c{:03}","eventType":"business_day_closed",)"
                              R"("occurredAt":"{}T23:00:00Z","db_name":"business_day_events",)"
                              R"("payload":{{"targetOpenEventId":"{}"}}}})",
                              i, date, old_day(i)));
    }
    const auto authority = run(read_business_day_state(*adapter));
    ASSERT_TRUE(authority);
    EXPECT_EQ(authority->currentBusinessDayId, std::string(TODAY));
    EXPECT_EQ(authority->openedAt, "2026-12-20T08:00:00Z");
    expect_ok(LAN, check_json("check-event:last", "c-last", "ticket_opened", R"({"checkNo":99})", TODAY));
}

}  // namespace
}  // namespace pos_guard
