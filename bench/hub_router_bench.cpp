// A satellite's keyed GET of one small document, PUT of one and `_bulk_docs` of 100 documents of 500 B through
// the hub's whole router (its security check on the matched row's policy, the LAN body check, the write gate,
// the user-context check), beside the same requests to the bare document server, in the same run: what the hub
// puts in front costs at most a tenth. Each write benchmark has a store of its own. The bare server's writes
// come in as the same LAN caller the hub names a satellite (not as its administrator), so both sides run the
// same write path and validation; only the hub's own layers differ.
#include "support.hpp"

#include "temp_file.hpp"

#include <backend/alldata_store.hpp>
#include <backend/mod.hpp>
#include <backend/router/mod.hpp>
#include <dorvikdb/adapter_tlvd/adapter.hpp>
#include <pos_guard/guard.hpp>
#include <common/hex.hpp>
#include <common/time.hpp>
#include <lan_hub/user_ctx.hpp>

#include <dorvikdb/server/app.hpp>
#include <dorvikdb/testing/store.hpp>

#include <benchmark/benchmark.h>

#include <ctime>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using dorvikdb::server::Reply;
using dorvikdb::server::Request;

constexpr std::string_view KEY = "paired-terminal-key-K";

struct Hub {
    Hub() {
        inputs.terminal_registry->registry.terminals()["t1"] = {.keyHash = common::sha256_hex(KEY),
                                                                .lastSeen = common::now_ms()};
        router = tezgaro::backend::build_hub_router(inputs, tezgaro::backend::program_hub_layers());
        bare = dorvikdb::server::build_app(inputs.local_db, tezgaro::backend::hub_server_config());
        boost::asio::io_context io;
        Request put = Request::make("PUT", "/alldata/order-1", R"({"lines":[{"item":"çay","qty":2}],"total":40})");
        put.headers.add("Content-Type", "application/json");
        const Reply stored = bench::run(io, bare->handle(std::move(put)));
        if (stored.status != 201) throw std::runtime_error("document not stored: " + stored.body);
    }

    tezgaro::backend::HubRouterInputs inputs{
        .local_db = dorvikdb::Database(dorvikdb::testing::memory_adapter()),
        .terminal_secret = std::make_shared<const std::string>("till-secret-0123456789abcdef"),
        .terminal_registry = std::make_shared<tezgaro::backend::TerminalRegistrySlot>(),
        .hub_identity = std::make_shared<tezgaro::lan_hub::HubIdentitySlot>(),
        .kitchen_registry = std::make_shared<tezgaro::backend::KitchenRegistrySlot>(),
        .business_day_lock = std::make_shared<pos_guard::BusinessDayLock>()};
    std::shared_ptr<const tezgaro::backend::HubRouter> router;
    std::unique_ptr<dorvikdb::server::App> bare;
};

Hub& hub() {
    static Hub instance;
    return instance;
}

// A document of about 500 bytes, as a satellite's order line is.
std::string document_body(std::size_t n) {
    std::string body = R"({"type":"order_line","line":)" + std::to_string(n) + R"(,"note":")";
    body.append(500 - body.size() - 2, 'x');
    body += "\"}";
    return body;
}

std::string bulk_body(std::size_t first) {
    std::string body = R"({"docs":[)";
    for (std::size_t i = 0; i < 100; ++i) {
        if (i > 0) body += ',';
        std::string doc = document_body(first + i);
        doc.insert(1, R"("_id":"line-)" + std::to_string(first + i) + R"(",)");
        body += doc;
    }
    body += "]}";
    return body;
}

// Writes on a store of their own: `hub_side` through the hub's router, else through the bare server.
void write(benchmark::State& state, bool hub_side, bool bulk) {
    Hub own;
    const dorvikdb::server::App& app = hub_side ? own.router->app() : *own.bare;
    boost::asio::io_context io;
    std::size_t n = 0;
    for (auto _ : state) {
        Request request = bulk ? Request::make("POST", "/alldata/_bulk_docs", bulk_body(n))
                               : Request::make("PUT", "/alldata/doc-" + std::to_string(n), document_body(n));
        n += bulk ? 100 : 1;
        request.headers.add("Content-Type", "application/json");
        if (hub_side) request.headers.add("X-Pairing-Key", std::string(KEY));
        std::optional<dorvikdb::UserCtx> caller;
        if (!hub_side) caller = tezgaro::lan_hub::lan_user_ctx(tezgaro::lan_hub::HubCaller::lan_peer);
        const Reply reply = bench::run(io, app.handle(std::move(request), std::move(caller)));
        if (reply.status != 201)
            throw std::runtime_error("write refused: " + std::to_string(reply.status) + reply.body);
        benchmark::DoNotOptimize(reply.body.data());
    }
}

