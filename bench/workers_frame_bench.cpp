// 10,000 facade writes while the changes hub reads them with six idle workers subscribed, none of whose filters
// wants these changes, beside the same writes without the hub in the same run: the frame must keep at least 90%
// of the write rate. BM_Writes10kWithHubOnly shows the hub's own part (its read of every change).
#include "support.hpp"

#include "primary_workers/changes_hub.hpp"
#include "primary_workers/mod.hpp"

#include <dorvikdb/testing/store.hpp>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace pw = tezgaro::primary_workers;
using boost::asio::awaitable;

// Also the number of notices the witness waits for, so it holds only while each write brings
// exactly one change.
constexpr int WRITES = 10000;

// The idle passes finish at once with a default result, without suspending or touching the store.
// What remains to be measured is the frame around them: the hub, the subscriptions and the
// filters.
struct IdleKitchen final : pw::KitchenPasses {
    awaitable<pw::PassResult> plan_cycle() override { co_return pw::PassResult{}; }
};
struct IdleReceipt final : pw::ReceiptPasses {
    awaitable<pw::PassResult> approved_payment_intents() override { co_return pw::PassResult{}; }
    awaitable<pw::PassResult> print_pass() override { co_return pw::PassResult{}; }
};
struct IdleOrders final : pw::OrdersPasses {
    awaitable<pw::PassResult> auto_accept_cycle() override { co_return pw::PassResult{}; }
};
// This pass has no result to give, and it leaves the task set it is handed untouched.
struct IdleBandBridge final : pw::BandBridgePasses {
    awaitable<void> forward_calls(pw::CallTaskSet&) override { co_return; }
};
struct IdleConflictResolver final : pw::ConflictResolverPasses {
    awaitable<pw::PassResult> scan_database() override { co_return pw::PassResult{}; }
    // The ids are taken and dropped; nothing is resolved.
    awaitable<void> resolve_docs(std::vector<std::string>) override { co_return; }
};
struct IdleCounters final : pw::CountersPasses {
    awaitable<pw::PassResult> counter_cycle() override { co_return pw::PassResult{}; }
    awaitable<pw::PassResult> activity_sample() override { co_return pw::PassResult{}; }
};

// One builder for each of the six workers. Each ignores its context and makes a new object, so no
// state passes from one iteration's worker set to the next.
pw::WorkerBuilders idle_builders() {
    pw::WorkerBuilders b;
    b.kitchen = [](pw::WorkerContext) { return std::make_unique<IdleKitchen>(); };
    b.receipt = [](pw::WorkerContext) { return std::make_unique<IdleReceipt>(); };
    b.orders = [](pw::WorkerContext) { return std::make_unique<IdleOrders>(); };
    b.band_bridge = [](pw::WorkerContext) { return std::make_unique<IdleBandBridge>(); };
    b.conflict_resolver = [](pw::WorkerContext) { return std::make_unique<IdleConflictResolver>(); };
    b.counters = [](pw::WorkerContext) { return std::make_unique<IdleCounters>(); };
    return b;
}

// Documents of a logical database no worker wakes on: the hub reads every change and wakes no worker.
awaitable<void> write_docs(const dorvikdb::Database& db) {
    // Each put is awaited before the next starts, so this times 10,000 single writes, not a batch.
    // The ids doc-0 to doc-9999 are new to the database each iteration opens. A failed write
    // throws, so a run with missing writes can't pass for a fast one.
    for (int i = 0; i < WRITES; ++i) {
        boost::json::object body{{"db_name", "bench_docs"}, {"n", i}};
        auto r = co_await db.put("doc-" + std::to_string(i), std::move(body));
        if (!r) throw std::runtime_error(r.error().message());
    }
}

using NoticeWitness = pw::NoticeReceiver&;

// The hub has kept up once it has broadcast the last notice (those the witness lost count as broadcast).
awaitable<void> wait_for_every_notice(NoticeWitness witness) {
    // Counts up to the number of writes, with the step taken in the branches because one receive
    // can stand for many notices: 9,000 received and one lag of 1,000 end the loop.
    for (uint64_t seen = 0; seen < WRITES;) {
        auto n = co_await witness.recv();
        if (n) {
            ++seen;
        } else if (n.error().code == common::async::RecvErrc::lagged) {
            // A lag is no failure here: the notices were broadcast, but this receiver fell behind.
            // Without adding them the loop would wait for notices that never come.
            seen += n.error().skipped;
        } else {
            throw std::runtime_error("the hub ended early");
        }
    }
}

