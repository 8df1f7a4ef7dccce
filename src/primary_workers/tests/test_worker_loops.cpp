/*
 * Drives the worker loops on a hand-moved clock and compares the times noted in a journal with the
 * times at which passes are due. A loop test sets up a probe worker, hands it to its loop, then
 * alternates run_until, which takes a time counted from the start, with notices or stop signals.
 * The opening comes at 0 ms; a later pass follows its notice or retry tick by the worker's
 * debounce, 60 ms for Kitchen and 80 ms for Orders. The first tests check the plain functions that
 * build and judge notices, and one applies call outcomes to the BandBridge state without a loop.
 */
#include "loop_harness.hpp"
#include "primary_workers/changes_hub.hpp"
#include "primary_workers/wake_filters.hpp"
#include "testing/workers_testing.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace tezgaro::primary_workers {
namespace {

using namespace std::chrono_literals;
using probe::LoopHarness;
using probe::notice;
using D = probe::Clock::duration;

// A notice can match by database name or by id prefix. Names match whole, so "Orders" and "
// orders" wake nobody. A prefix counts under a foreign name too: "business-day-event:1" in
// "reports" wakes Kitchen, while "check-event" without its colon does not.
TEST(WakeFilters, EachWorkerWakesOnExactlyItsNamesAndPrefixes) {
    // Columns: Kitchen, Receipt, Orders, BandBridge, ConflictResolver, Counters.
    struct Case {
        ChangeNotice n;
        // Paired by index with the filters array below, so a filter added or moved there needs the
        // same change in each row here.
        std::array<bool, 6> wakes;
    };
    // The rows with a third argument carry conflicts. ConflictResolver takes them from "products",
    // "stocks" or a nameless notice, but not from "check_events" or "stock_events". A notice
    // without a name also wakes BandBridge and Counters, whatever its id in these rows.
    const std::vector<Case> cases = {
        {notice("o1", "orders"), {true, false, true, false, false, false}},
        {notice("t1", "tables"), {true, true, true, false, false, true}},
        {notice("s1", "settings"), {true, true, true, false, false, false}},
        {notice("c1", "categories"), {true, false, false, false, false, false}},
        {notice("x", "check_events"), {true, true, false, false, false, true}},
        {notice("x", "menu_catalog_overrides"), {false, false, true, false, false, false}},
        {notice("x", "menu_payment_intents"), {false, true, false, false, false, false}},
        {notice("x", "recipes"), {false, false, false, false, false, true}},
        {notice("x", "menu_staff_notifications"), {false, false, false, true, false, false}},
        {notice("kitchen-ticket:1", std::nullopt), {true, false, false, true, false, true}},
        {notice("check-event:1", std::nullopt), {true, true, false, true, false, true}},
        {notice("business-day-event:1", "reports"), {true, false, true, false, false, true}},
        {notice("check-event", "reports"), {false, false, false, false, false, false}},
        {notice("o1", "Orders"), {false, false, false, false, false, false}},
        {notice("o1", " orders"), {false, false, false, false, false, false}},
        {notice("d1", "products", true), {true, false, true, false, true, false}},
        {notice("d1", std::nullopt, true), {false, false, false, true, true, true}},
        {notice("check-event:1", "check_events", true), {true, true, false, false, false, true}},
        {notice("s1", "stock_events", true), {false, false, false, false, false, false}},
        {notice("s1", "stocks", true), {false, false, false, false, true, false}},
    };
    const std::array filters = {WakeFilter::kitchen,     WakeFilter::receipt,           WakeFilter::orders,
                                WakeFilter::band_bridge, WakeFilter::conflict_resolver, WakeFilter::counters};
    for (const auto& c : cases) {
        for (size_t f = 0; f < filters.size(); ++f) {
            EXPECT_EQ(accepts(filters[f], c.n), c.wakes[f])
                << c.n.id << " / " << c.n.db_name.value_or("(none)") << " / filter " << f;
        }
    }
    // Only Orders has notices that wake it while it waits for them: a check's events.
    for (const auto& n : {notice("check-event:1", std::nullopt), notice("x", "check_events")}) {
        // The table above has accepts refuse both notices for Orders, so the waiting state needs
        // this second question. carries has to cover both answers, or the channel would drop a
        // notice that a waiting order needs.
        EXPECT_TRUE(accepts_while_waiting(WakeFilter::orders, n)) << n.id;
        EXPECT_TRUE(carries(WakeFilter::orders, n)) << n.id;
        // Kitchen does accept these two in the ordinary way; the waiting question is still
        // answered with false for it.
        EXPECT_FALSE(accepts_while_waiting(WakeFilter::kitchen, n)) << n.id;
    }
    EXPECT_FALSE(accepts_while_waiting(WakeFilter::orders, notice("o1", "orders")));
    // Containing "stock" is not enough to be an event database. A missing name is none either,
    // which lets a nameless notice with conflicts reach ConflictResolver.
    EXPECT_TRUE(is_event_database("retail_stock_events"));
    EXPECT_FALSE(is_event_database("stocks"));
    EXPECT_FALSE(is_event_database(std::nullopt));
}

// A row becomes a notice by two separate readings: the name comes from the document, the conflict
// mark from the row's own list. A "_conflicts" member inside the document does not set the mark.
TEST(ChangesHubNotice, DbNameOnlyFromATextAndConflictsOnlyWhenListed) {
    struct Case {
        std::optional<std::string> doc;
        std::optional<std::vector<std::string>> conflicts;
        ChangeNotice expected;
    };
    // A number or null under db_name gives no name rather than an error, an empty conflict list
    // counts as no conflict, and "Orders" keeps its capital letter.
    const std::vector<Case> cases = {
        {R"({"db_name":"orders"})", std::nullopt, notice("d", "orders")},
        {R"({"db_name":5})", std::nullopt, notice("d", std::nullopt)},
        {R"({"db_name":null})", std::vector<std::string>{}, notice("d", std::nullopt)},
        {std::nullopt, std::vector<std::string>{"2-abc"}, notice("d", std::nullopt, true)},
        {R"({"db_name":"Orders","_conflicts":["2-x"]})", std::nullopt, notice("d", "Orders")},
    };
    for (const auto& c : cases) {
        dorvikdb::ChangeRow row{.id = "d"};
        // Without a text the row keeps no document at all; such a row must still give a notice
        // with its id and conflict mark.
        if (c.doc) row.doc = boost::json::parse(*c.doc);
        row.conflicts = c.conflicts;
        EXPECT_EQ(notice_from_row(row), c.expected) << c.doc.value_or("(no doc)");
    }
}

// The window opens at the first notice, 1000 ms, and closes at 1060 ms. The second batch at 1030
// ms falls inside it and does not restart it; a restarted window would put the pass at 1090 ms.
TEST(WorkerLoops, BurstOfNoticesWithinTheDebounceGivesOnePass) {
    LoopHarness h;
    auto k = std::make_unique<probe::Kitchen>(h.journal);
    h.start(kitchen_loop(std::move(k)));
    h.run_until(1s);
    h.send_many(notice("check-event:a", "check_events"), 49);
    h.send(notice("x", "reports"));  // irrelevant ones are drained with the rest
    h.run_until(1030ms);
    h.send_many(notice("check-event:b", "check_events"), 10);
    h.run_until(10s);
    EXPECT_EQ(h.journal->times_of("Kitchen pass"), (std::vector<D>{0ms, 1060ms}));
}

// The Kitchen's reads made while the debounce runs come before its pass and do not push the pass back.
TEST(WorkerLoops, TheKitchenReadiesItsPassWithinTheDebounce) {
    LoopHarness h;
    auto k = std::make_unique<probe::Kitchen>(h.journal);
    // The 20 ms run inside the 60 ms window: the reads begin at 1000 ms and the pass still comes
    // at 1060 ms. If the two were added up, it would come at 1080 ms.
    k->readying_takes = 20ms;
    h.start(kitchen_loop(std::move(k)));
    h.run_until(1s);
    h.send(notice("check-event:a", "check_events"));
    h.run_until(10s);
    EXPECT_EQ(h.journal->times_of("Kitchen ready"), (std::vector<D>{1s}));
    EXPECT_EQ(h.journal->times_of("Kitchen pass"), (std::vector<D>{0ms, 1060ms}));
}

// Receipt opens with a baseline, not a pass, so the baseline is the one entry expected. The hour
// of empty clock shows that a healthy loop has no periodic pass.
TEST(WorkerLoops, IrrelevantNoticesAndAnIdleClockRunNoPass) {
    LoopHarness h;
    h.start(receipt_loop(std::make_unique<probe::Receipt>(h.journal)));
    h.run_until(1s);
    h.send_many(notice("kitchen-ticket:1", "kitchen_tickets"), 20);
    h.run_until(1h);
    EXPECT_EQ(h.journal->names(), (std::vector<std::string>{"Receipt baseline"}));
}

// A QR order that came before its check's opening is looked at again when a check event comes, and only then.
TEST(WorkerLoops, ACheckEventWakesOrdersOnlyWhileAnOrderWaitsForItsCheck) {
    LoopHarness h;
    auto o = std::make_unique<probe::Orders>(h.journal);
    // The loop takes over the worker, so this pointer may be used only while the loop still holds
    // it.
    auto* orders = o.get();
    h.start(orders_loop(std::move(o)));
    h.run_until(1s);
    h.send(notice("check-event:a-open", "check_events"));
    h.run_until(2s);
    // Setting the flag wakes nothing by itself, and the event from 1 s is not kept for later. The
    // pass at 2080 ms comes from the second event at 2000 ms plus the 80 ms debounce.
    orders->awaits_check_opening = true;
    h.send(notice("check-event:b-open", "check_events"));
    h.run_until(3s);
    EXPECT_EQ(h.journal->times_of("Orders pass"), (std::vector<D>{0ms, 2080ms}));
}

TEST(WorkerLoops, StopDuringTheDebounceEndsTheLoopWithoutAPass) {
    LoopHarness h;
    h.start(orders_loop(std::make_unique<probe::Orders>(h.journal)));
    h.run_until(1s);
    h.send(notice("o1", "orders"));
    // The pass would be due at 1080 ms, so the stop at 1040 ms lands in the middle of the wait.
    h.run_until(1040ms);
    h.stop->send(true);
    h.run_until(10s);
    EXPECT_TRUE(h.ended);
    EXPECT_EQ(h.journal->count("Orders pass"), 1u) << "only the opening";
}

TEST(WorkerLoops, StopChangingToFalseCutsTheDebounceShort) {
    LoopHarness h;
    h.start(orders_loop(std::make_unique<probe::Orders>(h.journal)));
    h.run_until(1s);
    h.send(notice("o1", "orders"));
    h.run_until(1010ms);
    // The debounce ends on a signal from the stop channel whatever its value, and the value then
    // decides. With false the loop lives on and makes the pending pass at once, at 1010 ms instead
    // of 1080 ms.
    h.stop->send(false);
    h.run_until(1020ms);
    EXPECT_EQ(h.journal->times_of("Orders pass"), (std::vector<D>{0ms, 1010ms}));
    EXPECT_FALSE(h.ended);
}

TEST(WorkerLoops, StopSenderGoneOrChannelClosedEndsTheLoop) {
    {
        LoopHarness h;
        h.start(counters_loop(std::make_unique<probe::Counters>(h.journal)));
        h.run_until(1s);
        // Destroying the sender sends no value; the loop has to notice the closed channel itself.
        h.stop.reset();
        h.run_until(2s);
        EXPECT_TRUE(h.ended) << "a closed stop channel is a stop";
    }
    {
        LoopHarness h;
        h.start(kitchen_loop(std::make_unique<probe::Kitchen>(h.journal)));
        h.run_until(1s);
        { auto moved = std::move(h.notices); }
        // The notice sender died with the inner block above, so the loop finds its channel closed.
        // It ends without a farewell pass, which leaves the opening as the only one.
        h.run_until(2s);
        EXPECT_TRUE(h.ended) << "the hub's end ends the loop";
        EXPECT_EQ(h.journal->count("Kitchen pass"), 1u);
    }
}

TEST(WorkerLoops, SkipRetryAfterALateFailureFiresAtOnceThenOnTheGrid) {
    tezgaro::testing::LogCapture log;
    LoopHarness h;
    auto k = std::make_unique<probe::Kitchen>(h.journal);
    // Results are used up in order, one for each pass: the opening succeeds, three passes fail,
    // and the fifth succeeds and so ends the retries.
    k->script.results = {{},
                         std::unexpected(probe::failure()),
                         std::unexpected(probe::failure()),
                         std::unexpected(probe::failure()),
                         {}};
    h.start(kitchen_loop(std::move(k)));
    h.run_until(12s);
    h.send(notice("check-event:1", std::nullopt));
    h.run_until(1min);
    // Retry ticks lie on a 5 s grid. After the failure at 12060 ms a tick is long overdue and
    // fires at once, giving 12120 ms with the debounce. The next ticks are the grid points 15 s
    // and 20 s, giving 15060 and 20060 ms.
    EXPECT_EQ(h.journal->times_of("Kitchen pass"), (std::vector<D>{0ms, 12060ms, 12120ms, 15060ms, 20060ms}));
    EXPECT_EQ(log.count("[PrimaryWorkers::Kitchen] İletim turu tamamlanamadı: " + probe::failure().message()), 3u);
}

TEST(WorkerLoops, DelayRetryCountsFromTheLateTickAndTheSampleComesAfter360s) {
    tezgaro::testing::LogCapture log;
    LoopHarness h;
    auto c = std::make_unique<probe::Counters>(h.journal);
    // The opening has a result of its own in this list and, when it fails, a log text of its own,
    // so its message is counted apart from the two later failures.
    c->script.results = {std::unexpected(probe::failure("opening")),
                         {},
                         std::unexpected(probe::failure()),
                         std::unexpected(probe::failure()),
                         {}};
    // A failed sample is logged but not repeated by the 5 s retry: up to 400 s the journal shows
    // just the one at 360 s.
    c->samples.results = {std::unexpected(probe::failure("sample"))};
    h.start(counters_loop(std::move(c)));
    // The failed opening arms the retry: it was created (and took its first tick) after the opening.
    h.run_until(12s);
    h.send(notice("t1", "tables"));
    h.run_until(400s);
    // The debounce is 120 ms here. The notice at 12 s gives 12120 ms, and the overdue tick fires
    // at once for 12240 ms. The next tick is counted from that late one, 12120 + 5000 = 17120 ms,
    // so the pass comes at 17240 ms; a fixed grid would have given 15120 ms.
    EXPECT_EQ(h.journal->times_of("Counters pass"), (std::vector<D>{0ms, 5120ms, 12120ms, 12240ms, 17240ms}));
    EXPECT_EQ(h.journal->times_of("Counters sample"), (std::vector<D>{360s}));
    const std::string tag = "[PrimaryWorkers::Counters] ";
    EXPECT_EQ(log.count(tag + "Açılış sayaç turu tamamlanamadı: " + probe::failure("opening").message()), 1u);
    EXPECT_EQ(log.count(tag + "Sayaç turu tamamlanamadı: " + probe::failure().message()), 2u);
    EXPECT_EQ(log.count(tag + "Aktivite örneklemesi tamamlanamadı: " + probe::failure("sample").message()), 1u);
}

TEST(WorkerLoops, FiftyRelevantNoticesDuringAPassGiveExactlyOneMorePass) {
    LoopHarness h;
    auto k = std::make_unique<probe::Kitchen>(h.journal);
    // The opening lasts until 2 s, so the notices sent at 1 s wait in the channel. They are
    // drained together when it ends, and one debounce later, at 2060 ms, comes a single pass.
    k->script.takes = 2s;
    h.start(kitchen_loop(std::move(k)));
    h.run_until(1s);  // inside the opening
    h.send_many(notice("check-event:a", "check_events"), 50);
    h.run_until(1min);
    EXPECT_EQ(h.journal->times_of("Kitchen pass"), (std::vector<D>{0ms, 2060ms}));
}

TEST(WorkerLoops, NoticesLostDuringALongPassGiveOneMorePass) {
    LoopHarness h;
    auto k = std::make_unique<probe::Kitchen>(h.journal);
    k->script.takes = 2s;
    h.start(kitchen_loop(std::move(k)));
    // A second receiver that is not read until the burst is over, so it shows the loss that the
    // busy loop meets too.
    auto witness = h.notices.subscribe();
    h.run_until(1s);  // inside the opening
    // No notice about "reports" wakes Kitchen, so the extra pass comes from the loss alone: what
    // was dropped might have mattered. With 600 sent and 88 skipped, the channel holds the last
    // 512.
    h.send_many(notice("r", "reports"), 600);
    auto lag = witness.try_recv();
    ASSERT_FALSE(lag);
    EXPECT_EQ(lag.error().skipped, 88u);
    h.run_until(1min);
    EXPECT_EQ(h.journal->times_of("Kitchen pass"), (std::vector<D>{0ms, 2060ms}));
}

TEST(ConflictResolverLoop, QueueIsASetEventDatabasesStayOutAndTheRescanFollowsTheScanState) {
    tezgaro::testing::LogCapture log;
    LoopHarness h;
    auto cr = std::make_unique<probe::ConflictResolver>(h.journal);
    auto* p = cr.get();
    // The failed opening scan leaves a full scan owing, and that takes precedence over single ids
    // at the first 60 s tick.
    cr->scans.results = {std::unexpected(probe::failure())};
    cr->fail_transiently = {"doc-b"};
    h.start(conflict_resolver_loop(std::move(cr)));
    h.run_until(1s);
    // Of these four notices one id remains: doc-a is queued once though sent twice, the event
    // database is refused, and doc-c has no conflicts.
    h.send(notice("doc-a", "products", true));
    h.send(notice("doc-a", "products", true));
    h.send(notice("check-event:x", "check_events", true));
    h.send(notice("doc-c", "products", false));
    h.run_until(2s);
    h.send(notice("doc-b", "stocks", true));
    h.run_until(3s);
    ASSERT_EQ(p->resolved.size(), 2u);
    EXPECT_EQ(p->resolved[0], (std::vector<std::string>{"doc-a"}));
    EXPECT_EQ(p->resolved[1], (std::vector<std::string>{"doc-b"}));
    // 60 s: the opening scan failed, so a full scan, not the retry ids.
    h.run_until(61s);
    // The tick at 60 s plus a 50 ms debounce. Because this was a full scan, doc-b, which failed
    // for the moment at 2 s, is not resolved singly until the following tick.
    EXPECT_EQ(h.journal->times_of("ConflictResolver scan"), (std::vector<D>{0ms, 60050ms}));
    EXPECT_EQ(p->resolved.size(), 2u);
    // The next tick, once the scan has succeeded, brings the transient failure back.
    h.run_until(125s);
    ASSERT_EQ(p->resolved.size(), 3u);
    EXPECT_EQ(p->resolved[2], (std::vector<std::string>{"doc-b"}));
    EXPECT_EQ(log.count("[PrimaryWorkers::ConflictResolver] Açılış taraması başarısız (yeniden denenecek): " +
                        probe::failure().message()),
              1u);
    // Lost notices ask for a full scan.
    h.send_many(notice("doc-z", "products", true), 600);
    h.run_until(126s);
    EXPECT_EQ(h.journal->count("ConflictResolver scan"), 3u);
    EXPECT_EQ(p->resolved.size(), 3u) << "the queue is emptied by the full scan";
}

TEST(BandBridgeLoop, EachCallOutcomeUpdatesTheStateByTheTable) {
    probe::BandBridge w(std::make_shared<probe::Journal>(probe::Clock::manual()));
    // Marks the call as running before ending it, as a spawned call would be; the last check of
    // the test relies on each end removing its id again.
    const auto end = [&](std::string id, std::expected<CallOutcome, std::exception_ptr> r) {
        w.in_flight.insert(id);
        apply_call_end(w, CallTaskSet::Finished{std::move(id), std::move(r)});
    };
    // Failed calls are counted by id. A later Closed drops the count and marks the id as
    // forwarded, so no retry is asked for.
    for (int i = 0; i < 3; ++i) end("c1", CallOutcome::CallFailed);
    EXPECT_EQ(w.call_attempts.at("c1"), 3u);
    EXPECT_TRUE(w.retry_due);
    // The flag is cleared by hand between outcomes, otherwise an earlier one could hide that a
    // later one does not set it.
    w.retry_due = false;
    end("c1", CallOutcome::Closed);
    EXPECT_FALSE(w.call_attempts.contains("c1"));
    EXPECT_TRUE(w.forwarded.contains("c1"));
    EXPECT_FALSE(w.retry_due);
    end("c2", CallOutcome::AckFailed);
    // Set to 4 by hand, so a reset or an increment by the second AckFailed would show.
    w.pending_acks["c2"] = 4;
    end("c2", CallOutcome::AckFailed);
    EXPECT_EQ(w.pending_acks.at("c2"), 4u) << "an entry already there keeps its count";
    EXPECT_TRUE(w.retry_due);
    w.retry_due = false;
    end("c3", CallOutcome::GatewayError);
    EXPECT_TRUE(w.retry_due);
    EXPECT_FALSE(w.forwarded.contains("c3"));
    w.retry_due = false;
    end("c4", std::unexpected(std::make_exception_ptr(std::runtime_error("lost"))));
    EXPECT_TRUE(w.retry_due) << "an abnormal end counts as a gateway error";
    EXPECT_TRUE(w.in_flight.empty());
}

// Makes the end of a coroutine frame visible: its destructor runs on a normal return and also when
// the frame is destroyed while suspended. The flag has to outlive the frame.
struct FrameGone {
    bool* flag;
    ~FrameGone() { *flag = true; }
};

// The arguments are taken by value because the body runs later, when a reference to a caller's
// temporary would dangle.
boost::asio::awaitable<CallOutcome> call_after(probe::Clock clock, probe::Clock::duration d, CallOutcome o) {
    co_await clock.sleep_for(d);
    co_return o;
}
// Sleeps first, so the exception leaves a task already running and not the spawn call.
boost::asio::awaitable<CallOutcome> call_that_throws(probe::Clock clock) {
    co_await clock.sleep_for(1s);
    throw std::runtime_error("gateway client broke");
}
boost::asio::awaitable<CallOutcome> call_forever(probe::Clock clock, bool* gone) {
    FrameGone g{gone};
    co_await clock.sleep_for(24h);
    co_return CallOutcome::Closed;
}

TEST(BandBridgeLoop, FinishedCallsAreBookedWithoutAPassAndTheEndCancelsTheRest) {
    LoopHarness h;
    auto w = std::make_unique<probe::BandBridge>(h.journal);
    auto* p = w.get();
    bool forever_gone = false;
    int cycles = 0;
    w->on_cycle = [&](probe::BandBridge& b, CallTaskSet& calls) {
        // Calls are spawned in the first pass only; the retry pass at 5060 ms would otherwise
        // start the same ids again.
        if (cycles++ > 0) return;
        for (std::string id : {"ok", "broken", "forever"}) b.in_flight.insert(id);
        calls.spawn("ok", call_after(h.clock, 1s, CallOutcome::Acknowledged));
        calls.spawn("broken", call_that_throws(h.clock));
        calls.spawn("forever", call_forever(h.clock, &forever_gone));
    };
    h.start(band_bridge_loop(std::move(w), h.io.get_executor()));
    h.run_until(4s);
    EXPECT_TRUE(p->forwarded.contains("ok"));
    // Both "ok" and "broken" ended at 1 s and were taken out, one by its result and one by its
    // exception.
    EXPECT_EQ(p->in_flight, (std::set<std::string>{"forever"}));
    EXPECT_TRUE(p->retry_due) << "the abnormal end asks for a retry";
    EXPECT_EQ(h.journal->count("BandBridge pass"), 1u) << "a finished task is no reason for a pass";
    h.run_until(6s);
    EXPECT_EQ(h.journal->times_of("BandBridge pass"), (std::vector<D>{0ms, 5060ms})) << "the retry tick on the grid";
    // "forever" sleeps for 24 h, so its frame can be gone by 7 s only if the ending loop cancelled
    // it.
    h.stop->send(true);
    h.run_until(7s);
    EXPECT_TRUE(h.ended);
    EXPECT_TRUE(forever_gone) << "the loop's end cancels every call task";
}

}  // namespace
}  // namespace tezgaro::primary_workers
