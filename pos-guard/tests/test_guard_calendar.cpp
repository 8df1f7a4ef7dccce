// The guard's calendar and caches beside other writers: what it reads again, and what it finds behind.
#include "guard_fixture.hpp"

namespace pos_guard {
namespace {

using namespace guard_testing;

// Counts the reads of the calendar (the closed-days document and the listing of business-day events) and can
// make the change feed fail.
class CountingCalendar final : public dorvikdb::testing::ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;

    // One load of the calendar can raise this more than once, as the document and the listing each
    // count, so the test compares it before and after a write and expects no exact number.
    int calendar_reads = 0;
    bool feed_fails = false;

    DbResult<boost::json::value> get_local(std::string_view name) override {
        // Counted before the call is passed on, so a read that fails counts too. Other local
        // documents go through uncounted.
        if (name == CLOSED_DAYS_DOC) ++calendar_reads;
        return inner->get_local(name);
    }
    DbResult<dorvikdb::AllDocsResponse> all_docs(dorvikdb::AllDocsOptions options) override {
        // Only the start of the range is looked at: a listing without a start key, or one that
        // starts under another prefix, is not counted.
        if (options.start_key && options.start_key->starts_with(BUSINESS_DAY_EVENT_PREFIX)) ++calendar_reads;
        return inner->all_docs(std::move(options));
    }
    DbResult<dorvikdb::ChangesResponse> changes(dorvikdb::ChangesQuery query) override {
        // This override is no coroutine: it hands back either the failure's result or the inner
        // adapter's own. A co_return here would make the whole function a coroutine, so the
        // failure is built in a helper.
        if (feed_fails) return failed_feed();
        return inner->changes(std::move(query));
    }

private:
    static DbResult<dorvikdb::ChangesResponse> failed_feed() {
        co_return std::unexpected(dorvikdb::DbError::database("feed unreadable"));
    }
};

// A copy of what the guard holds, which can be compared after the lock is gone. Equality includes
// update_seq, so two equal views also stand at the same point of the store.
struct CalendarView {
    dorvikdb::Seq update_seq;
    std::optional<std::string> open_day;
    DaySet days;
    DayRanges ranges;
    friend bool operator==(const CalendarView&, const CalendarView&) = default;
};

// The members are copied while the locked view is still alive, and nullopt means the lock gave no
// view. The lambda captures by reference, which holds because run finishes the coroutine before
// the temporary closure is destroyed.
std::optional<CalendarView> calendar_view(PosGuard& guard) {
    return run([&]() -> boost::asio::awaitable<std::optional<CalendarView>> {
        auto view = co_await guard.lock_business_day();
        if (!view) co_return std::nullopt;
        const auto& e = *view->entry;
        co_return CalendarView{e.update_seq, e.open_day, e.days, e.ranges};
    }());
}

TEST(CalendarAfterOtherWriters, AGuardedWriteAfterAnotherWritersChangesDoesNotReadTheCalendarAgain) {
    auto store = dorvikdb::testing::memory_adapter();
    // The guard works through the counting wrapper, while the test's other writers use the store
    // beneath it. Their writes therefore pass the guard, and the test's own reads of the store
    // leave the count alone.
    auto counted = std::make_shared<CountingCalendar>(store);
    const auto registered = register_guard(Database(counted), "T1");
    const auto& guard = registered.second;
    const Database till = registered.first.with_user_ctx(UserCtx{"writer", TILL});
    int written = 0;
    const auto write = [&](const std::string& json) {
        auto results = run(till.bulk_docs({*Document::from_json(J(json))}, dorvikdb::BulkDocsOptions{}));
        EXPECT_TRUE(results && results->size() == 1);
        return results && results->size() == 1 ? results->front() : DocResult{};
    };
    // The running number gives every event a fresh id, so a refusal comes from the day it names
    // and not from a conflict with an earlier event.
    const auto guarded = [&](std::string_view day, std::string_view check) {
        return write(fmt::format(R"({{"_id":"check-event:g{}","aggregateId":"{}","businessDayId":"{}",)"
                                 R"("db_name":"check_events","eventType":"ticket_opened"}})",
                                 ++written, check, day));
    };
    // Written past the guard, as a replication or the Kitchen does.
    int other = 0;
    const auto others = [&](std::vector<std::string> day_events = {}) {
        std::vector<Document> batch;
        for (int i = 0; i < 3; ++i) {
            ++other;
            batch.push_back(*Document::from_json(
                J(fmt::format(R"({{"_id":"kitchen-ticket:{}","_rev":"1-{:04x}","n":{}}})", other, other, other))));
        }
        // The day events go between the tickets and the counter, so a business-day event is
        // neither the first nor the last change of its batch.
        for (const auto& json : day_events) batch.push_back(*Document::from_json(J(json)));
        // The same document is rewritten by each call with a higher generation: 3-aa after the
        // first three tickets, 6-aa after the next three. With new_edits off the store takes these
        // revisions as given.
        batch.push_back(*Document::from_json(J(R"({"_id":"counter:z","_rev":")" + std::to_string(other) + R"(-aa"})")));
        ASSERT_TRUE(run(store->bulk_docs(std::move(batch), dorvikdb::BulkDocsOptions{.new_edits = false})));
    };
    const auto opened = [](std::string_view id, std::string_view at) {
        return fmt::format(R"({{"_id":"{}","_rev":"1-0a","eventType":"business_day_opened","occurredAt":"{}",)"
                           R"("db_name":"business_day_events"}})",
                           id, at);
    };
    // The id is the closing event's own; the day it closes is named only in the payload.
    const auto closed = [](std::string_view id, std::string_view day, std::string_view at) {
        return fmt::format(R"({{"_id":"{}","_rev":"1-0c","eventType":"business_day_closed","occurredAt":"{}",)"
                           R"("db_name":"business_day_events","payload":{{"targetOpenEventId":"{}"}}}})",
                           id, at, day);
    };
    const auto store_seq = [&] { return run(store->info())->update_seq; };
    // What a guard that reads the whole calendar now holds.
    const auto reloaded = [&] {
        PosGuard fresh(store, "T1");
        return calendar_view(fresh);
    };

    others({opened(DAY, "2024-05-01T08:00:00Z")});
    EXPECT_TRUE(guarded(DAY, "c1").ok);
    const int after_first = counted->calendar_reads;
    // Shows that the counter sees the first load. Without this, the equality after the rounds
    // would also hold if nothing were ever counted.
    EXPECT_GT(after_first, 0);

    for (int round = 0; round < 3; ++round) {
        others();
        EXPECT_TRUE(guarded(DAY, "c2").ok);
    }
    EXPECT_EQ(counted->calendar_reads, after_first);
    const auto kept = calendar_view(*guard);
    ASSERT_TRUE(kept);
    // The guard has moved past the other writers' changes as well as its own writes, although it
    // read no calendar to get there.
    EXPECT_EQ(kept->update_seq, store_seq());
    EXPECT_EQ(kept, reloaded());

    // A business-day event among the other changes reads it again, and the guard then holds what a full reload
    // gives: the day closed, another opened, closed, and one more opened.
    struct Step {
        std::string what;
        std::string event;
        std::string write_day;
        bool accepted;
    };
    // The order matters, as each step starts from the calendar the one before it left. Closing DAY
    // makes a write to DAY fail, opening o2 lets a write to o2 through, and closing o2 refuses it
    // again.
    const std::vector<Step> steps{
        {"closing", closed("business-day-event:c1", DAY, "2024-05-01T22:00:00Z"), std::string(DAY), false},
        {"opening", opened("business-day-event:o2", "2024-05-02T08:00:00Z"), "business-day-event:o2", true},
        {"closing again", closed("business-day-event:c2", "business-day-event:o2", "2024-05-02T22:00:00Z"),
         "business-day-event:o2", false},
        {"reopening", opened("business-day-event:o3", "2024-05-03T08:00:00Z"), "business-day-event:o3", true},
    };
    for (const auto& step : steps) {
        const int before = counted->calendar_reads;
        others({step.event});
        // A second batch without a day event follows, so the guard must find the event further
        // back among the changes and not just in the latest batch.
        others();
        const auto result = guarded(step.write_day, "c-" + step.what);
        EXPECT_EQ(result.ok, step.accepted) << step.what << ": " << result.reason.value_or("");
        EXPECT_GT(counted->calendar_reads, before) << step.what;
        const auto held = calendar_view(*guard);
        ASSERT_TRUE(held) << step.what;
        EXPECT_EQ(held, reloaded()) << step.what;
        EXPECT_EQ(held->update_seq, store_seq()) << step.what;
    }
    EXPECT_EQ(calendar_view(*guard)->open_day, std::string("business-day-event:o3"));
    // The two days closed by the steps are in the set; o3, still open, is not.
    EXPECT_EQ(calendar_view(*guard)->days, (DaySet{std::string(DAY), "business-day-event:o2"}));

    // A feed that cannot be read reloads (a stock event: the check-day index reads the feed too).
    others();
    counted->feed_fails = true;
    const int before_failure = counted->calendar_reads;
    const auto refused =
        write(R"({"_id":"stock-event:1","db_name":"stock_events","businessDayId":")" + std::string(DAY) + R"("})");
    // The refusal names the closed day and not the feed's error, so the rule was answered from a
    // calendar that had been loaded.
    EXPECT_EQ(refused.reason, std::string(DAY_CLOSED));
    EXPECT_GT(counted->calendar_reads, before_failure);
    counted->feed_fails = false;
    EXPECT_EQ(calendar_view(*guard), reloaded());
}

// Counts the reads of the store's sequence.
class CountingStamps final : public dorvikdb::testing::ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;

