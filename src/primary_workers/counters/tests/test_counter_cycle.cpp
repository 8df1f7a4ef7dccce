// The report cycle on alldata: each report and stock document takes in the open day's contribution exactly once,
// whatever it held before, and only documents whose contribution changed are read or written.
#include "counters_bed.hpp"

#include "primary_workers/counters/local_time_private.hpp"
#include "primary_workers/counters/week_delta_private.hpp"

#include <boost/json/serialize.hpp>

namespace tezgaro::primary_workers::counters {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::parse;
using boost::json::value;
using testing::CountersBed;
using testing::DAY;
using testing::MAY;
using testing::slots;
using testing::WEDNESDAY;
using tezgaro::testing::AdapterOp;

// A report document as an earlier day left it: totals, and the `open_day` given.
std::string stored_report(std::string_view id, std::string_view type, std::string_view key, int64_t count,
                          int64_t amount, const value& open_day) {
    // The same amount and count go into the totals, the Wednesday slot and the May slot, so the
    // document is consistent in itself and a pass must move all three by the same difference.
    object doc{{"_id", id},
               {"db_name", "reports"},
               {"type", type},
               {"connection_id", key},
               {"description", key},
               {"count", count},
               {"amountKurus", amount},
               {"profit_kurus", 0},
               {"weekly_kurus", slots(7, WEDNESDAY, amount)},
               {"weekly_count", slots(7, WEDNESDAY, count)},
               {"monthly_kurus", slots(12, MAY, amount)},
               {"monthly_count", slots(12, MAY, count)},
               {"tenantId", "T1"}};
    // A null `open_day` leaves the member out instead of storing a null, which gives a report that
    // has never taken in an open day.
    if (!open_day.is_null()) doc["open_day"] = open_day;
    return boost::json::serialize(doc);
}

// The `open_day` of a day with `count` items of `amount` in all, on the test events' weekday and month.
object open_day_of(std::string_view day, int64_t count, int64_t amount) {
    // Tests compare this object as a whole with the stored one, so a member missing from
    // `open_day`, or one too many, fails them; the order of the members does not matter.
    return object{{"business_day_id", day},
                  {"count", count},
                  {"amountKurus", amount},
                  {"weekly_kurus", slots(7, WEDNESDAY, amount)},
                  {"weekly_count", slots(7, WEDNESDAY, count)},
                  {"monthly_kurus", slots(12, MAY, amount)},
                  {"monthly_count", slots(12, MAY, count)}};
}

// The report's totals, its weekday slot of the test events and its `open_day`.
void expect_report(CountersBed& s, std::string_view id, int64_t count, int64_t amount, const object& open_day) {
    // The trace names the document in each failure, as callers run this helper over several ids.
    // The ASSERT below leaves only this helper, so the calling test goes on with its next id.
    SCOPED_TRACE(id);
    const auto doc = s.doc(id);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->at("count"), count);
    EXPECT_EQ(doc->at("amountKurus"), amount);
    // The slot is compared with the full amount, so the helper fits only reports whose whole total
    // fell on the test events' weekday.
    EXPECT_EQ(doc->at("weekly_kurus"), slots(7, WEDNESDAY, amount));
    EXPECT_EQ(doc->at("open_day"), open_day);
}

// A report already holds part of the open day. The pass has to take off what `open_day` says is
// contained and put the day's present contribution in its place, in the totals and in all four
// slot arrays.
TEST(CounterCycle, TheDayIsSwappedInNotAddedAgain) {
    CountersBed s;
    // Of the stored 130 items and 900 kuruş, 10 items and 400 belong to the open day, so 120 and
    // 500 come from earlier days.
    s.bed.write(stored_report("report:Store:Nakit", "Store", "Nakit", 130, 900, open_day_of(DAY, 10, 400)));
    // Twelve payments of 40 make the day's contribution 12 items and 480 in all.
    for (int i = 0; i < 12; ++i) s.payment("check-1", "cash", 40);

    EXPECT_EQ(s.cycle(), 1u);
    const auto doc = s.doc("report:Store:Nakit");
    ASSERT_TRUE(doc);
    // 130 - 10 + 12 = 132, and the amount below is 900 - 400 + 480 = 980. Adding the day on top of
    // what was stored would give 142 and 1380.
    EXPECT_EQ(doc->at("count"), 132);
    EXPECT_EQ(doc->at("amountKurus"), 980);
    EXPECT_EQ(doc->at("weekly_kurus"), slots(7, WEDNESDAY, 980));
    EXPECT_EQ(doc->at("weekly_count"), slots(7, WEDNESDAY, 132));
    EXPECT_EQ(doc->at("monthly_kurus"), slots(12, MAY, 980));
    EXPECT_EQ(doc->at("monthly_count"), slots(12, MAY, 132));
    // The new contribution is stored with the totals it is contained in, so that a later pass
    // knows exactly what to take off.
    EXPECT_EQ(doc->at("open_day"), open_day_of(DAY, 12, 480));
    EXPECT_EQ(doc->at("updatedAt"), "2024-05-01T08:00:00.000Z");
    EXPECT_EQ(doc->at("description"), "Nakit");  // members the pass does not name stay
    EXPECT_FALSE(s.worker->retry_pending);
}

