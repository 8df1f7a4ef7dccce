// A bulk write of 10,000 documents through the write gate to the document server with the business-day guard on
// a real store in memory: split at an opening in its middle, beside the same batch with an ordinary document in
// the opening's place, which goes through whole under the shared lock.
#include "support.hpp"

#include <backend/router/mod.hpp>
#include <backend/router/write_gate.hpp>
#include <lan_hub/user_ctx.hpp>

#include <dorvikdb/server/app.hpp>
#include <dorvikdb/testing/store.hpp>
#include <pos_guard/guard.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using dorvikdb::server::Reply;
using dorvikdb::server::Request;

constexpr int DOCS = 10'000;

std::string batch_body(bool with_opening) {
    std::string body = R"({"docs":[)";
    for (int i = 0; i < DOCS; ++i) {
        if (i > 0) body += ',';
        if (with_opening && i == DOCS / 2) {
            body += R"({"_id":"business-day-event:o1","db_name":"business_day_events",)"
                    R"("eventType":"business_day_opened","occurredAt":"2024-05-01T08:00:00Z"})";
        } else {
            body += fmt::format(R"({{"_id":"order:{:05}","lines":[{{"item":"çay","qty":2}}],"total":40}})", i);
        }
    }
    return body + "]}";
}

// A fresh store with the gate in front of its document server, in the hub's order.
struct Gated {
    Gated()
        : database(
              pos_guard::register_guard(dorvikdb::Database(dorvikdb::testing::memory_adapter()), std::nullopt).first),
          documents(tezgaro::backend::build_document_server_router(database, {})),
          hub(std::make_unique<dorvikdb::server::App>(tezgaro::backend::HUB_BODY_LIMIT)) {
        const tezgaro::backend::HubRouterInputs inputs{
            .local_db = database, .business_day_lock = std::make_shared<pos_guard::BusinessDayLock>()};
        tezgaro::backend::HubLayers layers;
        tezgaro::backend::write_gate_hook()(inputs, *documents, layers);
        for (auto& check : layers.head_checks) hub->add_head_check(std::move(check));
        hub->set_fallback(*documents, std::move(layers.fallback));
    }

    dorvikdb::Database database;
    std::unique_ptr<dorvikdb::server::App> documents;
    std::unique_ptr<dorvikdb::server::App> hub;
};

void write_batch(benchmark::State& state, bool with_opening) {
    const std::string body = batch_body(with_opening);
    for (auto _ : state) {
        state.PauseTiming();
        auto gated = std::make_unique<Gated>();
        Request request = Request::make("POST", "/alldata/_bulk_docs", body);
        request.headers.add("Content-Type", "application/json");
        boost::asio::io_context io;
        state.ResumeTiming();
        const Reply reply = bench::run(
            io,
            gated->hub->handle(std::move(request), tezgaro::lan_hub::lan_user_ctx(tezgaro::lan_hub::HubCaller::till)));
        if (reply.status != 201) throw std::runtime_error("bulk write refused: " + reply.body);
        state.PauseTiming();
        gated.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * DOCS);
}

void BM_BulkWrite_SplitAtOpening(benchmark::State& state) { write_batch(state, true); }
void BM_BulkWrite_Whole(benchmark::State& state) { write_batch(state, false); }
BENCHMARK(BM_BulkWrite_SplitAtOpening)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkWrite_Whole)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
