// The guard registered on a real store through the database handle: every refusal and every write it must let
// through, the business-day calendar over a day's life, and the caches following the guard's own writes.
#include "pos_guard/business_day_lock.hpp"
#include "pos_guard/classify.hpp"
#include "pos_guard/guard.hpp"

#include <dorvikdb/testing/store.hpp>

#include <common/json.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

namespace pos_guard {
namespace {

using dorvikdb::Database;
using dorvikdb::DbResult;
using dorvikdb::DocResult;
using dorvikdb::Document;
using dorvikdb::UserCtx;
using dorvikdb::testing::J;
using dorvikdb::testing::run;

const std::vector<std::string> TILL = {"tezgaro:lan", "_admin"};
const std::vector<std::string> LAN = {"tezgaro:lan"};
const std::vector<std::string> CLOUD = {"tezgaro:cloud"};
constexpr std::string_view DAY = "business-day-event:o1";

// What the business-day view held, read under its lock.
struct Snapshot {
    bool ok = false;
    dorvikdb::Seq update_seq;
    std::optional<std::string> open_day;
    DaySet days;
};

boost::asio::awaitable<Snapshot> read_view(PosGuard& guard) {
    auto view = co_await guard.lock_business_day();
    if (!view) co_return Snapshot{};
    co_return Snapshot{true, view->entry->update_seq, view->entry->open_day, view->entry->days};
}

class GuardTest : public ::testing::Test {
protected:
    std::shared_ptr<dorvikdb::TlvdAdapter> adapter = dorvikdb::testing::memory_adapter();
    std::pair<Database, std::shared_ptr<PosGuard>> registered = register_guard(Database(adapter), "T1");

    Database as(const std::vector<std::string>& roles) const {
        return registered.first.with_user_ctx(UserCtx{"writer", roles});
    }

    // One document through the bulk write; its result.
    DocResult write(const std::vector<std::string>& roles, const std::string& json, bool new_edits = true) {
        auto doc = Document::from_json(J(json));
        EXPECT_TRUE(doc) << json;
        std::vector<Document> docs{std::move(*doc)};
        dorvikdb::BulkDocsOptions options{.new_edits = new_edits};
        auto results = run(as(roles).bulk_docs(std::move(docs), options));
        EXPECT_TRUE(results) << (results ? "" : results.error().message());
        return results && results->size() == 1 ? results->front() : DocResult{};
    }

    std::string rev_of(const std::string& id) {
        auto doc = run(adapter->get(id, dorvikdb::GetOptions{}));
        return doc && doc->rev ? doc->rev->to_string() : "";
    }

    void expect_ok(const std::vector<std::string>& roles, const std::string& json) {
        const auto r = write(roles, json);
        EXPECT_TRUE(r.ok) << json << " -> " << r.reason.value_or("");
    }

    void expect_refused(const std::vector<std::string>& roles, const std::string& json, std::string_view reason) {
        const auto r = write(roles, json);
        EXPECT_FALSE(r.ok) << json;
        EXPECT_EQ(r.error, dorvikdb::DbErrorKind::Forbidden) << json;
        EXPECT_EQ(r.reason, std::string(reason)) << json;
    }

