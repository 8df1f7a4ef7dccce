// A bulk write of 10,000 documents through the write gate to the document server with the business-day guard on
// a real store in memory: split at an opening in its middle, beside the same batch with an ordinary document in
// the opening's place, which goes through whole under the shared lock.
#include "support.hpp"

#include <backend/router/write_gate.hpp>
#include <lan_hub/user_ctx.hpp>

#include <dorvikdb/server/app.hpp>
#include <dorvikdb/testing/store.hpp>
#include <pos_guard/guard.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using dorvikdb::server::Context;
using dorvikdb::server::Next;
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

// A fresh store with the gate in front of its document server.
struct Gated {
    Gated()
        : database(
              pos_guard::register_guard(dorvikdb::Database(dorvikdb::testing::memory_adapter()), std::nullopt).first),
          app(dorvikdb::server::build_app(database, config())),
          state{database, pos_guard::BusinessDayLock{}, app.get()},
          layers{tezgaro::backend::alldata_write_gate(state)} {}
    Gated(const Gated&) = delete;
    Gated& operator=(const Gated&) = delete;

    static dorvikdb::server::ServerConfig config() {
        dorvikdb::server::ServerConfig config;
        config.db_name = "alldata";
        config.host = "0.0.0.0";
        return config;
    }

    boost::asio::awaitable<Reply> post(Request request) const {
        Context context = app->begin(request);
        context.user = tezgaro::lan_hub::lan_user_ctx(true);
        co_return co_await Next(layers, 0, terminal)(request, context);
    }

    dorvikdb::Database database;
    std::unique_ptr<dorvikdb::server::App> app;
    tezgaro::backend::WriteGateState state;
    std::vector<dorvikdb::server::Layer> layers;
    Next::Terminal terminal = [this](Request& request, Context& context) { return app->serve(request, context); };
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
        const Reply reply = bench::run(io, gated->post(std::move(request)));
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

void print_ratio(const bench::TimesReporter& times) {
    std::printf("\nratio (split at an opening / whole): %.2f  (target <= 1.3)\n",
                times.ratio("BM_BulkWrite_SplitAtOpening", "BM_BulkWrite_Whole"));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratio(reporter);
    benchmark::Shutdown();
    return 0;
}