// When the day changes, the old `open_day` must not be taken off: its contribution has become part
// of the lasting totals, and the new day starts from nothing contained.
TEST(CounterCycle, ANewDayKeepsTheOldDaysTotalsAndAddsItsOwnOnTop) {
    CountersBed s;
    s.closed_check("check-1", "masa-1", 500);
    s.cycle();
    s.close_day();
    // No day: the caches go with the old one.
    s.worker->retry_pending = true;
    // The flag was set by hand above to show that a pass without an open day clears it, since
    // there is nothing left to retry.
    EXPECT_EQ(s.cycle(), 0u);
    EXPECT_FALSE(s.worker->current_business_day);
    EXPECT_TRUE(s.worker->report_cache.empty());
    EXPECT_TRUE(s.worker->consumption_cache.empty());
    EXPECT_FALSE(s.worker->retry_pending);
    const std::string next_day = "business-day-event:day-0002";
    s.open_next_day(next_day);
    s.closed_check("check-2", "masa-1", 300, next_day);

    EXPECT_EQ(s.cycle(), 4u);  // Store, Product, User and Table
    EXPECT_EQ(s.worker->current_business_day, next_day);
    EXPECT_EQ(s.worker->report_cache.size(), 4u);
    // Each cached contribution carries its day; one left over from the old day could be mistaken
    // for what the documents contain of the new one.
    for (const auto& [key, cached] : s.worker->report_cache) EXPECT_EQ(cached.business_day_id, next_day);
    // The totals hold both days, 500 + 300 = 800 in 2 items, while `open_day` holds only the new
    // day's single item of 300.
    for (const auto* id : {"report:Store:Nakit", "report:Table:masa-1", "report:Product:p-ayran"})
        expect_report(s, id, 2, 800, open_day_of(next_day, 1, 300));
}

// The bed holds no report at the start, so each key needs its document made before the
// contribution can be put in, and one pass has to do both.
TEST(CounterCycle, AKeyMetForTheFirstTimeIsCreatedAndCountedInOnePass) {
    CountersBed s;
    s.bed.write(R"({"_id":"masa-7","db_name":"tables","name":"Bahçe 7","tenantId":"T1"})");
    s.closed_check("check-1", "masa-7", 1250);
    s.payment("check-2", "gift", 300);

    // The closed check gives Store Nakit, Product, User and Table, and the gift payment adds Store
    // İkram.
    EXPECT_EQ(s.cycle(), 5u);
    // The key is percent-encoded in the document id, where İ is the UTF-8 bytes C4 B0, while
    // `connection_id` keeps the plain text.
    const auto gift = s.doc("report:Store:%C4%B0kram");
    ASSERT_TRUE(gift);
    // The second revision shows the two steps: the first write makes the document and the second
    // puts the contribution in.
    EXPECT_TRUE(gift->at("_rev").as_string().starts_with("2-")) << gift->at("_rev");
    // Months count from zero, so 4 is May. Only the members listed here are compared; the revision
    // and `open_day` have their own checks.
    const object made{{"db_name", "reports"},
                      {"type", "Store"},
                      {"connection_id", "İkram"},
                      {"description", "İkram"},
                      {"count", 1},
                      {"amountKurus", 300},
                      {"profit_kurus", 0},
                      {"month", 4},
                      {"year", 2024},
                      {"timestamp", tezgaro::testing::TEST_WALL_START_MS},
                      {"weekly_reset_at", "2024-04-28T21:00:00.000Z"},  // Monday 00:00 in Istanbul
                      {"schemaVersion", 1},
                      {"createdAt", "2024-05-01T08:00:00.000Z"},
                      {"updatedAt", "2024-05-01T08:00:00.000Z"},
                      {"deviceId", "primary-native"},
                      {"tenantId", "T1"}};
    for (const auto& [name, expected] : made) EXPECT_EQ(gift->at(name), expected) << name;
    EXPECT_EQ(gift->at("open_day"), open_day_of(DAY, 1, 300));

    // A table's report is described by the table's name, every other by the contribution's own.
    EXPECT_EQ(s.doc("report:Table:masa-7")->at("description"), "Bahçe 7");
    EXPECT_EQ(s.doc("report:Product:p-ayran")->at("description"), "Ürün p-ayran");
    EXPECT_EQ(s.doc("report:User:garson-1")->at("description"), "garson-1");
}

