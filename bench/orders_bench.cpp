// The Orders worker's idle cycle (both switches on, nothing pending) over the shared generated history plus 30
// marketplace orders a day, all accepted, beside the same cycle over the open day alone: an idle cycle must cost
// what the open day costs, since the worker's own writes wake it again after every order it takes.
#include "support.hpp"

#include "history/history.hpp"
#include "primary_workers/orders/orders_worker.hpp"
#include "primary_workers/store/db_name_index.hpp"
#include "primary_workers/store/settings.hpp"
#include "testing/workers_testing.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

namespace pw = tezgaro::primary_workers;

// The order number also serves as the minute of the timestamp, so this must stay at 60 or below.
constexpr int MARKETPLACE_ORDERS_PER_DAY = 30;

// Each order's received and accepted events, one day in one bulk write.
void write_marketplace_day(tezgaro::testing::Alldata& alldata, int day) {
    std::vector<dorvikdb::Document> docs;
    for (int n = 0; n < MARKETPLACE_ORDERS_PER_DAY; ++n) {
        // The id carries the running day number, so orders stay distinct even when the dates below
        // start repeating.
        const std::string order = fmt::format("mp-{:04}-{:02}", day, n);
        // Months here have 28 days, which keeps every date valid. Day 30 gives month 1 + 30 / 28 %
        // 12 = 2 and day 1 + 30 % 28 = 3, so 2024-02-03. From day 336 on the dates begin again at
        // January 1.
        const std::string time = fmt::format("2024-{:02}-{:02}T12:{:02}:00.000Z", 1 + day / 28 % 12, 1 + day % 28, n);
        for (const auto& [kind, type] :
             {std::pair{"recv", "marketplace_order_received"}, {"acc", "marketplace_order_accepted"}}) {
            auto doc = dorvikdb::Document::from_json(boost::json::object{
                {"_id", fmt::format("marketplace-event:{}-{}", kind, order)},
                {"db_name", "marketplace_events"},
                {"type", "marketplace_event"},
                {"schemaVersion", 1},
                {"operationId", fmt::format("{}-{}", kind, order)},
                {"eventType", type},
                {"aggregateId", order},
                {"source", "platform"},
                {"terminalId", "cloud"},
                {"actorId", "platform"},
                {"occurredAt", time},
                {"payload",
                 boost::json::object{
                     {"platform", "yemekci"},
                     {"platformOrderId", order},
                     {"totalKurus", 3000},
                     {"items", boost::json::array{boost::json::object{{"unitPriceKurus", 3000}, {"quantity", 1}}}}}}});
            if (!doc) throw std::runtime_error(doc.error().message());
            docs.push_back(std::move(*doc));
        }
    }
    auto written = bench::run(alldata.io, alldata.database.bulk_docs(std::move(docs), {}));
    if (!written) throw std::runtime_error(written.error().message());
    // The bulk write can succeed as a whole while single documents are refused, so each result is
    // checked. A lost event would leave a history other than the fully accepted one being
    // measured.
    for (const auto& result : *written)
        if (!result.ok) throw std::runtime_error(result.id + ": " + result.reason.value_or(""));
}

// The worker's context is made from alldata, so alldata is declared first: members are destroyed
// in reverse order, and the worker goes before what it was built on.
struct Store {
    tezgaro::testing::Alldata alldata;
    std::unique_ptr<pw::orders::OrdersWorker> worker;
    pw::store::KeptOpenDay open_day;

    explicit Store(int days) {
        // This replaces the database handle, so it has to come before the writes below and before
        // the worker's context takes that handle.
        alldata.database = bench::history::load_kept_history_guarded(alldata.io, alldata.adapter, days).database;
        for (int day = 0; day < days; ++day) write_marketplace_day(alldata, day);
        alldata.write(R"({"_id":"settings-OrderAutomation","db_name":"settings","key":"OrderAutomation",)"
                      R"("value":{"autoApproveQrOrders":true,"autoApproveMarketplaceOrders":true}})");
        alldata.write(R"({"_id":"t-paket","db_name":"tables","name":"Paket Servis"})");
        worker = std::make_unique<pw::orders::OrdersWorker>(
            pw::WorkerContext::make(alldata.database, "T1", "ORG1", "till-1", alldata.runtime()));
        cycle();  // the first cycle loads what the worker follows
        // Runs on what the first cycle loaded, as the timed cycles do, so an error or a retry
        // request at that stage shows up during set-up.
        cycle();
    }
    void cycle() {
        if (auto done = bench::run(alldata.io, worker->auto_accept_cycle()); !done)
            throw std::runtime_error(done.error().message());
        // A cycle that wants a retry still has work to do, so its time would not be that of an
        // idle one.
        if (worker->retry_pending) throw std::runtime_error("an idle cycle asked for a retry");
    }
};