    void open_day(std::string_view id = DAY, std::string_view at = "2024-05-01T08:00:00Z") {
        expect_ok(TILL,
                  fmt::format(R"({{"_id":"{}","eventType":"business_day_opened",)"
                              R"("occurredAt":"{}","db_name":"business_day_events"}})",
                              id, at));
    }
    std::string close_json(std::string id, std::string_view day = DAY) {
        return fmt::format(R"({{"_id":"{}","eventType":"business_day_closed","occurredAt":"2024-05-01T22:00:00Z",)"
                           R"("db_name":"business_day_events","payload":{{"targetOpenEventId":"{}"}}}})",
                           id, day);
    }
    std::string check_json(std::string id, std::string check, std::string_view type, std::string_view payload,
                           std::string_view day = DAY) {
        return fmt::format(R"({{"_id":"{}","aggregateId":"{}","businessDayId":"{}","db_name":"check_events",)"
                           R"("eventType":"{}","occurredAt":"2024-05-01T09:00:00Z","payload":{}}})",
                           id, check, day, type, payload);
    }
};

TEST_F(GuardTest, EveryRefusalWithItsText) {
    open_day();
    expect_ok(TILL, check_json("check-event:1", "c1", "ticket_opened", R"({"checkNo":1})"));
    const std::string rev = rev_of("check-event:1");

    struct Row {
        const std::vector<std::string>* roles;
        std::string json;
        std::string_view reason;
    };
    const Row rows[] = {
        {&LAN, R"({"_id":"order:1","tenantId":"T2"})", TENANT_MISMATCH},
        {&TILL, R"({"_id":"order:2","locationId":"","tenantId":"T2"})", TENANT_MISMATCH},
        {&LAN, R"({"_id":"report:1","db_name":"reports"})", PRIMARY_ONLY},
        {&TILL, R"({"_id":"business-day-event:o2","eventType":"business_day_opened"})", ALREADY_OPEN},
        {&TILL, R"({"_id":"day:o2","db_name":"business_day_events","eventType":"business_day_opened"})",
         DAY_EVENT_PREFIX_ONLY},
        {&TILL, R"({"_id":"business-day-even","type":"business_day_event","eventType":"business_day_closed"})",
         DAY_EVENT_PREFIX_ONLY},
        {&TILL, fmt::format(R"({{"_id":"check-event:1","_rev":"{}","aggregateId":"c1","changed":true}})", rev),
         EVENT_MUTATION},
        {&TILL, fmt::format(R"({{"_id":"check-event:1","_rev":"{}","_deleted":true}})", rev), EVENT_DELETE},
        {&CLOUD, fmt::format(R"({{"_id":"check-event:1","_rev":"{}","_deleted":true,"db_name":"check_events"}})", rev),
         EVENT_DELETE},  // a cloud deletion with new edits on
        {&TILL, close_json("business-day-event:c0", "business-day-event:zzz"), CLOSE_NOT_OPEN},
        {&TILL, R"({"_id":"business-day-event:c0","eventType":"business_day_closed"})", CLOSE_NOT_OPEN},
        {&TILL, close_json("business-day-event:c1"),
         "Açık adisyon varken iş günü kapatılamaz: 1 açık adisyon var (#1)."},
        {&TILL, check_json("check-event:2", "c2", "ticket_opened", "{}", "business-day-event:other"), NOT_OPEN_DAY},
        {&TILL, check_json("check-event:3", "c1", "ticket_opened", "{}", "business-day-event:other"), NOT_OPEN_DAY},
        {&TILL,
         fmt::format(
             R"({{"_id":"check-event:1","_rev":"{}","aggregateId":"c1","businessDayId":"{}",)"
             R"("db_name":"check_events","eventType":"ticket_opened","occurredAt":"2024-05-01T09:00:00Z",)"
             R"("payload":{{"checkNo":1}},"_attachments":{{"a.txt":{{"content_type":"text/plain","data":"aGk="}}}}}})",
             rev, DAY),
         EVENT_ATTACHMENTS},
    };
    for (const auto& row : rows) expect_refused(*row.roles, row.json, row.reason);
}

// An event the store lacks, written at a later generation: a new edit of that unknown revision is the store's
// conflict before any validator runs; a replicated write of it is the guard's refusal.
TEST_F(GuardTest, ALaterGenerationOfAnUnknownEventIsAConflictOrTheGuardsRefusal) {
    open_day();
    const std::string json = R"({"_id":"check-event:9","_rev":"2-abc","aggregateId":"c9"})";
    for (const auto* roles : {&TILL, &CLOUD}) {
        EXPECT_EQ(write(*roles, json).error, dorvikdb::DbErrorKind::Conflict);
        const auto replicated = write(*roles, json, false);
        EXPECT_EQ(replicated.error, dorvikdb::DbErrorKind::Forbidden);
        EXPECT_EQ(replicated.reason, std::string(EVENT_MUTATION));
    }
}

TEST_F(GuardTest, WritesThatAreNeverRefused) {
    open_day();
    expect_ok(TILL, check_json("check-event:1", "c1", "ticket_opened", R"({"checkNo":1})"));
    const std::string rev = rev_of("check-event:1");
    expect_ok(CLOUD, R"({"_id":"order:1","tenantId":"T2"})");
    expect_ok(CLOUD, R"({"_id":"report:1","db_name":"reports"})");
    expect_ok(TILL, R"({"_id":"report:2","db_name":"reports"})");
    expect_ok(LAN, R"({"_id":"order:3","tenantId":"T1","anything":[1,2]})");
    expect_ok(LAN, R"({"_id":"order:4","locationId":"T1","tenantId":"T2"})");
    // A cloud event is not held to the calendar, even for a day that does not exist.
    expect_ok(CLOUD, check_json("check-event:5", "c5", "ticket_opened", "{}", "business-day-event:nowhere"));
    // The same content again (only "_" members differ) is accepted for every writer.
    expect_ok(LAN,
              check_json("check-event:1", "c1", "ticket_opened", R"({"checkNo":1})")
                  .replace(1, 0, fmt::format(R"("_rev":"{}",)", rev)));
    auto local = run(as(LAN).put("_local/notes", J(R"({"db_name":"check_events","eventType":"x"})")));
    EXPECT_TRUE(local) << (local ? "" : local.error().message());
    // A non-event document may be deleted.
    const std::string order_rev = rev_of("order:3");
    expect_ok(LAN, fmt::format(R"({{"_id":"order:3","_rev":"{}","_deleted":true}})", order_rev));
    // A guard without a tenant accepts every tenant.
    auto [untenanted, guard] = register_guard(Database(adapter), std::nullopt);
    std::vector<Document> docs{*Document::from_json(J(R"({"_id":"order:9","tenantId":"ZZ"})"))};
    dorvikdb::BulkDocsOptions options;
    auto results = run(untenanted.with_user_ctx(UserCtx{"w", LAN}).bulk_docs(std::move(docs), options));
    ASSERT_TRUE(results);
    EXPECT_TRUE(results->front().ok);
}

TEST_F(GuardTest, SingleDocumentWriteFailsWithTheRefusal) {
    open_day();
    const auto put = run(as(TILL).put("business-day-event:o2", J(R"({"eventType":"business_day_opened"})")));
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error(), refuse(ALREADY_OPEN));
}

TEST_F(GuardTest, DayLifeOpenCloseAndWritesIntoTheClosedDay) {
    // Before any day: a dayless check event passes on a database where no day was ever closed.
    expect_ok(TILL, R"({"_id":"check-event:0","db_name":"check_events","aggregateId":"c0"})");
    open_day();
    expect_ok(TILL, check_json("check-event:1", "c1", "ticket_opened", R"({"checkNo":1})"));
    expect_ok(TILL,
              check_json("check-event:2", "c1", "ticket_closed", R"({"expectedTotal":0,"recordedPaymentTotal":0})"));
    // A dayless event of a check recorded in the open day takes the check's day.
    expect_ok(TILL, R"({"_id":"check-event:3","db_name":"check_events","aggregateId":"c1","eventType":"note"})");
    expect_ok(TILL, R"({"_id":"stock-event:1","db_name":"stock_events","businessDayId":"unknown-day"})");
    expect_ok(TILL, close_json("business-day-event:c1"));
    expect_refused(TILL, close_json("business-day-event:c2"), DAY_CLOSED);
    expect_refused(TILL, check_json("check-event:4", "c4", "ticket_opened", "{}"), DAY_CLOSED);
    expect_refused(TILL, R"({"_id":"check-event:5","db_name":"check_events","aggregateId":"c1"})", DAY_CLOSED);
    expect_refused(TILL, R"({"_id":"stock-event:2","db_name":"stock_events","businessDayId":"business-day-event:o1"})",
                   DAY_CLOSED);
    expect_refused(TILL, R"({"_id":"check-event:6","db_name":"check_events","aggregateId":"new"})", NOT_OPEN_DAY);
    open_day("business-day-event:o2", "2024-05-02T08:00:00Z");
    // A check recorded under the closed day cannot move into the new one.
    expect_refused(TILL, check_json("check-event:7", "c1", "note", "{}", "business-day-event:o2"), CHECK_MOVED);

    const auto local = run(adapter->get_local(CLOSED_DAYS_DOC));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->at("scanned"), true);
}