// Two different savings are tested: the worker's caches spare both reads and writes while it
// lives, and the stored `open_day` spares the writes after a restart, when the caches are gone.
TEST(CounterCycle, ASecondPassWithNoNewEventsWritesNothingAndARestartOnlyReadsEachDocumentOnce) {
    CountersBed s;
    s.bed.write(R"({"_id":"recipe-1","db_name":"recipes","product_id":"p-ayran",)"
                R"("recipe":[{"stock_id":"stock-yogurt","amount":0.25}],"tenantId":"T1"})");
    s.bed.write(R"({"_id":"stock-yogurt","db_name":"stocks","left_total":20,"tenantId":"T1"})");
    s.closed_check("check-1", "masa-1", 500);
    s.closed_check("check-2", "masa-2", 700);
    EXPECT_EQ(s.cycle(), 6u);  // Store, Product, User, two tables and the stock

    // The calls made so far are noted, so that the checks below measure only what the later passes
    // add.
    const auto writes = s.bed.adapter->calls(AdapterOp::bulk_docs);
    const auto reads = s.bed.adapter->calls(AdapterOp::get);
    EXPECT_EQ(s.cycle(), 0u);
    EXPECT_EQ(s.bed.adapter->calls(AdapterOp::bulk_docs), writes);
    EXPECT_EQ(s.bed.adapter->calls(AdapterOp::get), reads);

    // The new worker cannot know what the documents contain, so it reads each one, finds the day's
    // contribution already in it and writes nothing. The pass after that is served from the
    // refilled cache.
    s.restart();
    EXPECT_EQ(s.cycle(), 0u);
    EXPECT_EQ(s.bed.adapter->calls(AdapterOp::bulk_docs), writes);
    EXPECT_EQ(s.bed.adapter->calls(AdapterOp::get) - reads, 6u);  // the reports and the stock, once each
    EXPECT_EQ(s.cycle(), 0u);
    EXPECT_EQ(s.bed.adapter->calls(AdapterOp::get) - reads, 6u);
    // Two units at 0.25 each come off once, 20 - 0.5 = 19.5, however many passes and restarts
    // followed.
    EXPECT_EQ(s.doc("stock-yogurt")->at("left_total"), 19.5);
    EXPECT_FALSE(s.worker->retry_pending);
}