    int stamps = 0;

    DbResult<dorvikdb::DbInfo> info() override {
        // Every request through the wrapper counts, whoever makes it. The test's store_seq asks
        // the inner store and so adds nothing.
        ++stamps;
        return inner->info();
    }
};

// Once another writer's change comes between, a guarded write finds both caches behind: the writes after it read
// no stamp for them, and the next rule to use them catches up, so the other writer's close of the day is seen.
TEST(CachesBehindAnotherWriter, LaterWritesReadNoStampAndTheNextRuleSeesTheOtherWritersChange) {
    auto store = dorvikdb::testing::memory_adapter();
    auto counted = std::make_shared<CountingStamps>(store);
    const auto registered = register_guard(Database(counted), "T1");
    PosGuard& guard = *registered.second;
    const Database till = registered.first.with_user_ctx(UserCtx{"writer", TILL});
    const auto write = [&](const std::string& json) {
        auto results = run(till.bulk_docs({*Document::from_json(J(json))}, dorvikdb::BulkDocsOptions{}));
        return results && results->size() == 1 ? results->front() : DocResult{};
    };
    int orders = 0;
    // An order names no day and no check, so it can be written while both caches are behind.
    const auto order = [&] { return write(fmt::format(R"({{"_id":"order:{}","total":40}})", ++orders)).ok; };
    const auto check_event = [&](std::string_view id, std::string_view check) {
        return write(fmt::format(R"({{"_id":"{}","aggregateId":"{}","businessDayId":"{}","db_name":"check_events",)"
                                 R"("eventType":"ticket_opened"}})",
                                 id, check, DAY));
    };
    const auto store_seq = [&] { return run(store->info())->update_seq; };
    const auto index_seq = [&] {
        return run([&]() -> boost::asio::awaitable<dorvikdb::Seq> {
            // A failed lock gives a default sequence, which the comparison with the store's
            // sequence then has to expose.
            auto view = co_await guard.lock_check_index();
            co_return view ? view->index->update_seq() : dorvikdb::Seq();
        }());
    };

    // This opening goes through the guard, unlike the close further down. Its id has to be the one
    // DAY holds, since the check events and the close refer to the day by DAY.
    ASSERT_TRUE(write(R"({"_id":"business-day-event:o1","eventType":"business_day_opened",)"
                      R"("occurredAt":"2024-05-01T08:00:00Z","db_name":"business_day_events"})")
                    .ok);
    ASSERT_TRUE(check_event("check-event:1", "c1").ok);
    // Alone, the guard's writes keep both caches at the store's sequence.
    ASSERT_TRUE(order());
    EXPECT_EQ(calendar_view(guard)->update_seq, store_seq());
    EXPECT_EQ(index_seq(), store_seq());

    // Another writer closes the day past the guard, as a replication would.
    std::vector<Document> close;
    close.push_back(*Document::from_json(J(fmt::format(
        R"({{"_id":"business-day-event:c1","_rev":"1-0c","eventType":"business_day_closed",)"
        R"("occurredAt":"2024-05-01T22:00:00Z","db_name":"business_day_events","payload":{{"targetOpenEventId":"{}"}}}})",
        DAY))));
    ASSERT_TRUE(run(store->bulk_docs(std::move(close), dorvikdb::BulkDocsOptions{.new_edits = false})));
    ASSERT_TRUE(order());
    // Taken after one order has already met the other writer's change, so whatever stamps that
    // write needed are left out and only the three that follow are measured.
    const int stamps = counted->stamps;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(order());
    EXPECT_EQ(counted->stamps, stamps);

    // The guard's last knowledge of this day was that it is open, so only a calendar that has
    // caught up with the close can refuse the event.
    const auto refused = check_event("check-event:2", "c2");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.reason, std::string(DAY_CLOSED));
    // Caught up, they follow the guard's writes again.
    ASSERT_TRUE(order());
    EXPECT_GT(counted->stamps, stamps);
    EXPECT_EQ(calendar_view(guard)->update_seq, store_seq());
    EXPECT_EQ(index_seq(), store_seq());
}

}  // namespace
}  // namespace pos_guard