TEST_F(GuardTest, CloseListsFiveChecksAndCountsTheRest) {
    open_day();
    for (int i = 1; i <= 7; ++i) {
        expect_ok(TILL,
                  check_json(fmt::format("check-event:{}", i), fmt::format("c{}", i), "ticket_opened",
                             fmt::format(R"({{"checkNo":{}}})", i)));
    }
    expect_refused(TILL, close_json("business-day-event:c1"),
                   "Açık adisyon varken iş günü kapatılamaz: 7 açık adisyon var (#1, #2, #3, #4, #5 ve 2 hesap daha).");
    EXPECT_EQ(open_checks_text({"#1", "#2", "#3", "#4", "#5"}),
              "Açık adisyon varken iş günü kapatılamaz: 5 açık adisyon var (#1, #2, #3, #4, #5).");
    EXPECT_EQ(open_checks_text({"#1", "#2", "#3", "#4", "#5", "#6"}),
              "Açık adisyon varken iş günü kapatılamaz: 6 açık adisyon var (#1, #2, #3, #4, #5 ve 1 hesap daha).");
}

TEST_F(GuardTest, ReplicatedDeletionOnlyForClosedDays) {
    open_day();
    expect_ok(TILL, check_json("check-event:1", "c1", "ticket_opened", R"({"checkNo":1})"));
    const auto stub = [&](const std::string& id, int gen) {
        return fmt::format(R"({{"_id":"{}","_rev":"{}-ffff","_deleted":true,"db_name":"check_events",)"
                           R"("aggregateId":"c1","_revisions":{{"start":{},"ids":["ffff","{}"]}}}})",
                           id, gen, gen, rev_of(id).substr(rev_of(id).find('-') + 1));
    };
    auto r = write(CLOUD, stub("check-event:1", 2), false);
    EXPECT_EQ(r.reason, std::string(OPEN_DAY_DELETE));
    expect_ok(TILL,
              check_json("check-event:2", "c1", "ticket_closed", R"({"expectedTotal":0,"recordedPaymentTotal":0})"));
    expect_ok(TILL, close_json("business-day-event:c1"));
    r = write(CLOUD, stub("check-event:1", 2), false);
    EXPECT_TRUE(r.ok) << r.reason.value_or("");
    // A deletion of the closing event keeps the day closed.
    const std::string close_rev = rev_of("business-day-event:c1");
    r = write(CLOUD,
              fmt::format(R"({{"_id":"business-day-event:c1","_rev":"2-eeee","_deleted":true,)"
                          R"("db_name":"business_day_events","businessDayId":"{}",)"
                          R"("_revisions":{{"start":2,"ids":["eeee","{}"]}}}})",
                          DAY, close_rev.substr(close_rev.find('-') + 1)),
              false);
    EXPECT_TRUE(r.ok) << r.reason.value_or("");
    expect_refused(TILL, check_json("check-event:8", "c8", "ticket_opened", "{}"), DAY_CLOSED);
}

