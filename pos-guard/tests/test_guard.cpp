// Every refusal and every write the guard must let through, the business-day calendar over a day's life, the
// caches following the guard's own writes, and who may write the closed-days document.
#include "guard_fixture.hpp"

namespace pos_guard {
namespace {

using namespace guard_testing;

// Sends writes through a guarded database under different roles and compares each result with the
// refusal text expected, or with success. Most tests open a day first, because what the guard
// accepts depends on the calendar and on the checks already recorded. Each accepted write changes
// that state for the lines after it, so the order inside a test matters. Some tests also look past
// the guard, reading the adapter's local documents to see what was really kept. The tests of the
// closed-days document at the end set up their own stores.
TEST_F(GuardTest, EveryRefusalWithItsText) {
    // The rows below need this state: one open day for the second opening to collide with, and one
    // open check, #1, to hold back the close.
    open_day();
    expect_ok(TILL, check_json("check-event:1", "c1", "ticket_opened", R"({"checkNo":1})"));
    // Rows that edit or delete check-event:1 give its current revision. With a stale one the store
    // would answer with a conflict before the guard saw the write.
    const std::string rev = rev_of("check-event:1");

    struct Row {
        const std::vector<std::string>* roles;
        std::string json;
        std::string_view reason;
    };
    // Every row is refused, so none disturbs the state the next one relies on. In the second row
    // an empty locationId does not count and the tenantId is judged instead. Check c1 is already
    // recorded in the open day, yet naming an unknown day is answered with NOT_OPEN_DAY, not
    // CHECK_MOVED.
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
    // Generation 2 claims an earlier revision that the store has never seen.
    const std::string json = R"({"_id":"check-event:9","_rev":"2-abc","aggregateId":"c9"})";
    for (const auto* roles : {&TILL, &CLOUD}) {
        EXPECT_EQ(write(*roles, json).error, dorvikdb::DbErrorKind::Conflict);
        // The last argument turns new edits off, so the revision is taken as given and the write
        // reaches the guard, which sees a changed event.
        const auto replicated = write(*roles, json, false);
        EXPECT_EQ(replicated.error, dorvikdb::DbErrorKind::Forbidden);
        EXPECT_EQ(replicated.reason, std::string(EVENT_MUTATION));
    }
}

TEST_F(GuardTest, WritesThatAreNeverRefused) {
    open_day();
    expect_ok(TILL, check_json("check-event:1", "c1", "ticket_opened", R"({"checkNo":1})"));
    const std::string rev = rev_of("check-event:1");
    // The same foreign tenant and the same db_name are refused to LAN in the table above; neither
    // rule binds the cloud, and the db_name one does not bind the till either.
    expect_ok(CLOUD, R"({"_id":"order:1","tenantId":"T2"})");
    expect_ok(CLOUD, R"({"_id":"report:1","db_name":"reports"})");
    expect_ok(TILL, R"({"_id":"report:2","db_name":"reports"})");
    expect_ok(LAN, R"({"_id":"order:3","tenantId":"T1","anything":[1,2]})");
    // A filled locationId is judged before tenantId, so T1 here outweighs the foreign T2.
    expect_ok(LAN, R"({"_id":"order:4","locationId":"T1","tenantId":"T2"})");
    // A cloud event is not held to the calendar, even for a day that does not exist.
    expect_ok(CLOUD, check_json("check-event:5", "c5", "ticket_opened", "{}", "business-day-event:nowhere"));
    // The same content again (only "_" members differ) is accepted for every writer.
    expect_ok(LAN,
              check_json("check-event:1", "c1", "ticket_opened", R"({"checkNo":1})")
                  .replace(1, 0, fmt::format(R"("_rev":"{}",)", rev)));
    // A local document is not judged as an event, even when its members look like one.
    auto local = run(as(LAN).put("_local/notes", J(R"({"db_name":"check_events","eventType":"x"})")));
    EXPECT_TRUE(local) << (local ? "" : local.error().message());
    // A non-event document may be deleted.
    const std::string order_rev = rev_of("order:3");
    expect_ok(LAN, fmt::format(R"({{"_id":"order:3","_rev":"{}","_deleted":true}})", order_rev));
    // A guard without a tenant accepts every tenant.
    auto [untenanted, guard] = register_guard(Database(adapter), std::nullopt);
    // With a tenant set, LAN is refused a foreign tenantId like this one; the second guard sits on
    // the same adapter but was registered without a tenant.
    std::vector<Document> docs{*Document::from_json(J(R"({"_id":"order:9","tenantId":"ZZ"})"))};
    dorvikdb::BulkDocsOptions options;
    auto results = run(untenanted.with_user_ctx(UserCtx{"w", LAN}).bulk_docs(std::move(docs), options));
    ASSERT_TRUE(results);
    EXPECT_TRUE(results->front().ok);
}

TEST_F(GuardTest, SingleDocumentWriteFailsWithTheRefusal) {
    open_day();
    // A bulk write reports a refusal inside the document's own result. A single put has no such
    // row, so the refusal must come back as the call's error, with the same text.
    const auto put = run(as(TILL).put("business-day-event:o2", J(R"({"eventType":"business_day_opened"})")));
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error(), refuse(ALREADY_OPEN));
}

TEST_F(GuardTest, DayLifeOpenCloseAndWritesIntoTheClosedDay) {
    // Before any day: a dayless check event passes on a database where no day was ever closed.
    expect_ok(TILL, R"({"_id":"check-event:0","db_name":"check_events","aggregateId":"c0"})");
    open_day();
    expect_ok(TILL, check_json("check-event:1", "c1", "ticket_opened", R"({"checkNo":1})"));
    // The check has no lines, so zero totals make a valid close. Without it the day could not be
    // closed further down.
    expect_ok(TILL,
              check_json("check-event:2", "c1", "ticket_closed", R"({"expectedTotal":0,"recordedPaymentTotal":0})"));
    // A dayless event of a check recorded in the open day takes the check's day.
    expect_ok(TILL, R"({"_id":"check-event:3","db_name":"check_events","aggregateId":"c1","eventType":"note"})");
    // A stock event may name a day the guard does not know, whereas a check event that does so is
    // refused. What stops a stock event is a day that has been closed, as shown below.
    expect_ok(TILL, R"({"_id":"stock-event:1","db_name":"stock_events","businessDayId":"unknown-day"})");
    expect_ok(TILL, close_json("business-day-event:c1"));
    // Closing the same day again is answered as a closed day, not as a day that is not open.
    expect_refused(TILL, close_json("business-day-event:c2"), DAY_CLOSED);
    expect_refused(TILL, check_json("check-event:4", "c4", "ticket_opened", "{}"), DAY_CLOSED);
    // The event names no day, but its check c1 does belong to one, and that day is now closed.
    expect_refused(TILL, R"({"_id":"check-event:5","db_name":"check_events","aggregateId":"c1"})", DAY_CLOSED);
    expect_refused(TILL, R"({"_id":"stock-event:2","db_name":"stock_events","businessDayId":"business-day-event:o1"})",
                   DAY_CLOSED);
    // The same kind of event passed at the top of this test. Now a day has been closed and none is
    // open, so a check without any day is refused.
    expect_refused(TILL, R"({"_id":"check-event:6","db_name":"check_events","aggregateId":"new"})", NOT_OPEN_DAY);
    open_day("business-day-event:o2", "2024-05-02T08:00:00Z");
    // A check recorded under the closed day cannot move into the new one.
    expect_refused(TILL, check_json("check-event:7", "c1", "note", "{}", "business-day-event:o2"), CHECK_MOVED);

    const auto local = run(adapter->get_local(CLOSED_DAYS_DOC));
    ASSERT_TRUE(local);
    // The flag shows that the guard has stored its list of closed days on the way here.
    EXPECT_EQ(local->at("scanned"), true);
}

TEST_F(GuardTest, CloseListsFiveChecksAndCountsTheRest) {
    open_day();
    // Seven open checks, so the refusal names the first five and counts 7 - 5 = 2 more.
    for (int i = 1; i <= 7; ++i) {
        expect_ok(TILL,
                  check_json(fmt::format("check-event:{}", i), fmt::format("c{}", i), "ticket_opened",
                             fmt::format(R"({{"checkNo":{}}})", i)));
    }
    expect_refused(TILL, close_json("business-day-event:c1"),
                   "Açık adisyon varken iş günü kapatılamaz: 7 açık adisyon var (#1, #2, #3, #4, #5 ve 2 hesap daha).");
    // With exactly five, all are named and the ending about further checks is left out; it starts
    // at the sixth.
    EXPECT_EQ(open_checks_text({"#1", "#2", "#3", "#4", "#5"}),
              "Açık adisyon varken iş günü kapatılamaz: 5 açık adisyon var (#1, #2, #3, #4, #5).");
    EXPECT_EQ(open_checks_text({"#1", "#2", "#3", "#4", "#5", "#6"}),
              "Açık adisyon varken iş günü kapatılamaz: 6 açık adisyon var (#1, #2, #3, #4, #5 ve 1 hesap daha).");
}

TEST_F(GuardTest, ReplicatedDeletionOnlyForClosedDays) {
    open_day();
    expect_ok(TILL, check_json("check-event:1", "c1", "ticket_opened", R"({"checkNo":1})"));
    // Builds a deletion that continues the stored history: ids runs from the newest back, so
    // "ffff" comes first and then the hash of the current revision, cut from behind its "-".
    // Called with generation 2, it makes the stored first revision the parent.
    const auto stub = [&](const std::string& id, int gen) {
        return fmt::format(R"({{"_id":"{}","_rev":"{}-ffff","_deleted":true,"db_name":"check_events",)"
                           R"("aggregateId":"c1","_revisions":{{"start":{},"ids":["ffff","{}"]}}}})",
                           id, gen, gen, rev_of(id).substr(rev_of(id).find('-') + 1));
    };
    // Sent as a replicated write, while the day is still open.
    auto r = write(CLOUD, stub("check-event:1", 2), false);
    EXPECT_EQ(r.reason, std::string(OPEN_DAY_DELETE));
    // The check must be closed first, or closing the day would be refused for an open check.
    expect_ok(TILL,
              check_json("check-event:2", "c1", "ticket_closed", R"({"expectedTotal":0,"recordedPaymentTotal":0})"));
    expect_ok(TILL, close_json("business-day-event:c1"));
    // The very same deletion now passes; the closing of the day is all that changed.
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
    // Shows that the closed day is remembered apart from its closing event, which has just been
    // deleted.
    expect_refused(TILL, check_json("check-event:8", "c8", "ticket_opened", "{}"), DAY_CLOSED);
}

TEST_F(GuardTest, CachesFollowTheGuardsOwnWritesAndReset) {
    open_day();
    auto& guard = *registered.second;
    // Reading the view first fills the caches, so the batch below has something to bring forward.
    ASSERT_TRUE(run(read_view(guard)).ok);
    std::vector<Document> docs;
    for (int i = 0; i < 3; ++i) docs.push_back(*Document::from_json(J(fmt::format(R"({{"_id":"order:{}"}})", i))));
    // This one is refused for its tenant, so the batch holds four documents but writes three. A
    // cache that counted all four would not arrive at the store's sequence.
    docs.push_back(*Document::from_json(J(R"({"_id":"x","tenantId":"T9"})")));
    dorvikdb::BulkDocsOptions options;
    ASSERT_TRUE(run(as(LAN).bulk_docs(std::move(docs), options)));
    const auto info = run(adapter->info());
    ASSERT_TRUE(info);
    const auto after = run(read_view(guard));
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(after.update_seq, info->update_seq);
    EXPECT_EQ(after.open_day, std::string(DAY));
    // Forgets what is held in memory. The next line writes to the adapter directly, past the
    // guard, which would otherwise have no reason to read the document again.
    guard.reset();
    ASSERT_TRUE(run(adapter->put_local(CLOSED_DAYS_DOC, J(R"({"days":["b",7,"a"],"scanned":true})"))));
    // The 7 is not a text and is dropped, and the guard then writes the document back in order and
    // without it.
    EXPECT_EQ(run(read_view(guard)).days, (DaySet{"a", "b"}));
    const auto rewritten = run(adapter->get_local(CLOSED_DAYS_DOC));
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(common::json::to_string(rewritten->at("days")), R"(["a","b"])");
}

TEST(ClosedDaysWrite, OnlyAnAdministrator) {
    // The rule looks at the document's id and the writer's role; the same id passes for an
    // administrator, and another local id passes for LAN.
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
    // Local documents inside a bulk write must meet the same rule whether the batch is a new edit
    // or a replicated one.
    for (bool new_edits : {true, false}) {
        auto results = run(lan.bulk_docs({cache}, dorvikdb::BulkDocsOptions{.new_edits = new_edits}));
        // The call as a whole succeeds; the refusal stands in the single document's own result.
        ASSERT_TRUE(results) << results.error().message();
        ASSERT_EQ(results->size(), 1u);
        EXPECT_EQ((*results)[0].error, dorvikdb::DbErrorKind::Forbidden) << new_edits;
    }
    // The same question asked directly, without a bulk write. An ordinary local document still
    // passes.
    EXPECT_FALSE(lan.check_local_write("_local/pos-guard-closed-days"));
    EXPECT_TRUE(lan.check_local_write("_local/checkpoint"));
    // Nothing reached the store through any of the refused attempts.
    EXPECT_FALSE(run(store->get_local(CLOSED_DAYS_DOC)));
    // This handle was given no user, and its write goes through.
    auto written = run(db.bulk_docs({cache}, dorvikdb::BulkDocsOptions{}));
    ASSERT_TRUE(written);
    EXPECT_TRUE((*written)[0].ok);
}

// A reader that keeps what it read of the closed-days document trusts the count of its writes: each way it is
// written (the guard's own write, a day recorded, an administrator's write let through) must move the count, and
// what the guard refuses or another local document must not be taken for it.
TEST(ClosedDaysWrites, EveryWayTheDocumentIsWrittenMovesTheCount) {
    const auto adapter = dorvikdb::testing::memory_adapter();
    const UserCtx admin{"admin", {std::string(ROLE_ADMIN)}};
    const UserCtx writer{"writer", {std::string(ROLE_LAN)}};
    const std::string closed_days_id = "_local/" + std::string(CLOSED_DAYS_DOC);
    // Compares the count before and after instead of expecting a number, because
    // closed_days_writes takes no store and other tests may have moved it already. A failed ASSERT
    // inside one of the passed functions leaves only that function, so moved_by still returns its
    // answer.
    const auto moved_by = [](const std::function<void()>& write) {
        const uint64_t before = closed_days_writes();
        write();
        return closed_days_writes() != before;
    };
    EXPECT_TRUE(moved_by([&] { ASSERT_TRUE(run(put_closed_days(*adapter, closed_days_json({"a"}, {})))); }));
    EXPECT_TRUE(moved_by([&] {
        BusinessDayCacheEntry entry;
        // The entry already knows "a", so recording "b" must store both days and not replace the
        // list.
        entry.days = {"a"};
        ASSERT_TRUE(run(entry.record_closed_day(*adapter, "b")));
    }));
    // Nothing is written here. The permission alone moves the count, so a reader may read once too
    // often but does not miss the write that follows.
    EXPECT_TRUE(moved_by([&] { ASSERT_TRUE(check_closed_days_write(closed_days_id, admin)); }));
    EXPECT_FALSE(moved_by([&] { EXPECT_FALSE(check_closed_days_write(closed_days_id, writer)); }));
    // Another local document of the guard is let through for the administrator too, but it is not
    // the closed-days list, so the count stays.
    EXPECT_FALSE(moved_by([&] { ASSERT_TRUE(check_closed_days_write("_local/pos-guard-check-days", admin)); }));
    const auto kept = run(adapter->get_local(CLOSED_DAYS_DOC));
    ASSERT_TRUE(kept);
    // The two days come from the two real writes above; the calls that only asked for permission
    // left the document as it was.
    EXPECT_EQ(common::json::to_string(kept->at("days")), R"(["a","b"])");
}

}  // namespace
}  // namespace pos_guard