// Keeps one Store per day count until the program ends. Loading the history is thus paid once,
// although the library may call a benchmark function several times and the part benchmarks use the
// same day counts.
Store& store_of(int days) {
    static std::map<int, std::unique_ptr<Store>> stores;
    // The lookup inserts an empty pointer for a new day count. If the constructor throws, the slot
    // stays empty and the next call tries again.
    auto& store = stores[days];
    if (!store) store = std::make_unique<Store>(days);
    return *store;
}

using tezgaro::testing::AdapterOp;

void BM_IdleOrdersCycle(benchmark::State& state, int days) {
    Store& store = store_of(days);
    const auto& adapter = *store.alldata.adapter;
    const auto reads = [&] {
        return adapter.calls(AdapterOp::all_docs) + adapter.calls(AdapterOp::get) + adapter.calls(AdapterOp::changes) +
            adapter.calls(AdapterOp::bulk_get) + adapter.calls(AdapterOp::other);
    };
    // Taken after store_of, so reads made while the Store was being built are left out of the
    // difference.
    const uint64_t before = reads();
    for (auto _ : state) store.cycle();
    state.counters["marketplace_events"] = static_cast<double>(days * MARKETPLACE_ORDERS_PER_DAY * 2);
    // Reads divided by cycles: 200 reads over 100 cycles would show as 2. The lower bound of 1
    // avoids dividing by zero.
    state.counters["reads_per_cycle"] =
        static_cast<double>(reads() - before) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// The reads an idle cycle makes, one at a time on the worker's warm context.
void BM_IdlePart(benchmark::State& state, int days, int part) {
    Store& store = store_of(days);
    const auto& context = store.worker->context();
    for (auto _ : state) {
        bool ok = true;
        // The part numbers are paired with their names in main. A number without a branch here
        // would leave ok true and time an empty loop.
        if (part == 0)
            ok = bench::run(store.alldata.io, pw::store::settings_value(context, "OrderAutomation")).has_value();
        // This is the Store's own open_day, which the constructor's cycles do not touch, so the
        // first call is the first use of it.
        if (part == 1) ok = bench::run(store.alldata.io, store.open_day.get(context)).has_value();
        if (part == 2)
            ok = bench::run(store.alldata.io, pw::store::ids_with_status(context, "orders", "WAITING")).has_value();
        if (part == 3)
            ok =
                bench::run(store.alldata.io, pw::store::refresh_prefix_docs(context, "marketplace-event:")).has_value();
        if (!ok) throw std::runtime_error("a read failed");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the benchmarks run, because it takes the library's own flags out of argv.
    benchmark::Initialize(&argc, argv);
    // Registering only stores the lambda, and the Store is built when the benchmark first runs. By
    // then this loop has ended, so days is captured by value.
    for (const int days : {1, bench::history::history_sizes().back()})
        benchmark::RegisterBenchmark(fmt::format("BM_IdleOrdersCycle/days:{}", days).c_str(),
                                     [days](benchmark::State& state) { BM_IdleOrdersCycle(state, days); })
            ->Unit(benchmark::kMicrosecond);
    // A separate loop, so both whole-cycle benchmarks are registered ahead of the single reads.
    for (const int days : {1, bench::history::history_sizes().back()})
        for (const auto& [part, name] :
             {std::pair{0, "Settings"}, {1, "OpenDay"}, {2, "WaitingOrders"}, {3, "MarketplaceEvents"}})
            benchmark::RegisterBenchmark(fmt::format("BM_IdlePart/{}/days:{}", name, days).c_str(),
                                         [days, part](benchmark::State& state) { BM_IdlePart(state, days, part); })
                ->Unit(benchmark::kMicrosecond);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