TEST_F(GuardTest, CachesFollowTheGuardsOwnWritesAndReset) {
    open_day();
    auto& guard = *registered.second;
    ASSERT_TRUE(run(read_view(guard)).ok);
    std::vector<Document> docs;
    for (int i = 0; i < 3; ++i) docs.push_back(*Document::from_json(J(fmt::format(R"({{"_id":"order:{}"}})", i))));
    docs.push_back(*Document::from_json(J(R"({"_id":"x","tenantId":"T9"})")));
    dorvikdb::BulkDocsOptions options;
    ASSERT_TRUE(run(as(LAN).bulk_docs(std::move(docs), options)));
    const auto info = run(adapter->info());
    ASSERT_TRUE(info);
    const auto after = run(read_view(guard));
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(after.update_seq, info->update_seq);
    EXPECT_EQ(after.open_day, std::string(DAY));
    guard.reset();
    ASSERT_TRUE(run(adapter->put_local(CLOSED_DAYS_DOC, J(R"({"days":["b",7,"a"],"scanned":true})"))));
    EXPECT_EQ(run(read_view(guard)).days, (DaySet{"a", "b"}));
    const auto rewritten = run(adapter->get_local(CLOSED_DAYS_DOC));
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(common::json::to_string(rewritten->at("days")), R"(["a","b"])");
}

