// The primary's workers over a growing history (1, 30, 180 and 365 days by default; BENCH_HISTORY_DAYS sets the
// sizes): what a start costs before the first Kitchen pass (from the kept start state, and from the walk of every
// document), what one new check costs the Kitchen, and how long
// the guard takes to build its check-day index, each beside the 1-day figure in the same run. The counter
// `held_events` is how many check events the workers hold after the pass: the open day's, whatever the history.
// BENCH_STARTS sets how many starts each start row times (3 by default), BENCH_NEW_CHECKS how many checks the
// new-check row writes (20 by default): more give a profile enough samples.
#include "support.hpp"

#include "history/history.hpp"
#include "primary_workers/kitchen/worker/kitchen_worker.hpp"
#include "primary_workers/store/check_event_cache.hpp"
#include "primary_workers/store/db_name_index.hpp"
#include "printer/port.hpp"
#include "testing/workers_testing.hpp"

#include <common/async/blocking_pool.hpp>
#include <common/memory.hpp>
#include <dorvikdb/adapter_tlvd/adapter.hpp>
#include <pos_guard/guard.hpp>

#include <benchmark/benchmark.h>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace {

namespace pw = tezgaro::primary_workers;
namespace kitchen = tezgaro::primary_workers::kitchen;
using bench::history::HistoryShape;

std::tm fixed_time() { return std::tm{}; }

struct Store {
    tezgaro::testing::Alldata alldata;
    common::async::BlockingPool pool;
    std::shared_ptr<tezgaro::printer::PrinterPort> port =
        std::make_shared<tezgaro::printer::PrinterPort>(std::make_shared<tezgaro::commands::PrinterAllowlist>(), pool);
    bench::history::WrittenHistory written;
    int new_checks = 0;

    explicit Store(int days) {
        auto loaded = bench::history::load_kept_history_guarded(alldata.io, alldata.adapter, days);
        written = std::move(loaded.written);
        alldata.database = std::move(loaded.database);
    }
    pw::WorkerContext fresh_context() {
        return pw::WorkerContext::make(alldata.database, "T1", std::nullopt, "till-1", alldata.runtime());
    }
    void pass(kitchen::KitchenWorker& worker) {
        if (auto done = bench::run(alldata.io, worker.plan_cycle()); !done)
            throw std::runtime_error(done.error().message());
    }
};

Store& store_of(int days) {
    static std::map<int, std::unique_ptr<Store>> stores;
    auto& store = stores[days];
    if (!store) store = std::make_unique<Store>(days);
    return *store;
}

// The serialized size of a kept local document and of one of its members, in kilobytes; 0 when none is kept.
std::pair<double, double> kept_kb(Store& store, std::string_view name, std::string_view member) {
    auto kept = bench::run(store.alldata.io, store.alldata.adapter->get_local(std::string(name)));
    if (!kept) return {0, 0};
    const auto* part = kept->is_object() ? kept->get_object().if_contains(member) : nullptr;
    return {static_cast<double>(boost::json::serialize(*kept).size()) / 1024,
            part ? static_cast<double>(boost::json::serialize(*part).size()) / 1024 : 0};
}

// The process's user CPU so far in milliseconds, of every thread: the start's reads run on the pool as well.
double user_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) * 1e3 + static_cast<double>(usage.ru_utime.tv_usec) / 1e3;
}

size_t held_events(const pw::WorkerContext& context) {
    const auto& cache = context.check_event_cache->cache;
    return cache ? cache->docs.size() : 0;
}

// A start: a new worker set's context and Kitchen on the stored history, up to the end of its first pass. From
// the start state an earlier start kept in the store, or with none kept (a store the workers never ran on), from
// the walk of every document.
enum class WorkersStart { kept_state, walk };
void BM_FirstPass(benchmark::State& state, int days, WorkersStart start) {
    Store& store = store_of(days);
    size_t held = 0;
    double user_ms = 0;
    // The set of the start before: a new process never pays its teardown, so it goes with the clock stopped, the
    // memory it frees given back to the system with it (or the start's own give-back would return it).
    std::optional<pw::WorkerContext> context;
    std::optional<kitchen::KitchenWorker> worker;
    const auto first_pass = [&] {
        context.emplace(store.fresh_context());
        worker.emplace(*context, store.port, fixed_time);
        store.pass(*worker);
        held = held_events(*context);
    };
    if (start == WorkersStart::kept_state) first_pass();  // keeps the state the timed starts read
    for (auto _ : state) {
        state.PauseTiming();
        worker.reset();
        context.reset();
        common::give_back_freed_memory();
        if (start == WorkersStart::walk) {
            if (auto removed = bench::run(store.alldata.io, store.alldata.adapter->remove_local(pw::START_STATE_DOC));
                !removed && removed.error().kind() != dorvikdb::DbErrorKind::NotFound)
                throw std::runtime_error(removed.error().message());
        }
        state.ResumeTiming();
        const double before = user_cpu_ms();
        first_pass();
        user_ms += user_cpu_ms() - before;
    }
    worker.reset();
    context.reset();
    state.counters["held_events"] = static_cast<double>(held);
    // Steadier than the wall time on a loaded machine.
    state.counters["user_ms_per_start"] = user_ms / static_cast<double>(state.iterations());
    state.counters["documents"] = static_cast<double>(store.written.documents);
    // What the start state kept in the store weighs, and the part of it that names the checks let go.
    const auto [kept, dropped] = kept_kb(store, pw::START_STATE_DOC, "dropped");
    state.counters["kept_state_kb"] = kept;
    state.counters["kept_dropped_kb"] = dropped;
}