// Each stored array is damaged in another way. The pass must bring it to its full length and keep
// the entries it can use, as a slot has no other source to be restored from here.
TEST(CounterCycle, SlotArraysOfTheWrongLengthOrKindAreWrittenBackWhole) {
    CountersBed s;
    s.bed.write(R"({"_id":"report:Store:Nakit","db_name":"reports","type":"Store","connection_id":"Nakit",)"
                R"("count":5,"amountKurus":50,"weekly_kurus":[1,2,3,4,5],"weekly_count":"none",)"
                R"("monthly_kurus":[1,1,1,1,1,1,1,1,1,1,1,1,9,9],"monthly_count":[1.5,-2,"3"],"tenantId":"T1"})");
    // The report has no `open_day`, so the whole contribution of 1 item and 100 is added: 5 + 1 =
    // 6 and 50 + 100 = 150.
    s.payment("check-1", "cash", 100);
    EXPECT_EQ(s.cycle(), 1u);
    const auto doc = s.doc("report:Store:Nakit");
    EXPECT_EQ(doc->at("count"), 6);
    EXPECT_EQ(doc->at("amountKurus"), 150);
    // Five entries are padded with zeros to seven, and Wednesday, at index 3, becomes 4 + 100 =
    // 104.
    EXPECT_EQ(doc->at("weekly_kurus"), parse("[1,2,3,104,5,0,0]"));
    // A string in place of the array counts as seven zeros before the item is added.
    EXPECT_EQ(doc->at("weekly_count"), parse("[0,0,0,1,0,0,0]"));
    // Fourteen entries are cut to twelve, and May, at index 4, becomes 1 + 100 = 101.
    EXPECT_EQ(doc->at("monthly_kurus"), parse("[1,1,1,1,101,1,1,1,1,1,1,1]"));
    // Entries are judged one by one: 1.5 and the string "3" become 0, while the integer -2 stays
    // although it is negative.
    EXPECT_EQ(doc->at("monthly_count"), parse("[0,-2,0,0,1,0,0,0,0,0,0,0]"));
}

// Taking off a contribution that is not surely contained would lose money from the totals, so an
// `open_day` has to name the current day and be readable in full, or nothing is taken off.
TEST(CounterCycle, AnOpenDayOfAnotherDayOrUnreadableCountsAsNothingContained) {
    struct Case {
        const char* name;
        value open_day;
    };
    // The count is a whole number in value but stored as a double, and that alone makes the entire
    // `open_day` unreadable.
    object float_count = open_day_of(DAY, 3, 30);
    float_count["count"] = 3.0;
    object no_array = open_day_of(DAY, 3, 30);
    no_array.erase("monthly_count");
    object nameless = open_day_of(DAY, 3, 30);
    nameless.erase("business_day_id");
    const Case cases[] = {
        {"another day", open_day_of("business-day-event:day-0000", 3, 30)},
        {"count 3.0", float_count},
        {"an array missing", no_array},
        {"no day named", nameless},
        {"not an object", value("x")},
        {"none", value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bed of its own for each case keeps documents and caches of one case out of the next.
        CountersBed s;
        s.bed.write(stored_report("report:Store:Kart", "Store", "Kart", 100, 1000, c.open_day));
        s.payment("check-1", "card", 70);
        EXPECT_EQ(s.cycle(), 1u);
        // 100 + 1 and 1000 + 70. Had the 3 items and 30 been taken off first, the report would
        // show 98 and 1040.
        expect_report(s, "report:Store:Kart", 101, 1070, open_day_of(DAY, 1, 70));
    }
}

TEST(CounterCycle, AConflictOnAnUpdateIsRetriedByTheNextPassWithoutALogLine) {
    CountersBed s;
    s.bed.write(stored_report("report:Store:Nakit", "Store", "Nakit", 0, 0, value()));
    s.payment("check-1", "cash", 250);
    tezgaro::testing::LogCapture log;
    // Calls are numbered from the bed's start, so one more than the present number is the next
    // bulk write, the pass's own.
    s.bed.adapter->fail_call(AdapterOp::bulk_docs, s.bed.adapter->calls(AdapterOp::bulk_docs) + 1,
                             dorvikdb::DbError::conflict());
    EXPECT_EQ(s.cycle(), 0u);
    EXPECT_TRUE(s.worker->retry_pending);
    // A contribution may be cached only once it is stored. Cached after a failed write, it would
    // look unchanged to the next pass and never be counted.
    EXPECT_TRUE(s.worker->report_cache.empty());
    EXPECT_EQ(s.doc("report:Store:Nakit")->at("count"), 0);
    // A conflict is expected when others write the same document, so it sets the retry flag but is
    // not logged.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();

    EXPECT_EQ(s.cycle(), 1u);
    EXPECT_FALSE(s.worker->retry_pending);
    EXPECT_EQ(s.doc("report:Store:Nakit")->at("amountKurus"), 250);
}

TEST(CounterCycle, AFailedReadOrWriteOfOneKeyIsLoggedAndTheOthersAreStillWritten) {
    CountersBed s;
    s.payment("check-1", "card", 100);
    s.payment("check-1", "cash", 200);
    // This pass makes both reports, so the writes that fail below are updates. A failed creation
    // behaves differently and ends the pass.
    s.cycle();
    s.payment("check-1", "card", 100);
    s.payment("check-1", "cash", 200);
    tezgaro::testing::LogCapture log;
    // The pass's one write fails, and so does the key's own write after it.
    s.faults->failing_writes.emplace("report:Store:Kart", dorvikdb::DbError::io("disk gone"));
    s.bed.adapter->fail_call(AdapterOp::bulk_docs, s.bed.adapter->calls(AdapterOp::bulk_docs) + 1,
                             dorvikdb::DbError::io("disk gone"));
    // After the shared write fails, each key is written on its own: Nakit succeeds and is the one
    // counted, Kart fails again.
    EXPECT_EQ(s.cycle(), 1u);
    EXPECT_TRUE(s.worker->retry_pending);
    // One line for the key, although two writes that carried it failed.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[PrimaryWorkers::Counters] Rapor yazılamadı (Store Kart): " +
                                       dorvikdb::DbError::io("disk gone").message()});
    // Nakit holds both payments, 200 + 200, while Kart still holds only its first 100.
    EXPECT_EQ(s.doc("report:Store:Nakit")->at("amountKurus"), 400);
    EXPECT_EQ(s.doc("report:Store:Kart")->at("amountKurus"), 100);
    EXPECT_EQ(s.cycle(), 1u);  // the failed key only
    EXPECT_EQ(s.doc("report:Store:Kart")->at("amountKurus"), 200);
    EXPECT_FALSE(s.worker->retry_pending);
}