// Counts the reads of the calendar (the closed-days document and the listing of business-day events) and can
// make the change feed fail.
class CountingCalendar final : public dorvikdb::testing::ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;

    int calendar_reads = 0;
    bool feed_fails = false;

    DbResult<boost::json::value> get_local(std::string_view name) override {
        if (name == CLOSED_DAYS_DOC) ++calendar_reads;
        return inner->get_local(name);
    }
    DbResult<dorvikdb::AllDocsResponse> all_docs(dorvikdb::AllDocsOptions options) override {
        if (options.start_key && options.start_key->starts_with(BUSINESS_DAY_EVENT_PREFIX)) ++calendar_reads;
        return inner->all_docs(std::move(options));
    }
    DbResult<dorvikdb::ChangesResponse> changes(dorvikdb::ChangesQuery query) override {
        if (feed_fails) return failed_feed();
        return inner->changes(std::move(query));
    }

private:
    static DbResult<dorvikdb::ChangesResponse> failed_feed() {
        co_return std::unexpected(dorvikdb::DbError::database("feed unreadable"));
    }
};

struct CalendarView {
    dorvikdb::Seq update_seq;
    std::optional<std::string> open_day;
    DaySet days;
    DayRanges ranges;
    friend bool operator==(const CalendarView&, const CalendarView&) = default;
};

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
        for (const auto& json : day_events) batch.push_back(*Document::from_json(J(json)));
        batch.push_back(*Document::from_json(J(R"({"_id":"counter:z","_rev":")" + std::to_string(other) + R"(-aa"})")));
        ASSERT_TRUE(run(store->bulk_docs(std::move(batch), dorvikdb::BulkDocsOptions{.new_edits = false})));
    };
    const auto opened = [](std::string_view id, std::string_view at) {
        return fmt::format(R"({{"_id":"{}","_rev":"1-0a","eventType":"business_day_opened","occurredAt":"{}",)"
                           R"("db_name":"business_day_events"}})",
                           id, at);
    };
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
    EXPECT_GT(after_first, 0);

    for (int round = 0; round < 3; ++round) {
        others();
        EXPECT_TRUE(guarded(DAY, "c2").ok);
    }
    EXPECT_EQ(counted->calendar_reads, after_first);
    const auto kept = calendar_view(*guard);
    ASSERT_TRUE(kept);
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
    EXPECT_EQ(calendar_view(*guard)->days, (DaySet{std::string(DAY), "business-day-event:o2"}));

    // A feed that cannot be read reloads (a stock event: the check-day index reads the feed too).
    others();
    counted->feed_fails = true;
    const int before_failure = counted->calendar_reads;
    const auto refused =
        write(R"({"_id":"stock-event:1","db_name":"stock_events","businessDayId":")" + std::string(DAY) + R"("})");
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
    const auto order = [&] { return write(fmt::format(R"({{"_id":"order:{}","total":40}})", ++orders)).ok; };
    const auto check_event = [&](std::string_view id, std::string_view check) {
        return write(fmt::format(R"({{"_id":"{}","aggregateId":"{}","businessDayId":"{}","db_name":"check_events",)"
                                 R"("eventType":"ticket_opened"}})",
                                 id, check, DAY));
    };
    const auto store_seq = [&] { return run(store->info())->update_seq; };
    const auto index_seq = [&] {
        return run([&]() -> boost::asio::awaitable<dorvikdb::Seq> {
            auto view = co_await guard.lock_check_index();
            co_return view ? view->index->update_seq() : dorvikdb::Seq();
        }());
    };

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
    const int stamps = counted->stamps;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(order());
    EXPECT_EQ(counted->stamps, stamps);

    const auto refused = check_event("check-event:2", "c2");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.reason, std::string(DAY_CLOSED));
    // Caught up, they follow the guard's writes again.
    ASSERT_TRUE(order());
    EXPECT_GT(counted->stamps, stamps);
    EXPECT_EQ(calendar_view(guard)->update_seq, store_seq());
    EXPECT_EQ(index_seq(), store_seq());
}

