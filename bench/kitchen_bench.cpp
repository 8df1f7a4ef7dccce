// The Kitchen worker's idle planning cycle over a busy day (5,000 check events on 300 checks, 1,000 stored
// tickets, every one dispatched) beside a bare load of the same check events into the workers' cache, in the
// same run: a cycle that finds nothing to do should cost little more than reading the day once.
#include "support.hpp"

#include "primary_workers/kitchen/worker/kitchen_worker.hpp"
#include "primary_workers/store/check_event_cache.hpp"
#include "printer/port.hpp"
#include "testing/workers_testing.hpp"

#include <common/async/blocking_pool.hpp>
#include <common/json.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

namespace pw = tezgaro::primary_workers;
namespace kitchen = tezgaro::primary_workers::kitchen;

// Orders go round the checks by remainder: checks 0 to 99 get four orders (20 lines) and the other
// 200 get three (15 lines), which makes 1,000 orders and 5,000 events.
constexpr int CHECKS = 300;
constexpr int ORDERS = 1000;
constexpr int LINES_PER_ORDER = 5;

// The worker's clock: it gives the same answer at every call, so the time of the run does not
// enter the measurement.
std::tm fixed_time() { return std::tm{}; }

// Member order matters: the context is made from alldata, and the worker from the context and the
// pool. Destruction runs the other way, so the worker goes first, while what it was built from
// still exists.
struct Day {
    tezgaro::testing::Alldata alldata;
    common::async::BlockingPool pool;
    pw::WorkerContext context =
        pw::WorkerContext::make(alldata.database, "T1", std::nullopt, "till-1", alldata.runtime());
    kitchen::KitchenWorker worker{
        context,
        std::make_shared<tezgaro::printer::PrinterPort>(std::make_shared<tezgaro::commands::PrinterAllowlist>(), pool),
        fixed_time};

    Day() {
        alldata.open_day();
        for (int order = 0; order < ORDERS; ++order) {
            std::vector<dorvikdb::Document> batch;
            for (int n = 1; n <= LINES_PER_ORDER; ++n) {
                auto doc = dorvikdb::Document::from_json(*common::json::parse(fmt::format(
                    R"({{"_id":"check-event:O{0}-line-{1}","actorId":"staff-1","aggregateId":"check-{2}",)"
                    R"("businessDayId":"business-day-event:day-0001","db_name":"check_events",)"
                    R"("eventType":"ticket_line_added","occurredAt":"2024-05-01T09:00:00.000Z","operationId":"O{0}-line-{1}",)"
                    R"("payload":{{"lineId":"line-O{0}-line-{1}","productNameSnapshot":"Urun {1}","quantity":1}},)"
                    R"("schemaVersion":2,"tenantId":"T1","terminalId":"till-1","type":"check_event"}})",
                    order, n, order % CHECKS)));
                batch.push_back(std::move(*doc));
            }
            if (!bench::run(alldata.io, alldata.database.bulk_docs(std::move(batch), {})))
                throw std::runtime_error("batch refused");
        }
        // The first cycle tickets every order and, with no printer saved, marks each ticket dispatched.
        cycle();
    }
    // Runs one planning pass to its end on alldata's io_context. The set-up and the timed loop
    // share it, and a failed pass throws, so it cannot be counted as a quick one.
    void cycle() {
        if (auto done = bench::run(alldata.io, worker.plan_cycle()); !done)
            throw std::runtime_error(done.error().message());
    }
};

Day& day() {
    // Built on the first call, which both benchmarks make before their timed loops, so filling the
    // store is not measured. If the constructor throws, the static stays unbuilt and a later call
    // would start again.
    static Day d;
    return d;
}

void BM_IdleKitchenCycle5kEvents(benchmark::State& state) {
    Day& d = day();
    // Relies on the pass made in Day's constructor: without it the first timed pass would also do
    // the ticketing.
    for (auto _ : state) d.cycle();
}

void BM_CheckEventCacheLoad5kEvents(benchmark::State& state) {
    Day& d = day();
    for (auto _ : state) {
        // A new context for each pass, so the load does not start from what an earlier pass or the
        // worker's own context has read. Making the context is part of the time.
        auto fresh = pw::WorkerContext::make(d.alldata.database, "T1", std::nullopt, "till-1", d.alldata.runtime());
        auto snapshot = bench::run(d.alldata.io, pw::store::refresh_check_event_cache(fresh));
        if (!snapshot) throw std::runtime_error(snapshot.error().message());
        benchmark::DoNotOptimize(snapshot);
    }
}

// These two names are repeated as text in main to look up the ratio. Setting an iteration count or
// real time here would add a suffix to the reported name, and the text there would have to follow.
BENCHMARK(BM_IdleKitchenCycle5kEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckEventCacheLoad5kEvents)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The reporter collects the times during the run, so the ratio can be asked for only
    // afterwards. A cycle of 12 ms beside a load of 5 ms prints 2.40. The targets are only
    // printed: missing them does not change the exit code.
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio (idle cycle / cache load): %.2f  (target <= 3, and the cycle under 50 ms)\n",
                reporter.ratio("BM_IdleKitchenCycle5kEvents", "BM_CheckEventCacheLoad5kEvents"));
    benchmark::Shutdown();
    return 0;
}