TEST(CounterCycle, ThePassesReportUpdatesAreOneWriteAndARefusedRowIsRetriedAlone) {
    struct Case {
        const char* name;
        dorvikdb::DbErrorKind refusal;
        bool logged;
    };
    const Case cases[] = {{"conflict", dorvikdb::DbErrorKind::Conflict, false},
                          {"forbidden", dorvikdb::DbErrorKind::Forbidden, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountersBed s;
        s.closed_check("check-1", "masa-1", 500);
        EXPECT_EQ(s.cycle(), 4u);  // Product, Store, Table and User: each made, then updated

        s.closed_check("check-2", "masa-1", 300);
        tezgaro::testing::BulkPlan plan;
        // The position is the row's place in the bulk write. The rows come in the order Product,
        // Store, Table, User, so 1 is the Store report.
        plan.at[1] = tezgaro::testing::BulkFault{c.refusal, "refused here", false};  // Store Nakit
        s.faults->plans.push_back(plan);
        tezgaro::testing::LogCapture log;
        const auto writes = s.bed.adapter->calls(AdapterOp::bulk_docs);
        EXPECT_EQ(s.cycle(), 3u);
        // Four updates travel in one call, and a refused row gets no second write in the same
        // pass, unlike after a call that fails as a whole.
        EXPECT_EQ(s.bed.adapter->calls(AdapterOp::bulk_docs) - writes, 1u);
        EXPECT_TRUE(s.worker->retry_pending);
        EXPECT_EQ(log.lines().size(), c.logged ? 1u : 0u);
        // EXPECT does not stop the test, so the emptiness check keeps `front()` from being called
        // on an empty list.
        if (c.logged && !log.lines().empty()) {
            EXPECT_TRUE(log.lines().front().starts_with("[PrimaryWorkers::Counters] Rapor yazılamadı (Store Nakit): "))
                << log.lines().front();
        }
        // The refused row keeps its old total of 500 while the other three reports already stand
        // at 800, so the reports may differ until the next pass.
        EXPECT_EQ(s.doc("report:Store:Nakit")->at("amountKurus"), 500);
        for (const auto* id : {"report:Table:masa-1", "report:Product:p-ayran", "report:User:garson-1"})
            expect_report(s, id, 2, 800, open_day_of(DAY, 2, 800));

        EXPECT_EQ(s.cycle(), 1u);  // the refused key only
        expect_report(s, "report:Store:Nakit", 2, 800, open_day_of(DAY, 2, 800));
        EXPECT_FALSE(s.worker->retry_pending);
    }
}

// Unlike a failed update, a failed creation comes back as the pass's error. What was written
// before it must stay both stored and cached, or the next pass would do it over.
TEST(CounterCycle, AFailingCreationEndsThePassAndKeepsWhatWasWritten) {
    CountersBed s;
    s.payment("check-1", "card", 100);
    s.payment("check-1", "cash", 200);
    s.faults->failing_writes.emplace("report:Store:Nakit", dorvikdb::DbError::io("disk gone"));
    // The pass is run directly here because its error is what the test checks.
    auto pass = s.run(s.worker->run_counter_cycle());
    ASSERT_FALSE(pass);
    EXPECT_EQ(pass.error().kind(), dorvikdb::DbErrorKind::Io);
    EXPECT_EQ(s.doc("report:Store:Kart")->at("amountKurus"), 100);  // "Kart" sorts first
    EXPECT_FALSE(s.doc("report:Store:Nakit"));
    EXPECT_EQ(s.cycle(), 1u);  // the cached key is not written again
    EXPECT_EQ(s.doc("report:Store:Nakit")->at("amountKurus"), 200);
}

TEST(CounterCycle, EventsWithoutADayCountWithTheirCheckAndEventsOfAnotherDayDoNot) {
    CountersBed s;
    // This dated event ties check-1 to the open day, and the undated payment after it follows its
    // check.
    s.event("check-1", "ticket_opened", R"({"tableId":"masa-1"})");
    s.payment("check-1", "cash", 100, "");
    // The check belongs to the open day, but this event names another one, and its own day
    // decides. Counted by mistake, it would make the total 1100.
    s.replicated(s.event_text("check-1", "payment_recorded", R"({"method":"cash","amount":1000})",
                              "business-day-event:day-0000"));
    s.payment("check-2", "card", 500, "");  // a check with no dated event belongs to no day
    // What the workers hold of the check events: the undated payment with its check.
    const auto held = s.run(store::refresh_check_event_cache(s.context));
    ASSERT_TRUE(held);
    EXPECT_EQ((*held)->size(), 4u);
    s.cycle();
    EXPECT_EQ(s.doc("report:Store:Nakit")->at("amountKurus"), 100);
    EXPECT_FALSE(s.doc("report:Store:Kart"));
}

// The event's id stays the same and only its revision changes, so noticing new ids alone would
// miss the new amount.
TEST(CounterCycle, AnEventReplacedByAnotherRevisionIsCountedAgain) {
    CountersBed s;
    s.payment("check-1", "cash", 100);
    s.payment("check-2", "cash", 50);
    s.cycle();
    // A peer's revision of the same event (the guard keeps tills from it, replication does not).
    auto event = *s.doc("check-event:op0001");
    // The id is set again before writing, so that the text replaces the same event and does not
    // become another one.
    event["_id"] = "check-event:op0001";
    event["payload"].as_object()["amount"] = 130;
    s.replicated(boost::json::serialize(event));
    EXPECT_EQ(s.cycle(), 1u);
    // The corrected 130 replaces the 100, and with the other check's 50 the day comes to 180, not
    // 280.
    EXPECT_EQ(s.doc("report:Store:Nakit")->at("amountKurus"), 180);
}

TEST(CounterCycle, NoBusinessDayOrNoEventsWritesNothingAndLeavesNothingToRetry) {
    tezgaro::testing::Alldata empty;
    Counters worker(WorkerContext::make(empty.database, "T1", std::nullopt, "primary-native", empty.runtime()));
    // Set by hand, so that the check after the pass proves it was cleared and not merely never
    // set.
    worker.retry_pending = true;
    const auto written = common::testing::run(worker.run_counter_cycle());
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 0u);
    EXPECT_FALSE(worker.retry_pending);
    EXPECT_EQ(empty.adapter->calls(AdapterOp::bulk_docs), 0u);

    CountersBed s;  // a day, but no check event yet
    s.worker->retry_pending = true;
    EXPECT_EQ(s.cycle(), 0u);
    EXPECT_FALSE(s.worker->retry_pending);
    // The day is taken up even with no events in it.
    EXPECT_EQ(s.worker->current_business_day, DAY);
}

