// A satellite's keyed GET of one small document through the hub's whole router (its security check on the
// matched row's policy, the write gate, the user-context check), beside the same GET from the bare document
// server on the same store, in the same run: what the hub puts in front costs at most a tenth.
#include "support.hpp"

#include <backend/mod.hpp>
#include <backend/router/mod.hpp>
#include <common/hex.hpp>
#include <common/time.hpp>

#include <dorvikdb/server/app.hpp>
#include <dorvikdb/testing/store.hpp>

#include <benchmark/benchmark.h>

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

BENCHMARK(BM_HubKeyedDocumentGet);
BENCHMARK(BM_BareServerDocumentGet);

}  // namespace

BENCHMARK_MAIN();
