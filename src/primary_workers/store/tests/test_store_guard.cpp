// The store against the real business-day guard and lock: a write into a closed day, an opening's exclusive
// hold among shared writers in arrival order, and reads that never rewrite the guard's closed-days document.
#include "primary_workers/store/check_event_cache.hpp"
#include "primary_workers/store/reads.hpp"
#include "primary_workers/store/settings.hpp"
#include "primary_workers/store/writes.hpp"
#include "primary_workers/tests/store_bed.hpp"

#include <common/json.hpp>
#include <pos_guard/business_day_lock.hpp>
#include <pos_guard/classify.hpp>
#include <pos_guard/closed_days.hpp>
#include <pos_guard/guard.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tezgaro::primary_workers {
namespace store_guard_test {

using boost::json::value;
using testing::parse;
using testing::StoreBed;

constexpr std::string_view DAY = "business-day-event:day-0001";

std::string closing(std::string_view id, std::string_view day) {
    return fmt::format(
        R"({{"_id":"{}","db_name":"business_day_events","eventType":"business_day_closed",)"
        R"("occurredAt":"2024-05-01T22:00:00.000Z","tenantId":"T1","payload":{{"targetOpenEventId":"{}"}}}})",
        id, day);
}

value check_event(std::string_view op, std::string_view day) {
    return parse(fmt::format(
        R"({{"actorId":"staff-1","aggregateId":"c1","businessDayId":"{1}","currency":"TRY","db_name":"check_events",)"
        R"("eventType":"ticket_opened","occurredAt":"2024-05-01T23:00:00.000Z","operationId":"{0}",)"
        R"("payload":{{"checkNo":"1","ownerId":"o1","tableId":"t1"}},"schemaVersion":2,"tenantId":"T1",)"
        R"("terminalId":"till-1","type":"check_event"}})",
        op, day));
}

TEST(StoreThroughTheGuard, EventIntoAClosedDayIsForbiddenAndNothingIsWritten) {
    StoreBed s;
    s.bed.open_day(DAY);
    s.bed.write(closing("business-day-event:close-0001", DAY));
    const auto refused =
        s.run(store::put_event_gated(s.writer, "check-event:op-late-01", check_event("op-late-01", DAY)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), dorvikdb::DbErrorKind::Forbidden);
    EXPECT_EQ(refused.error().detail(), pos_guard::DAY_CLOSED);
    const auto stored = s.run(s.bed.database.get("check-event:op-late-01"));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind(), dorvikdb::DbErrorKind::NotFound);
}

// A writer that holds a shared permit until the test lets it go; it notes its entry in the same log the
// store's writes are noted in.
struct SharedWriter {
    std::optional<common::async::PermitGuard> permit;
};

boost::asio::awaitable<void> hold_shared(const pos_guard::BusinessDayLock& lock, SharedWriter& writer,
                                         std::vector<std::vector<std::string>>& log, std::string name) {
    writer.permit.emplace(co_await lock.read());
    log.push_back({std::move(name)});
}

TEST(StoreThroughTheGuard, OpeningWaitsForTwentySharedWritersAndHoldsBackALaterWriter) {
    StoreBed s;
    auto& log = s.batches->batches;
    std::vector<SharedWriter> running(20);
    for (size_t i = 0; i < running.size(); ++i) {
        boost::asio::co_spawn(s.bed.io,
                              hold_shared(*s.writer.business_day_lock, running[i], log, fmt::format("shared-{}", i)),
                              boost::asio::detached);
    }
    s.bed.settle();
    ASSERT_EQ(log.size(), 20u);

    std::optional<std::expected<bool, dorvikdb::DbError>> opened, later;
    const auto spawn_put = [&](std::string id, std::string json, auto& out) {
        boost::asio::co_spawn(
            s.bed.io,
            [&s, &out, id = std::move(id), json = std::move(json)]() -> boost::asio::awaitable<void> {
                out = co_await store::put_doc_gated(s.writer, id, parse(json));
            },
            boost::asio::detached);
        s.bed.settle();
    };
    spawn_put(
        std::string(DAY),
        R"({"db_name":"business_day_events","eventType":"business_day_opened","occurredAt":"2024-05-01T08:00:00.000Z"})",
        opened);
    spawn_put("tables:late", R"({"db_name":"tables"})", later);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(later);  // shared permits are free, yet it queues behind the opening

    for (size_t i = 0; i + 1 < running.size(); ++i) running[i].permit.reset();
    s.bed.settle();
    EXPECT_FALSE(opened);
    EXPECT_EQ(log.size(), 20u);
    running.back().permit.reset();
    s.bed.settle();

    ASSERT_TRUE(opened && later);
    EXPECT_EQ(*opened, true);
    EXPECT_EQ(*later, true);
    ASSERT_EQ(log.size(), 22u);
    EXPECT_EQ(log[20], std::vector<std::string>{std::string(DAY)});
    EXPECT_EQ(log[21], std::vector<std::string>{"tables:late"});
    EXPECT_EQ(s.writer.business_day_lock->available_permits(), pos_guard::BusinessDayLock::PERMITS);
}