// A stock works like a report with the sign turned: the consumption stored for the day is given
// back to `left_total` and the present one taken off.
TEST(StockConsumption, TheDaysConsumptionIsTakenOffOnceAndMissingOrUncountedStocksAreLeft) {
    CountersBed s;
    s.bed.write(R"({"_id":"recipe-kofte","db_name":"recipes","product_id":"p-kofte","recipe":[)"
                R"({"stock_id":"stock-et","amount":0.75},{"stock_id":"stock-gone","amount":1},)"
                R"({"stock_id":"stock-sayisiz","amount":1}],"tenantId":"T1"})");
    s.bed.write(
        R"({"_id":"stock-et","db_name":"stocks","left_total":10,)"
        R"("open_day_consumption":{"business_day_id":"business-day-event:day-0001","amount":1.5},"tenantId":"T1"})");
    s.bed.write(R"({"_id":"stock-sayisiz","db_name":"stocks","name":"sayısız","tenantId":"T1"})");
    // Three units at 0.75 consume 2.25 of stock-et, of which 1.5 is already off: 10 + 1.5 - 2.25 =
    // 9.25.
    s.line("check-1", "p-kofte", 900, 3);
    tezgaro::testing::LogCapture log;

    EXPECT_EQ(s.cycle(), 3u);  // Product, User and stock-et
    const auto et = s.doc("stock-et");
    EXPECT_EQ(CountersBed::text(et->at("left_total")), "9.25");
    EXPECT_EQ(et->at("open_day_consumption"),
              parse(R"({"amount":2.25,"business_day_id":"business-day-event:day-0001"})"));
    EXPECT_EQ(et->at("updatedAt"), "2024-05-01T08:00:00.000Z");
    // A stock without a `left_total` is not counted, so its document stays at its first revision;
    // a stock that does not exist is not made either.
    EXPECT_TRUE(s.rev("stock-sayisiz").starts_with("1-"));
    EXPECT_FALSE(s.doc("stock-gone"));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(s.worker->retry_pending);
    // All three stocks are cached, also the two that were left alone.
    EXPECT_EQ(s.worker->consumption_cache.size(), 3u);

    // One more unit: only the difference comes off; a whole result is still written as a real.
    s.line("check-1", "p-kofte", 900, 1);
    s.bed.write(R"({"_id":"stock-gone","db_name":"stocks","left_total":5,"tenantId":"T1"})");
    EXPECT_EQ(s.cycle(), 4u);  // Product, User, stock-et and the stock made meanwhile
    // Four units consume 3, so 9.25 + 2.25 - 3 = 8.5.
    EXPECT_EQ(CountersBed::text(s.doc("stock-et")->at("left_total")), "8.5");
    // The stock appeared after the first pass and contains nothing of the day yet, so all four
    // units come off: 5 - 4 = 1. Comparing the text shows the real, which "1" would not.
    EXPECT_EQ(CountersBed::text(s.doc("stock-gone")->at("left_total")), "1.0");
}