void get_document(benchmark::State& state, const dorvikdb::server::App& app, bool keyed) {
    boost::asio::io_context io;
    for (auto _ : state) {
        Request request = Request::make("GET", "/alldata/order-1");
        if (keyed) request.headers.add("X-Pairing-Key", std::string(KEY));
        const Reply reply = bench::run(io, app.handle(std::move(request)));
        if (reply.status != 200) throw std::runtime_error("GET refused: " + std::to_string(reply.status));
        benchmark::DoNotOptimize(reply.body.data());
    }
}

void BM_HubKeyedDocumentGet(benchmark::State& state) { get_document(state, hub().router->app(), true); }
void BM_BareServerDocumentGet(benchmark::State& state) { get_document(state, *hub().bare, false); }

void BM_HubKeyedDocumentPut(benchmark::State& state) { write(state, true, false); }
void BM_BareServerDocumentPut(benchmark::State& state) { write(state, false, false); }
void BM_HubKeyedBulkDocs100(benchmark::State& state) { write(state, true, true); }
void BM_BareServerBulkDocs100(benchmark::State& state) { write(state, false, true); }

// The hub's store as it serves a satellite's small document PUT: the tlvd file, with the business-day guard
// (its check-day index built first, as the hub's start builds it) or without, through the bare document server
// as the LAN caller, 64 at once. `cpu_us` is the process's CPU per write, the store's own threads included: the
// guard's share of a write, repeatable on a loaded machine where the wall time is not.
double process_cpu_us() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// As many writes at once as the load's connections: the store groups them into shared commits, as it does
// under a satellite's load, so that the disk's flush does not stand for the whole write.
constexpr std::size_t CONCURRENT_PUTS = 64;

void store_put(benchmark::State& state, bool guarded) {
    const bench::TempFile folder("hub-store-put", "unused", "");  // a fresh folder; the store goes beside its file
    auto opened =
        dorvikdb::TlvdAdapter::open_with(folder.folder / tezgaro::backend::STORE_FILE, tezgaro::backend::DB_NAME,
                                         {.cache_bytes = tezgaro::backend::ALLDATA_CACHE_BYTES});
    if (!opened) throw std::runtime_error("store not opened: " + opened.error().message());
    auto adapter = std::make_shared<dorvikdb::TlvdAdapter>(std::move(*opened));
    boost::asio::io_context io;
    dorvikdb::Database db(adapter);
    if (guarded) {
        db = pos_guard::register_guard(dorvikdb::Database(adapter), "tenant-1").first;
        if (!bench::run(io, pos_guard::registered_guard(db)->warm_check_index()))
            throw std::runtime_error("check-day index not built");
    }
    const auto app = dorvikdb::server::build_app(db, tezgaro::backend::hub_server_config());
    std::size_t n = 0;
    double cpu = 0;
    const auto put = [&](std::size_t at) -> boost::asio::awaitable<void> {
        Request request = Request::make("PUT", "/alldata/load-" + std::to_string(at),
                                        R"({"kind":"order","total":1250,"items":["tea","simit"]})");
        request.headers.add("Content-Type", "application/json");
        const Reply reply = co_await app->handle(std::move(request),
                                                 tezgaro::lan_hub::lan_user_ctx(tezgaro::lan_hub::HubCaller::lan_peer));
        if (reply.status != 201)
            throw std::runtime_error("write refused: " + std::to_string(reply.status) + reply.body);
    };
    for (auto _ : state) {
        const double before = process_cpu_us();
        std::vector<std::future<void>> done;
        for (std::size_t i = 0; i < CONCURRENT_PUTS; ++i)
            done.push_back(boost::asio::co_spawn(io, put(n++), boost::asio::use_future));
        io.restart();
        io.run();
        for (auto& each : done) each.get();
        cpu += process_cpu_us() - before;
    }
    state.counters["cpu_us"] = n ? cpu / static_cast<double>(n) : 0;
}

void BM_GuardedStorePut(benchmark::State& state) { store_put(state, true); }
void BM_UnguardedStorePut(benchmark::State& state) { store_put(state, false); }

BENCHMARK(BM_HubKeyedDocumentGet);
BENCHMARK(BM_BareServerDocumentGet);
// 10,000 documents each way, on a store that grows alike on both sides.
BENCHMARK(BM_HubKeyedDocumentPut)->Iterations(10'000);
BENCHMARK(BM_BareServerDocumentPut)->Iterations(10'000);
BENCHMARK(BM_HubKeyedBulkDocs100)->Iterations(100);
BENCHMARK(BM_BareServerBulkDocs100)->Iterations(100);
BENCHMARK(BM_GuardedStorePut)->Iterations(200);
BENCHMARK(BM_UnguardedStorePut)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
