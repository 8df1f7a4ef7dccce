/*
 * Starts worker sets and the changes hub over a test store and checks what a single loop cannot
 * show: the opening order, the shared context, the way store changes reach the worker channels,
 * and the shutdown. Probe builders take the place of the real workers and keep the contexts they
 * receive. Tasks advance when the test runs the clock, so a write made between a start and the
 * next run_for is still ahead of them. The sequence passed to a start marks where the hub begins
 * to read. After a stop, another run_for gives the tasks the turns they need to end.
 */
#include "primary_workers/changes_hub.hpp"
#include "primary_workers/mod.hpp"
#include "primary_workers/store/check_event_cache.hpp"
#include "primary_workers/store/writes.hpp"
#include "probe_workers.hpp"
#include "store_bed.hpp"
#include "testing/workers_testing.hpp"

#include <common/async/task.hpp>
#include <common/testing/coroutines.hpp>
#include <pos_guard/guard.hpp>

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <tuple>

namespace tezgaro::primary_workers {
namespace {

using namespace std::chrono_literals;
using tezgaro::testing::Alldata;
using tezgaro::testing::LogCapture;

// The order in which the openings must appear in the journal. Receipt opens with a baseline and
// ConflictResolver with a scan, so neither counts as a pass below.
const std::vector<std::string> OPENINGS = {"Kitchen pass",    "Receipt baseline",      "Orders pass",
                                           "BandBridge pass", "ConflictResolver scan", "Counters pass"};

TEST(WorkersFrame, StartsInOrderAndAWriteRightAfterTheStartReachesEveryAcceptingWorker) {
    LogCapture log;
    Alldata db;
    probe::Probes probes(db.clock);
    auto options = db.options();
    options.tenant_id = "  \t";
    options.organization_id = " org-1 ";
    // The sequence is taken here, before the write that follows, so the hub starts reading below
    // that change and finds it.
    auto set = PrimaryWorkers::start(db.runtime(), options, db.update_seq(), probes.builders());
    // Written before any task has run: every worker still sees it.
    db.write(R"({"_id":"check-event:op-00000001","db_name":"check_events"})");
    db.run_for(2s);
    const auto names = probes.journal->names();
    // Stops the test before the range of six is built, which would run past the end of a shorter
    // list.
    ASSERT_GE(names.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6), OPENINGS);
    // One opening and one pass for the check event. Receipt shows 1 for the same event because its
    // opening is a baseline.
    EXPECT_EQ(probes.journal->count("Kitchen pass"), 2u);
    EXPECT_EQ(probes.journal->count("Receipt pass"), 1u);
    EXPECT_EQ(probes.journal->count("Counters pass"), 2u);
    EXPECT_EQ(probes.journal->count("Orders pass"), 1u)
        << "Orders does not wake on check events while no order waits for its check";
    EXPECT_EQ(probes.journal->count("BandBridge pass"), 1u);
    EXPECT_EQ(set.task_count(), 6u);
    EXPECT_EQ(set.cloud(), nullptr);
    EXPECT_TRUE(log.lines().empty()) << "no cloud hub: no log line";
    // One context for all: blank tenant none, kept ids untrimmed, one cache and one lock.
    ASSERT_EQ(probes.contexts.size(), 6u);
    EXPECT_EQ(probes.contexts[0].tenant_id, std::nullopt);
    EXPECT_EQ(probes.contexts[0].organization_id, " org-1 ");
    for (const auto& c : probes.contexts) {
        EXPECT_EQ(c.check_event_cache, probes.contexts[0].check_event_cache);
        EXPECT_EQ(c.business_day_lock, probes.contexts[0].business_day_lock);
    }
    set.shutdown();
    db.run_for(1s);
}

// After a restart the guard's check-day index is built as the set starts, not inside a till's first write: from
// the copy it kept and the changes after it, or (a store that has none yet) from one listing of the events.
TEST(WorkersFrame, TheFirstCheckEventWriteAfterARestartFindsTheGuardsIndexBuilt) {
    using Source = pos_guard::PosGuard::IndexSource;
    // The first row keeps the guard's stored copy and expects no listing of the events; the second
    // removes the copy and expects exactly one.
    for (const auto& [kept, source, listings] :
         {std::tuple{true, Source::kept_copy, 0}, std::tuple{false, Source::every_event, 1}}) {
        Alldata db;
        db.open_day();
        for (int n = 0; n < 20; ++n)
            db.write_check_event(fmt::format("op-{}", n), fmt::format("check-{}", n % 4), "ticket_line_added", "{}");
        // This is the copy a new guard would start from; with it gone, the events themselves are
        // the only source.
        if (!kept) {
            ASSERT_TRUE(common::testing::run(db.adapter->remove_local(pos_guard::CHECK_DAYS_DOC)));
        }
        // A restart: the same store under a guard that has built nothing yet.
        auto recorder = std::make_shared<tezgaro::testing::FakeStore>(db.adapter);
        auto options = db.options();
        options.database = open_guarded_store(recorder, "T1");
        probe::Probes probes(db.clock);
        auto set = PrimaryWorkers::start(db.runtime(), options, db.update_seq(), probes.builders());
        db.settle();
        // Counts the listings that start at the check event prefix, so reads of other ranges do
        // not disturb the numbers.
        const auto event_listings = [&] {
            return std::ranges::count(recorder->listings, std::optional<std::string>("check-event:"),
                                      &dorvikdb::AllDocsOptions::start_key);
        };
        const auto guard = pos_guard::registered_guard(options.database);
        ASSERT_NE(guard, nullptr);
        EXPECT_EQ(guard->check_index_source(), source) << "built at the start; kept: " << kept;
        EXPECT_EQ(event_listings(), listings) << kept;
        // An event for check-1, a check that already has events from the loop above (n = 1, 5, 9,
        // 13, 17). The write passes through the guarded database, where a missing index would have
        // to be built first.
        auto doc = dorvikdb::Document::from_json(boost::json::parse(
            R"({"_id":"check-event:late","aggregateId":"check-1","businessDayId":"business-day-event:day-0001",)"
            R"("db_name":"check_events","eventType":"ticket_line_added","tenantId":"T1"})"));
        ASSERT_TRUE(doc);
        ASSERT_TRUE(common::testing::run(options.database.put_document(std::move(*doc))));
        // Compared with the same number as before the write: 0 stays 0 and 1 stays 1.
        EXPECT_EQ(event_listings(), listings) << "the write listed the events again; kept: " << kept;
        set.shutdown();
        db.run_for(1s);
    }
}

// In the hub the server's own start walks of the store come first: the set reads no history and builds no guard
// index of its own until the hub says they are done, and reads it then.
TEST(WorkersFrame, TheSetReadsNoHistoryUntilTheHubsStartWalksAreDone) {
    Alldata db;
    db.open_day();
    db.write_check_event("op-1", "check-1", "ticket_line_added", "{}");
    auto recorder = std::make_shared<tezgaro::testing::FakeStore>(db.adapter);
    auto options = db.options();
    options.database = open_guarded_store(recorder, "T1");
    std::function<void()> walks_done;
    // Keeps the callback instead of calling it, so the test plays the hub and decides when the
    // walks are done.
    options.after_start_walks = [&](std::function<void()> next) { walks_done = std::move(next); };
    probe::Probes probes(db.clock);
    auto set = PrimaryWorkers::start(db.runtime(), options, db.update_seq(), probes.builders());
    // Calling an empty std::function throws, so the hook must have been used before walks_done is
    // called below.
    ASSERT_TRUE(walks_done);
    ASSERT_FALSE(probes.contexts.empty());
    // Starts a history read through the context the workers share. It has to wait with the set,
    // although the clock runs on for 2 s.
    auto read = common::async::spawn(db.runtime().executor, store::refresh_check_event_cache(probes.contexts[0]));
    db.run_for(2s);
    EXPECT_FALSE(read.ready()) << "read history before the hub's walks were done";
    // No listing of any range has reached the store, not just none of the check events.
    EXPECT_TRUE(recorder->listings.empty());
    const auto guard = pos_guard::registered_guard(options.database);
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(guard->check_index_source(), pos_guard::PosGuard::IndexSource::none);

    // This one call releases both waiting parts: the read spawned above and the set's own start
    // work.
    walks_done();
    db.settle();
    ASSERT_TRUE(read.ready());
    const auto snapshot = read.try_take();
    // There are two layers to check before use: whether the finished task gave a result, and
    // whether the read in it succeeded. The single entry is the check event written at the top.
    ASSERT_TRUE(snapshot && *snapshot);
    EXPECT_EQ((**snapshot)->size(), 1u);
    set.shutdown();
    db.run_for(1s);
}

TEST(WorkersFrame, TheHubsLockIsSharedAndACloudThatCannotStartIsLoggedAndLeftOut) {
    Alldata db;
    // Made outside the set and passed in through the options, so the comparisons below show that
    // the set uses this lock and does not make its own.
    auto lock = std::make_shared<pos_guard::BusinessDayLock>();
    for (const bool cloud_ok : {false, true}) {
        LogCapture log;
        probe::Probes probes(db.clock);
        auto builders = probes.builders();
        bool cloud_ran = false;
        // A builder reports failure through its return value. The set must then go on with the six
        // other workers and put the returned text at the end of its log line.
        builders.cloud = [&](auto, auto, WorkerContext ctx) -> std::expected<CloudWorker, std::string> {
            EXPECT_EQ(ctx.business_day_lock, lock);
            if (!cloud_ok) return std::unexpected("istemci kurulamadı");
            // The flag is set before the wait, so it proves that the task was started; waiting for
            // the stop signal then keeps the task alive as long as the set.
            return CloudWorker{nullptr, [&](StopReceiver stop) -> boost::asio::awaitable<void> {
                                   cloud_ran = true;
                                   co_await stop.changed();
                               }};
        };
        auto options = db.options();
        options.business_day_lock = lock;
        // Serves as a non-null mark that a cloud hub is present. The address is that of db, so
        // nothing in this test may call through it, and the empty deleter keeps the shared_ptr
        // from freeing an object on the stack.
        options.cloud_hub = std::shared_ptr<cloud::CloudHubPort>(reinterpret_cast<cloud::CloudHubPort*>(&db),
                                                                 [](cloud::CloudHubPort*) {});
        auto set = PrimaryWorkers::start(db.runtime(), options, db.update_seq(), builders);
        db.run_for(1s);
        EXPECT_EQ(probes.contexts.at(0).business_day_lock, lock);
        // Seven tasks with the cloud worker, six when its builder failed.
        EXPECT_EQ(set.task_count(), cloud_ok ? 7u : 6u);
        EXPECT_EQ(cloud_ran, cloud_ok);
        EXPECT_EQ(log.count("[PrimaryWorkers] Bulut kontrol işçisi başlatılamadı: istemci kurulamadı"),
                  cloud_ok ? 0u : 1u);
    }
}

TEST(WorkersFrame, ShutdownTwiceDropAndASecondSetOnTheSameDatabase) {
    Alldata db;
    probe::Probes first(db.clock);
    // Held in an optional so that the old set can be destroyed at a chosen point, before the
    // second one starts.
    std::optional<PrimaryWorkers> old(
        PrimaryWorkers::start(db.runtime(), db.options(), db.update_seq(), first.builders()));
    db.run_for(1s);
    old->shutdown();
    old->shutdown();  // cancels nothing more
    bool joined = false;
    // join is a coroutine and needs the executor to run, so it is spawned here and finishes during
    // the run_for below. The flag stays false if a task or the hub does not end.
    boost::asio::co_spawn(
        db.io,
        [&]() -> boost::asio::awaitable<void> {
            co_await old->join();
            joined = true;
        },
        [](std::exception_ptr) {});
    db.run_for(1s);
    EXPECT_TRUE(joined) << "every task and the hub have ended";
    // Written while no set is running. It stays below the sequence the second set starts from, so
    // that set does not see it either.
    db.write(R"({"_id":"check-event:op-00000002","db_name":"check_events"})");
    db.run_for(1s);
    EXPECT_EQ(first.journal->count("Kitchen pass"), 1u) << "a stopped set runs no pass";
    old.reset();

    // Fresh probes give the second set a journal of its own, so its passes are not mixed with
    // those of the first.
    probe::Probes second(db.clock);
    {
        auto set = PrimaryWorkers::start(db.runtime(), db.options(), db.update_seq(), second.builders());
        db.run_for(1s);
        EXPECT_NE(second.contexts.at(0).check_event_cache, first.contexts.at(0).check_event_cache);
        db.write(R"({"_id":"check-event:op-00000003","db_name":"check_events"})");
        db.run_for(1s);
        // Two passes are the opening and the one for op-00000003; a third would mean that
        // op-00000002 had been replayed.
        EXPECT_EQ(second.journal->count("Kitchen pass"), 2u) << "only the change after the new start";
    }  // dropped without shutdown
    db.write(R"({"_id":"check-event:op-00000004","db_name":"check_events"})");
    db.run_for(1s);
    EXPECT_EQ(second.journal->count("Kitchen pass"), 2u);
    // A task left behind by the drop would still be asleep on the clock and be counted here.
    EXPECT_EQ(db.clock.sleepers(), 0u) << "nothing of the dropped set is left waiting";
}

// A Kitchen pass that writes a ticket must not wake the Kitchen again for an empty pass; the same document
// written by anyone else, or a later revision of it, still wakes it.
struct TicketWriter final : KitchenPasses {
    TicketWriter(WorkerContext c, std::shared_ptr<probe::Journal> j) : context(std::move(c)), journal(std::move(j)) {}
    WorkerContext context;
    std::shared_ptr<probe::Journal> journal;
    // Goes up with every pass, not with every write: it keeps the second and later passes from
    // writing the ticket again.
    int written = 0;
    bool stored = false;
    boost::asio::awaitable<PassResult> plan_cycle() override {
        journal->add("Kitchen pass");
        if (written++ > 0) co_return PassResult{};
        auto doc = boost::json::parse(
            R"({"db_name":"kitchen_tickets","type":"kitchen_ticket","checkId":"check-1","tableName":"Masa 1",)"
            R"("source":"POS","owner":"staff-1","items":[{"lineId":"line-1","name":"Ayran","quantity":1}],)"
            R"("printer":"Bar","placedAt":"2024-05-01T08:00:00.000Z"})");
        // Two outcomes are kept apart: an error fails the pass, while the bool goes to stored. The
        // test demands true, since a ticket that was not written could not wake anybody and the
        // check would prove nothing.
        auto put = co_await store::put_doc_gated(context, "kitchen-ticket:own-1", std::move(doc));
        if (!put) co_return std::unexpected(put.error());
        stored = *put;
        co_return PassResult{};
    }
};

TEST(WorkersFrame, AWorkersOwnWriteWakesItNotButAnotherWriterDoes) {
    Alldata db;
    probe::Probes probes(db.clock);
    auto builders = probes.builders();
    TicketWriter* writer = nullptr;
    // Only the Kitchen builder is replaced. The writer notes its passes in the probes' journal, so
    // the counts below work as for the other workers.
    builders.kitchen = [&](WorkerContext c) {
        auto w = std::make_unique<TicketWriter>(std::move(c), probes.journal);
        // The set owns the worker from here on; the pointer is good only while the set lives.
        writer = w.get();
        return w;
    };
    auto set = PrimaryWorkers::start(db.runtime(), db.options(), db.update_seq(), builders);
    db.run_for(1s);
    ASSERT_EQ(probes.journal->count("Kitchen pass"), 1u) << "the opening pass, which writes the ticket";
    ASSERT_TRUE(writer->stored);
    // Much longer than the Kitchen's 60 ms debounce, so a wake by its own ticket would have led to
    // a pass by now.
    db.run_for(2s);
    EXPECT_EQ(probes.journal->count("Kitchen pass"), 1u) << "woken by its own ticket";
    EXPECT_GE(probes.journal->count("Counters pass"), 1u);
    EXPECT_EQ(probes.journal->count("Orders pass"), 1u) << "Orders does not wake on tickets";

    // The same database name and id prefix as the worker's own ticket, but written straight to the
    // store and not through the worker's context.
    db.write(R"({"_id":"kitchen-ticket:other-1","db_name":"kitchen_tickets"})");
    db.run_for(1s);
    EXPECT_EQ(probes.journal->count("Kitchen pass"), 2u) << "another writer's ticket wakes it";
    set.shutdown();
    db.run_for(1s);
}

// Each worker's channel must carry exactly what its filter accepts (Orders: also what wakes it while it waits):
// a notice missing there is a change the worker never acts on, and a notice no filter wants must not reach (and
// wake) any worker at all.
TEST(ChangesHub, AWorkerChannelCarriesExactlyWhatItsFilterAcceptsAndThePlainOneCarriesAll) {
    Alldata db;
    common::async::WatchSender<bool> stop(false);
    // The hub runs alone here, without workers, so the notices stay in the channels to be read at
    // the end.
    auto hub = ChangesHub::start(db.io.get_executor(), db.database, db.update_seq(), stop.subscribe(), db.clock);
    auto all = hub.subscribe();
    using Ids = std::vector<std::string>;
    const std::string check = "check-event:op-00000001";
    // n-2 has no db_name, which BandBridge and Counters accept. Orders gets the check event
    // because it may be waiting for one. n-1 and n-5 reach none of these channels, as "bench_docs"
    // is nobody's name and "Orders" differs in case. No document has conflicts, so the resolver's
    // list is empty.
    const std::pair<WakeFilter, Ids> expected[] = {
        {WakeFilter::kitchen, {check, "n-4"}}, {WakeFilter::receipt, {check}},
        {WakeFilter::orders, {check, "n-4"}},  {WakeFilter::band_bridge, {"n-2", "n-3"}},
        {WakeFilter::conflict_resolver, {}},   {WakeFilter::counters, {check, "n-2"}},
    };
    // The receivers are taken before the writes and before the clock first runs, so none can miss
    // a notice by coming late.
    std::vector<NoticeReceiver> workers;
    for (const auto& [filter, ids] : expected) workers.push_back(hub.subscribe(filter));
    for (const auto* doc :
         {R"({"_id":"n-1","db_name":"bench_docs"})", R"({"_id":"check-event:op-00000001","db_name":"check_events"})",
          R"({"_id":"n-2"})", R"({"_id":"n-3","db_name":"menu_staff_notifications"})",
          R"({"_id":"n-4","db_name":"orders"})", R"({"_id":"n-5","db_name":"Orders"})"}) {
        db.write(doc);
    }
    db.run_for(1s);

    // Reads until the channel has no more to give. A loss would also end the loop and show up as
    // missing ids.
    const auto ids_of = [](NoticeReceiver& rx) {
        Ids got;
        for (auto n = rx.try_recv(); n; n = rx.try_recv()) got.push_back(n->id);
        return got;
    };
    EXPECT_EQ(ids_of(all), (Ids{"n-1", check, "n-2", "n-3", "n-4", "n-5"})) << "the plain channel carries all";
    for (size_t i = 0; i < workers.size(); ++i) {
        EXPECT_EQ(ids_of(workers[i]), expected[i].second) << "filter " << i;
    }
    stop.send(true);
    db.run_for(1s);
    EXPECT_TRUE(hub.finished());
}

// The hub asks the store for "db_name" alone: its notices must be the ones the whole documents give, for
// texts, other values, absent members, deletions and conflicts alike.
TEST(ChangesHub, NoticesFromTheNamedMemberReadEqualThoseOfTheWholeDocuments) {
    Alldata db;
    // Used for the hub and for the direct read below, so both cover the same stretch of changes.
    const auto since = db.update_seq();
    common::async::WatchSender<bool> stop(false);
    auto hub = ChangesHub::start(db.io.get_executor(), db.database, since, stop.subscribe(), db.clock);
    auto all = hub.subscribe();
    for (const auto* doc : {R"({"_id":"text","db_name":"orders"})", R"({"_id":"number","db_name":5})",
                            R"({"_id":"absent","n":1})", R"({"_id":"nested","a":1,"db_name":["orders"],"z":2})"}) {
        db.write(doc);
    }
    // The revision from this write goes into the deletion, which has to name the revision it
    // replaces.
    const auto gone = db.write(R"({"_id":"gone","db_name":"orders"})");
    db.write(R"({"_id":"gone","_rev":")" + gone.rev.value_or("") + R"(","_deleted":true,"db_name":"orders"})");
    std::vector<dorvikdb::Document> split;
    // Two first revisions with different hashes, 1-aaa... and 1-bbb..., make two branches of one
    // document, and so a conflict.
    for (const char hash : {'a', 'b'}) {
        const std::string rev = "1-" + std::string(32, hash);
        split.push_back(*dorvikdb::Document::from_json(
            boost::json::parse(R"({"_id":"split","_rev":")" + rev + R"(","db_name":"kitchen_tickets"})")));
    }
    // With new_edits off the store keeps the revisions as given; an ordinary write would not leave
    // the two side by side.
    ASSERT_TRUE(common::testing::run(db.adapter->bulk_docs(std::move(split), {.new_edits = false})));
    db.run_for(1s);

    // Asks for the whole documents and the conflict lists, and turns the rows into notices with
    // the same notice_from_row, so a difference can come only from what was read.
    auto whole = common::testing::run(db.adapter->changes({.since = since, .include_docs = true, .conflicts = true}));
    ASSERT_TRUE(whole);
    std::vector<ChangeNotice> expected;
    for (auto& row : whole->results) expected.push_back(notice_from_row(std::move(row)));
    std::vector<ChangeNotice> got;
    for (auto n = all.try_recv(); n; n = all.try_recv()) got.push_back(std::move(*n));
    EXPECT_EQ(got, expected);
    // Seven documents and revisions beyond the first four would be too many: "gone" was written
    // twice and "split" has two branches, but each gives one row, so 4 + 2 = 6. The indexes used
    // below depend on this size.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[1].db_name, std::nullopt) << "a number is no db_name";
    EXPECT_EQ(got[4].db_name, "orders") << "a deletion keeps the members it was written with";
    EXPECT_TRUE(got[5].has_conflicts);
    stop.send(true);
    db.run_for(1s);
}

}  // namespace
}  // namespace tezgaro::primary_workers