// Without its recipes the pass cannot tell what was consumed. It must leave the stocks alone and
// ask for a retry, not treat the day's consumption as zero.
TEST(StockConsumption, AFailedRecipesReadIsRetriedAndTheConsumptionAppliedOnce) {
    CountersBed s;
    s.bed.write(R"({"_id":"recipe-1","db_name":"recipes","product_id":"p-ayran",)"
                R"("recipe":[{"stock_id":"stock-yogurt","amount":0.5}],"tenantId":"T1"})");
    s.bed.write(R"({"_id":"stock-yogurt","db_name":"stocks","left_total":10,"tenantId":"T1"})");
    s.line("check-1", "p-ayran", 400, 2);
    s.faults->failing_listings["recipe-1"] = 1;
    // The reports do not need the recipes and are written all the same.
    EXPECT_EQ(s.cycle(), 2u);  // Product and User
    EXPECT_TRUE(s.worker->retry_pending);
    EXPECT_EQ(s.doc("stock-yogurt")->at("left_total"), 10);
    EXPECT_EQ(s.cycle(), 1u);
    EXPECT_FALSE(s.worker->retry_pending);
    EXPECT_EQ(s.cycle(), 0u);
    // Two units at 0.5 come off once, 10 - 1 = 9, and the third pass takes nothing more.
    EXPECT_EQ(s.doc("stock-yogurt")->at("left_total"), 9.0);
}

}  // namespace
}  // namespace tezgaro::primary_workers::counters