TEST(ClosedDaysWrite, OnlyAnAdministrator) {
    EXPECT_FALSE(check_closed_days_write("_local/pos-guard-closed-days", UserCtx{"u", LAN}));
    EXPECT_TRUE(check_closed_days_write("_local/pos-guard-closed-days", UserCtx::admin()));
    EXPECT_TRUE(check_closed_days_write("_local/other", UserCtx{"u", LAN}));
    // Every local document of the guard, not only the cache.
    EXPECT_FALSE(check_closed_days_write("_local/pos-guard-day-lock", UserCtx{"u", LAN}));
}

TEST(ClosedDaysWrite, RefusedOnEveryWritePathOfTheHandle) {
    auto store = dorvikdb::testing::memory_adapter();
    const Database db = Database(store).with_validator(std::make_shared<PosGuard>(store, std::nullopt));
    const Database lan = db.with_user_ctx(UserCtx{"u", LAN});
    Document cache;
    cache.id = "_local/pos-guard-closed-days";
    cache.body = J(R"({"days":[]})");
    for (bool new_edits : {true, false}) {
        auto results = run(lan.bulk_docs({cache}, dorvikdb::BulkDocsOptions{.new_edits = new_edits}));
        ASSERT_TRUE(results) << results.error().message();
        ASSERT_EQ(results->size(), 1u);
        EXPECT_EQ((*results)[0].error, dorvikdb::DbErrorKind::Forbidden) << new_edits;
    }
    EXPECT_FALSE(lan.check_local_write("_local/pos-guard-closed-days"));
    EXPECT_TRUE(lan.check_local_write("_local/checkpoint"));
    EXPECT_FALSE(run(store->get_local(CLOSED_DAYS_DOC)));
    auto written = run(db.bulk_docs({cache}, dorvikdb::BulkDocsOptions{}));
    ASSERT_TRUE(written);
    EXPECT_TRUE((*written)[0].ok);
}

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

// A reader that keeps what it read of the closed-days document trusts the count of its writes: each way it is
// written (the guard's own write, a day recorded, an administrator's write let through) must move the count, and
// what the guard refuses or another local document must not be taken for it.
TEST(ClosedDaysWrites, EveryWayTheDocumentIsWrittenMovesTheCount) {
    const auto adapter = dorvikdb::testing::memory_adapter();
    const UserCtx admin{"admin", {std::string(ROLE_ADMIN)}};
    const UserCtx writer{"writer", {std::string(ROLE_LAN)}};
    const std::string closed_days_id = "_local/" + std::string(CLOSED_DAYS_DOC);
    const auto moved_by = [](const std::function<void()>& write) {
        const uint64_t before = closed_days_writes();
        write();
        return closed_days_writes() != before;
    };
    EXPECT_TRUE(moved_by([&] { ASSERT_TRUE(run(put_closed_days(*adapter, closed_days_json({"a"}, {})))); }));
    EXPECT_TRUE(moved_by([&] {
        BusinessDayCacheEntry entry;
        entry.days = {"a"};
        ASSERT_TRUE(run(entry.record_closed_day(*adapter, "b")));
    }));
    EXPECT_TRUE(moved_by([&] { ASSERT_TRUE(check_closed_days_write(closed_days_id, admin)); }));
    EXPECT_FALSE(moved_by([&] { EXPECT_FALSE(check_closed_days_write(closed_days_id, writer)); }));
    EXPECT_FALSE(moved_by([&] { ASSERT_TRUE(check_closed_days_write("_local/pos-guard-check-days", admin)); }));
    const auto kept = run(adapter->get_local(CLOSED_DAYS_DOC));
    ASSERT_TRUE(kept);
    EXPECT_EQ(common::json::to_string(kept->at("days")), R"(["a","b"])");
}

}  // namespace
}  // namespace pos_guard
