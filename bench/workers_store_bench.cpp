// The check-event cache with 50,000 events: an unchanged refresh (one info call) and a refresh after 100 new
// events, each beside a full reload of the cache in the same run (targets: 100x and 20x faster). The schema
// gate accepting a kitchen ticket beside plain lookups of the same members (target: at most 2x), with every
// allocation of the binary counted: an accepted document must allocate nothing.
#include "support.hpp"

#include "primary_workers/mod.hpp"
#include "primary_workers/schema_gate.hpp"
#include "primary_workers/tests/allocation_count.hpp"
#include "primary_workers/store/check_event_cache.hpp"

#include <common/json.hpp>
#include <dorvikdb/testing/store.hpp>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

using tezgaro::primary_workers::testing::g_allocations;

namespace {

namespace pw = tezgaro::primary_workers;
namespace store = tezgaro::primary_workers::store;

// Keep it a multiple of 1,000: site() writes in batches of that size, and an overshoot fails its
// size check.
constexpr int CACHED_EVENTS = 50000;
constexpr int NEW_EVENTS = 100;

// The offset gives each operation id seven digits, so ids have equal length and sort in the order
// written: n = 7 gives op-1000007. The events spread over 500 checks, which makes 100 for each
// check in the initial 50,000.
dorvikdb::Document event_doc(int n) {
    const std::string op = "op-" + std::to_string(1000000 + n);
    dorvikdb::Document doc;
    doc.id = "check-event:" + op;
    doc.body = boost::json::object{
        {"actorId", "staff-1"},
        {"aggregateId", "check-" + std::to_string(n % 500)},
        {"businessDayId", "business-day-event:d1"},
        {"db_name", "check_events"},
        {"eventType", "ticket_line_added"},
        {"occurredAt", "2024-05-01T09:00:00.000Z"},
        {"operationId", op},
        {"payload", boost::json::object{{"lineId", op}, {"productId", "p1"}, {"quantity", 1}, {"unitPrice", 4500}}},
        {"schemaVersion", 2},
        {"terminalId", "till-1"},
        {"type", "check_event"}};
    return doc;
}

// One store and one worker context over it, driven by a single io_context. The order of the
// members matters: the context's initializer uses the adapter and io, so both must be declared
// before it.
struct Site {
    boost::asio::io_context io;
    dorvikdb::AdapterPtr adapter = dorvikdb::testing::memory_adapter();
    pw::WorkerContext context =
        pw::WorkerContext::make(dorvikdb::Database(adapter), "T1", std::nullopt, "primary-native",
                                pw::WorkerRuntime{.executor = io.get_executor()});
    // The number of the next event. It only grows, so no two batches write the same id.
    int written = 0;

    // Writes one bulk batch straight to the adapter, past the context, so the cache learns of the
    // events only at its next refresh.
    void write_events(int count) {
        std::vector<dorvikdb::Document> docs;
        for (int i = 0; i < count; ++i) docs.push_back(event_doc(written++));
        const dorvikdb::BulkDocsOptions options;
        auto r = bench::run(io, adapter->bulk_docs(std::move(docs), options));
        if (!r) throw std::runtime_error(r.error().message());
    }
    // The one call behind all three cache benchmarks. What it costs depends on the state they
    // leave the cache in: marked as not loaded, up to date, or 100 events behind.
    pw::CheckEventsSnapshot refresh() {
        auto r = bench::run(io, store::refresh_check_event_cache(context));
        if (!r) throw std::runtime_error(r.error().message());
        return *r;
    }
    // Clears only the flag, which makes the next refresh load everything again. It reaches into
    // the cache without a test, so a refresh must have filled it before; site() sees to that.
    void forget() { context.check_event_cache->cache->loaded = false; }
};

Site& site() {
    // Filled once, by whichever cache benchmark runs first, and shared by them all. It is never
    // deleted, so the process doesn't spend time on its teardown.
    static Site* s = [] {
        auto* made = new Site;
        for (int i = 0; i < CACHED_EVENTS; i += 1000) made->write_events(1000);
        // Fills the cache and proves it holds every event; a partly filled one would make the
        // reload look cheaper than it is.
        if (made->refresh()->size() != CACHED_EVENTS) throw std::runtime_error("cache not filled");
        return made;
    }();
    return *s;
}

void BM_FullReload50k(benchmark::State& state) {
    auto& s = site();
    for (auto _ : state) {
        // Marking the cache is timed too, but it is one assignment beside a reload of 50,000
        // events.
        s.forget();
        benchmark::DoNotOptimize(s.refresh());
    }
}

void BM_UnchangedRefresh50k(benchmark::State& state) {
    auto& s = site();
    // Catches up before the clock starts, in case events were written since the last refresh.
    // Nothing writes inside the loop, so each timed refresh finds nothing new.
    s.refresh();
    for (auto _ : state) benchmark::DoNotOptimize(s.refresh());
}

void BM_RefreshAfter100New50k(benchmark::State& state) {
    auto& s = site();
    s.refresh();
    for (auto _ : state) {
        // The clock stands still while the events are written, so only the catching up is
        // measured. The events stay: 50 iterations leave the cache 5,000 larger.
        state.PauseTiming();
        s.write_events(NEW_EVENTS);
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.refresh());
    }
}