// The wait is inside the timed part, so a hub that falls behind the writes pays for it in the
// figure. Shutdown comes last, as the wait needs a hub that is still broadcasting.
awaitable<void> writes_with_hub(pw::PrimaryWorkers& set, NoticeWitness witness, const dorvikdb::Database& db) {
    co_await write_docs(db);
    co_await wait_for_every_notice(witness);
    set.shutdown();
}

// The hub's part of the cost alone: its stream and broadcast with one witness, no workers.
awaitable<void> writes_with_hub_only(common::async::WatchSender<bool>& stop, NoticeWitness witness,
                                     const dorvikdb::Database& db) {
    co_await write_docs(db);
    co_await wait_for_every_notice(witness);
    // Takes the place of shutdown here: the hub was started with a subscription to this value,
    // which was false until now.
    stop.send(true);
}

// The point the hub reads from. Taken before the first write, it leaves exactly the benchmark's
// own writes to be seen as changes.
dorvikdb::Seq current_seq(boost::asio::io_context& io, const dorvikdb::Database& db) {
    auto info = bench::run(io, db.info());
    if (!info) throw std::runtime_error(info.error().message());
    return info->update_seq;
}

void BM_Writes10kWithHubAndSixWorkers(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Declared first so that it is destroyed last, after the worker set and the witness that
        // run on its executor.
        boost::asio::io_context io;
        dorvikdb::Database db(dorvikdb::testing::memory_adapter());
        pw::PrimaryWorkersOptions options{.device_id = "primary-native", .database = db};
        const auto since = current_seq(io, db);
        auto set = pw::PrimaryWorkers::start(pw::WorkerRuntime{.executor = io.get_executor()}, options, since,
                                             idle_builders());
        // Subscribed before the first write; a later witness would miss the early notices and its
        // count would never reach the end.
        auto witness = set.subscribe_notices();
        state.ResumeTiming();
        bench::run(io, writes_with_hub(set, witness, db));
    }
    state.SetItemsProcessed(state.iterations() * WRITES);
}

void BM_Writes10kWithHubOnly(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        boost::asio::io_context io;
        dorvikdb::Database db(dorvikdb::testing::memory_adapter());
        const auto since = current_seq(io, db);
        // Declared before the hub that listens to it, so it outlives the hub at the end of the
        // iteration.
        common::async::WatchSender<bool> stop(false);
        auto hub = pw::ChangesHub::start(io.get_executor(), db, since, stop.subscribe());
        auto witness = hub.subscribe();
        state.ResumeTiming();
        bench::run(io, writes_with_hub_only(stop, witness, db));
    }
    state.SetItemsProcessed(state.iterations() * WRITES);
}

// The baseline: the same writes on the same kind of store, with no hub to start and no notices to
// wait for.
void BM_Writes10kWithoutHub(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        boost::asio::io_context io;
        dorvikdb::Database db(dorvikdb::testing::memory_adapter());
        state.ResumeTiming();
        bench::run(io, write_docs(db));
    }
    state.SetItemsProcessed(state.iterations() * WRITES);
}

// The three names are repeated in main, which picks the times for its ratios by them.
BENCHMARK(BM_Writes10kWithHubAndSixWorkers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Writes10kWithHubOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Writes10kWithoutHub)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratio is of times, so 90% of the rate becomes 1 / 0.9 = 1.11 of the time: writes that
    // take 100 ms alone may take 111 ms with the hub and workers.
    std::printf("\nratio (with hub / without): %.2f  (target <= 1.11, at least 90%% of the write rate)\n",
                reporter.ratio("BM_Writes10kWithHubAndSixWorkers", "BM_Writes10kWithoutHub"));
    // Has no target of its own. The gap between this ratio and the one above is what the six
    // subscribed workers add to the hub.
    std::printf("ratio (hub alone / without): %.2f  (the part of the hub's change read)\n",
                reporter.ratio("BM_Writes10kWithHubOnly", "BM_Writes10kWithoutHub"));
    benchmark::Shutdown();
    return 0;
}