// One new check of 10 events written by a till, then the Kitchen's pass that tickets it.
void BM_NewCheckPass(benchmark::State& state, int days) {
    Store& store = store_of(days);
    auto context = store.fresh_context();
    kitchen::KitchenWorker worker(context, store.port, fixed_time);
    store.pass(worker);
    const double before = user_cpu_ms();
    for (auto _ : state) {
        bench::history::write_check(store.alldata.io, store.alldata.database, store.written.open_day,
                                    ++store.new_checks);
        store.pass(worker);
    }
    state.counters["held_events"] = static_cast<double>(held_events(context));
    state.counters["user_ms_per_check"] = (user_cpu_ms() - before) / static_cast<double>(state.iterations());
}

// The parts of a start's first pass, each on a fresh worker set: the held check events, the index of
// `db_name`, and the Kitchen's stored tickets (which need the check events first, so those are read too).
void BM_StartPart(benchmark::State& state, int days, int part) {
    Store& store = store_of(days);
    for (auto _ : state) {
        auto context = store.fresh_context();
        bool ok = true;
        if (part == 0) ok = bench::run(store.alldata.io, pw::store::refresh_check_event_cache(context)).has_value();
        if (part == 1) ok = bench::run(store.alldata.io, pw::store::db_name_stamp(context, {})).has_value();
        if (part == 2)
            ok = bench::run(store.alldata.io, pw::store::refresh_prefix_docs(context, "kitchen-ticket:")).has_value();
        if (!ok) throw std::runtime_error("a start part failed");
    }
}

boost::asio::awaitable<std::expected<void, dorvikdb::DbError>> build_index(pos_guard::PosGuard& guard) {
    auto view = co_await guard.lock_check_index();
    if (!view) co_return std::unexpected(view.error());
    co_return std::expected<void, dorvikdb::DbError>{};
}

// The guard's check-day index, built from the store as after a restart: from its kept copy, or with none kept,
// from every check event as a store written before the copy was kept gives it.
enum class IndexStart { kept_copy, every_event };
void BM_GuardIndexBuild(benchmark::State& state, int days, IndexStart start) {
    Store& store = store_of(days);
    for (auto _ : state) {
        if (start == IndexStart::every_event) {
            state.PauseTiming();
            if (auto removed =
                    bench::run(store.alldata.io, store.alldata.adapter->remove_local(pos_guard::CHECK_DAYS_DOC));
                !removed && removed.error().kind() != dorvikdb::DbErrorKind::NotFound)
                throw std::runtime_error(removed.error().message());
            state.ResumeTiming();
        }
        auto [database, guard] = pos_guard::register_guard(dorvikdb::Database(store.alldata.adapter), "T1");
        if (auto built = bench::run(store.alldata.io, build_index(*guard)); !built)
            throw std::runtime_error(built.error().message());
    }
    // What the kept index weighs, and the part of it that gives each check its day.
    const auto [kept, days_kb] = kept_kb(store, pos_guard::CHECK_DAYS_DOC, "days");
    state.counters["kept_copy_kb"] = kept;
    state.counters["kept_days_kb"] = days_kb;
}

}  // namespace

// --kept-history DAYS prints the folder of the kept history of DAYS days (written first when there is none), and
// runs nothing else: the hub's own figures are measured on a copy of it.
int print_kept_history(const char* days) {
    const int n = std::atoi(days);
    if (n <= 0) {
        std::fprintf(stderr, "--kept-history takes a positive number of days\n");
        return 2;
    }
    std::printf("%s\n", bench::history::kept_history(n).folder.c_str());
    return 0;
}

int count_from_env(const char* name, int fallback) {
    const char* set = std::getenv(name);
    const int count = set != nullptr ? std::atoi(set) : 0;
    return count > 0 ? count : fallback;
}

int main(int argc, char** argv) {
    if (argc > 2 && std::string_view(argv[1]) == "--kept-history") return print_kept_history(argv[2]);
    benchmark::Initialize(&argc, argv);
    for (const int days : bench::history::history_sizes()) {
        for (const auto start : {WorkersStart::kept_state, WorkersStart::walk})
            benchmark::RegisterBenchmark(
                fmt::format("BM_FirstPass{}/days:{}", start == WorkersStart::walk ? "FromTheWalk" : "", days).c_str(),
                [days, start](benchmark::State& state) { BM_FirstPass(state, days, start); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(count_from_env("BENCH_STARTS", 3));
        benchmark::RegisterBenchmark(fmt::format("BM_NewCheckPass/days:{}", days).c_str(),
                                     [days](benchmark::State& state) { BM_NewCheckPass(state, days); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(count_from_env("BENCH_NEW_CHECKS", 20));
        for (const auto& [part, name] : {std::pair{0, "CheckEvents"}, {1, "DbNameIndex"}, {2, "KitchenTickets"}})
            benchmark::RegisterBenchmark(fmt::format("BM_StartPart/{}/days:{}", name, days).c_str(),
                                         [days, part](benchmark::State& state) { BM_StartPart(state, days, part); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        for (const auto start : {IndexStart::kept_copy, IndexStart::every_event})
            benchmark::RegisterBenchmark(
                fmt::format("BM_GuardIndexBuild{}/days:{}", start == IndexStart::every_event ? "FromEveryEvent" : "",
                            days)
                    .c_str(),
                [days, start](benchmark::State& state) { BM_GuardIndexBuild(state, days, start); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
    }
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