// A check of the first day, the day closed, and the next day opened.
void write_a_closed_day_and_the_next_opened(StoreBed& s) {
    s.bed.open_day(DAY);
    s.bed.write_check_event("op-00001", "c1", "ticket_opened", R"({"checkNo":"1","ownerId":"o1","tableId":"t1"})");
    s.bed.write_check_event("op-00002", "c1", "ticket_closed", R"({})");
    s.bed.write(closing("business-day-event:close-0001", DAY));
    s.bed.write(R"({"_id":"business-day-event:day-0002","db_name":"business_day_events",)"
                R"("eventType":"business_day_opened","occurredAt":"2024-05-02T08:00:00.000Z","tenantId":"T1"})");
}

TEST(StoreThroughTheGuard, NoStoreReadWritesTheClosedDaysDocument) {
    StoreBed s;
    write_a_closed_day_and_the_next_opened(s);
    // Without the document a persisting load would write it back at once.
    ASSERT_TRUE(s.run(s.bed.adapter->inner->remove_local(pos_guard::CLOSED_DAYS_DOC)));
    s.recorder->clear_calls();

    const auto day = s.run(store::open_business_day(s.context));
    ASSERT_TRUE(day);
    ASSERT_TRUE(*day);
    EXPECT_EQ((*day)->id, "business-day-event:day-0002");
    EXPECT_EQ((*day)->opened_at, "2024-05-02T08:00:00.000Z");
    const auto id = s.run(store::open_business_day_id(s.context));
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, "business-day-event:day-0002");
    ASSERT_TRUE(s.run(store::refresh_check_event_cache(s.context)));
    ASSERT_TRUE(s.run(store::docs_by_id_prefix(s.context, "business-day-event:")));
    ASSERT_TRUE(s.run(store::find_by_db_name(s.context, "business_day_events", 10000)));
    ASSERT_TRUE(s.run(store::settings_value(s.context, "Printers")));

    // The one local document written is the workers' own start state: without a closed-days document no calendar
    // is kept beside it.
    EXPECT_EQ(s.recorder->count("put_local"), 1u);
    EXPECT_TRUE(s.run(s.bed.adapter->inner->get_local(START_STATE_DOC)));
    EXPECT_FALSE(s.run(s.bed.adapter->inner->get_local(KEPT_CALENDAR_DOC)));
    EXPECT_FALSE(s.run(s.bed.adapter->inner->get_local(pos_guard::CLOSED_DAYS_DOC)));
}

TEST(StoreThroughTheGuard, NoOpenBusinessDayGivesNone) {
    StoreBed s;
    const auto none = s.run(store::open_business_day_id(s.context));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    s.bed.open_day(DAY);
    s.bed.write(closing("business-day-event:close-0001", DAY));
    const auto closed = s.run(store::open_business_day(s.context));
    ASSERT_TRUE(closed);
    EXPECT_FALSE(*closed);
}

// How many listings of the business-day events the recorded store answered since its calls were cleared.
size_t day_listings(const StoreBed& s) {
    return static_cast<size_t>(std::ranges::count_if(s.recorder->listings, [](const dorvikdb::AllDocsOptions& o) {
        return o.start_key && o.start_key->starts_with(pos_guard::BUSINESS_DAY_EVENT_PREFIX);
    }));
}

TEST(StoreThroughTheGuard, AStartListsTheBusinessDaysOnceForTheOpenDayAndTheHeldChecks) {
    StoreBed s;
    write_a_closed_day_and_the_next_opened(s);
    s.bed.write_check_event("op-00003", "c2", "ticket_opened", R"({"checkNo":"2","ownerId":"o1","tableId":"t1"})",
                            "business-day-event:day-0002");
    const auto derived = s.run(pos_guard::read_business_day_state(*s.bed.adapter));
    ASSERT_TRUE(derived);
    const auto start = [&](WorkerContext& context) {
        store::KeptOpenDay open_day;
        const auto day = s.run(open_day.get(context));
        ASSERT_TRUE(day);
        ASSERT_TRUE(*day);
        EXPECT_EQ((*day)->id, *derived->currentBusinessDayId);
        EXPECT_EQ((*day)->opened_at, *derived->openedAt);
        const auto events = s.run(store::refresh_check_event_cache(context));
        ASSERT_TRUE(events);
        ASSERT_EQ((*events)->size(), 1u);  // the closed day's check is let go
        EXPECT_EQ((**events)[0].at("aggregateId"), "c2");
    };
    // A walk of every document reads the days once; a start from the state it kept reads none, the calendar kept
    // beside it being still the store's.
    for (int run = 0; run < 2; ++run) {
        s.recorder->clear_calls();
        s.recorder->listings.clear();
        auto context = WorkerContext::make(s.context.database, "T1", std::nullopt, "primary-native", s.bed.runtime());
        start(context);
        const size_t first = run == 0 ? 1 : 0;
        EXPECT_EQ(day_listings(s), first) << run;
        // The same store state read again by the set is not listed again; a write, or a write of the closed-days
        // document counted since, is.
        ASSERT_TRUE(s.run(store::open_business_day(context)));
        EXPECT_EQ(day_listings(s), first) << run;
        pos_guard::note_closed_days_write();
        ASSERT_TRUE(s.run(store::open_business_day(context)));
        EXPECT_EQ(day_listings(s), first + 1) << run;
        s.bed.write(fmt::format(R"({{"_id":"tables:late-{}","db_name":"tables","name":"Masa 2"}})", run));
        ASSERT_TRUE(s.run(store::open_business_day(context)));
        EXPECT_EQ(day_listings(s), first + 2) << run;
    }
}

}  // namespace store_guard_test
}  // namespace tezgaro::primary_workers