// Must remain a ticket the gate accepts, with the members plain_ticket_lookups tests, or the two
// benchmarks no longer compare the same work. The adjacent literals join into one JSON text.
constexpr std::string_view KITCHEN_TICKET =
    R"({"_id":"kitchen-ticket:k1","db_name":"kitchen_tickets","type":"kitchen_ticket","source":"POS",)"
    R"("checkId":"c1","placedAt":"2024-05-01T09:00:00.000Z","tableName":"Bahçe 4","owner":"ali","schemaVersion":1,)"
    R"("createdAt":"2024-05-01T09:00:00.000Z","updatedAt":"2024-05-01T09:00:00.000Z","deviceId":"primary-native",)"
    R"("items":[{"lineId":"l1","name":"Çay","quantity":2},{"lineId":"l2","name":"Simit","quantity":1},)"
    R"({"lineId":"l3","name":"Menemen","quantity":1},{"lineId":"l4","name":"Ayran","quantity":3}]})";

const boost::json::value& ticket() {
    static const boost::json::value doc = *common::json::parse(KITCHEN_TICKET);
    return doc;
}

void BM_GateAcceptsKitchenTicket(benchmark::State& state) {
    // Fetched before the counter is read: the first call parses the ticket, and those allocations
    // must not be charged to the gate.
    const auto& doc = ticket();
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        auto accepted = pw::schema_gate::check(doc);
        benchmark::DoNotOptimize(accepted);
        if (!accepted) state.SkipWithError("the ticket was refused");
    }
    // Read before the counter is stored below, as adding an entry to state.counters allocates
    // itself.
    const uint64_t allocations = g_allocations.load() - before;
    state.counters["allocations"] = static_cast<double>(allocations);
    // The total over all iterations, not an average, so a single allocation in one of them fails
    // the run.
    if (allocations != 0) state.SkipWithError("the gate allocated on acceptance");
}

// The same members looked up and tested by hand, with no table in between.
bool plain_ticket_lookups(const boost::json::object& doc) {
    // A missing member and one of another kind both give false; nothing throws.
    const auto text = [&](const boost::json::object& o, std::string_view name) {
        const auto* v = o.if_contains(name);
        return v && v->is_string();
    };
    const auto* db_name = doc.if_contains("db_name");
    const auto* type = doc.if_contains("type");
    const auto* source = doc.if_contains("source");
    // Each pointer is tested before it is read, and the chain stops at the first failure.
    bool ok = db_name && db_name->is_string() && db_name->get_string() == "kitchen_tickets" && type &&
        type->is_string() && type->get_string() == "kitchen_ticket" && source && source->is_string() &&
        (source->get_string() == "POS" || source->get_string() == "QR") && text(doc, "checkId") &&
        text(doc, "placedAt") && text(doc, "tableName") && text(doc, "owner");
    const auto* items = doc.if_contains("items");
    if (!ok || !items || !items->is_array()) return false;
    // Each item needs two texts and a whole quantity of at least 1; a quantity written as 2.0 is
    // parsed as a double and refused. An empty array passes.
    for (const auto& item : items->get_array()) {
        const auto* o = item.if_object();
        if (!o || !text(*o, "lineId") || !text(*o, "name")) return false;
        const auto* q = o->if_contains("quantity");
        if (!q || !q->is_int64() || q->get_int64() < 1) return false;
    }
    return true;
}

void BM_PlainLookupsKitchenTicket(benchmark::State& state) {
    const auto& doc = ticket().get_object();
    for (auto _ : state) {
        bool ok = plain_ticket_lookups(doc);
        benchmark::DoNotOptimize(ok);
    }
}

// One unit for the three, as the printed ratios divide their reported times.
BENCHMARK(BM_FullReload50k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnchangedRefresh50k)->Unit(benchmark::kMicrosecond);
// Registered after the other two cache benchmarks, so in the usual order they run on 50,000 events
// before this one adds more.
BENCHMARK(BM_RefreshAfter100New50k)->Unit(benchmark::kMicrosecond);
// This pair keeps the default unit. Its ratio holds because both sides share it.
BENCHMARK(BM_GateAcceptsKitchenTicket);
BENCHMARK(BM_PlainLookupsKitchenTicket);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Time ratios, so 100 times faster reads as 0.01 and 20 times faster as 0.05. A reload of 50
    // ms and an unchanged refresh of 50 microseconds would print 0.001000, hence the six decimals.
    std::printf("\nunchanged refresh / full reload: %.6f  (target <= 0.01)\n",
                reporter.ratio("BM_UnchangedRefresh50k", "BM_FullReload50k"));
    std::printf("refresh after 100 new / full reload: %.4f  (target <= 0.05)\n",
                reporter.ratio("BM_RefreshAfter100New50k", "BM_FullReload50k"));
    std::printf("gate / plain lookups: %.2f  (target <= 2)\n",
                reporter.ratio("BM_GateAcceptsKitchenTicket", "BM_PlainLookupsKitchenTicket"));
    benchmark::Shutdown();
    return 0;
}
