// Push of 10,000 documents of 1 KB from one local server to another: our replicator through the remote
// adapter on both sides, beside PouchDB's replicator on the same pair of servers. Each iteration replicates
// into a fresh empty target; only the replication itself is timed. The hub's cloud link pushes the same
// documents from its own store to a fresh server until its full push is marked, beside our plain push.
#include "support.hpp"

#include "backend/remote/link/cloud_link.hpp"

#include <loopback.hpp>

#include <dorvikdb/adapter_http/http_adapter.hpp>
#include <dorvikdb/replication/replication.hpp>

#include <common/async/runtime.hpp>
#include <common/http_client.hpp>

#include <boost/asio/this_coro.hpp>
#include <boost/json/parse.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using dorvikdb::server::testing::LoopbackServer;

constexpr int DOCS = 10'000;
constexpr uint64_t BATCH = 100;

std::string url_of(const LoopbackServer& server) {
    return fmt::format("http://127.0.0.1:{}/alldata", server.server->port());
}

// About 1 KB of JSON each, as a receipt document of the register is.
void fill(dorvikdb::Adapter& adapter) {
    for (int first = 0; first < DOCS; first += 1000) {
        std::vector<dorvikdb::Document> docs;
        for (int i = first; i < first + 1000; ++i) {
            dorvikdb::Document doc;
            doc.id = fmt::format("receipt-{:06}", i);
            doc.body = boost::json::object{{"db_name", "receipts"},
                                           {"type", "receipt"},
                                           {"schemaVersion", 2},
                                           {"totalKurus", 12500 + i},
                                           {"lines", std::string(900, 'x')}};
            docs.push_back(std::move(doc));
        }
        auto written = dorvikdb::testing::run(adapter.bulk_docs(std::move(docs), dorvikdb::BulkDocsOptions{}));
        if (!written) throw std::runtime_error(written.error().message());
    }
}

LoopbackServer& source() {
    static auto* server = [] {
        auto* s = new LoopbackServer();
        fill(*s->t.adapter);
        return s;
    }();
    return *server;
}

// Replicates until the first pass has caught up; answers the documents written.
boost::asio::awaitable<uint64_t> push(std::string from, std::string to) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto client = common::http::Client::create(executor);
    if (!client) throw std::runtime_error(client.error().message);
    dorvikdb::ReplicationOptions options{.poll_interval = std::chrono::milliseconds(100), .batch_size = BATCH};
    auto handle = dorvikdb::replication::start(executor, dorvikdb::http_adapter_new(from, *client),
                                               dorvikdb::http_adapter_new(to, *client), std::move(options));
    uint64_t written = 0;
    while (auto event = co_await handle.events.recv()) {
        using Event = dorvikdb::ReplicationEvent;
        if (const auto* progress = std::get_if<Event::Progress>(&event->value)) written = progress->docs_written;
        if (const auto* error = std::get_if<Event::Error>(&event->value)) throw std::runtime_error(error->text);
        if (std::holds_alternative<Event::Paused>(event->value)) break;
    }
    handle.token.cancel();
    while (co_await handle.events.recv()) {}
    co_return written;
}

void BM_Push_ours(benchmark::State& state) {
    const std::string from = url_of(source());
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<LoopbackServer>();
        boost::asio::io_context io;
        state.ResumeTiming();
        const uint64_t written = bench::run(io, push(from, url_of(*target)));
        state.PauseTiming();
        if (written != DOCS) state.SkipWithError("not every document was written");
        target.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * DOCS);
}

void BM_Push_pouchdb(benchmark::State& state) {
    const std::string dir = TEZGARO_SOURCE_DIR;
    if (!std::filesystem::exists(dir + "/tests/interop/node_modules/pouchdb-replication")) {
        state.SkipWithError("PouchDB is missing: npm ci in tests/interop");
        return;
    }
    const std::string from = url_of(source());
    for (auto _ : state) {
        auto target = std::make_unique<LoopbackServer>();
        const std::string command = fmt::format("node {}/bench/replication_push.js {} {}", dir, from, url_of(*target));
        std::FILE* out = ::popen(command.c_str(), "r");
        std::string text;
        char buffer[256];
        while (out != nullptr && std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
        if (out == nullptr || ::pclose(out) != 0) {
            state.SkipWithError("the PouchDB push failed");
            return;
        }
        const auto reply = boost::json::parse(text).as_object();
        if (reply.at("docs_written").to_number<int64_t>() != DOCS)
            state.SkipWithError("not every document was written");
        state.SetIterationTime(reply.at("seconds").to_number<double>());
    }
    state.SetItemsProcessed(state.iterations() * DOCS);
}

// From the hub's store (the source server's own) through the link, until the marker holds the version.
void BM_CloudFullPush(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / fmt::format("bench-cloud-push-{}", ::getpid());
    std::filesystem::create_directories(folder);
    const dorvikdb::Database local(source().t.adapter);
    common::async::Runtime runtime(2);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<LoopbackServer>();
        dorvikdb::server::TaskRegistry registry;
        auto link = std::make_unique<tezgaro::backend::CloudLink>(tezgaro::backend::CloudLinkOptions{
            .log = {.out = [](std::string_view) {}, .err = [](std::string_view) {}}});
        const std::string version = fmt::format("bench-{}", ++round);
        link->attach({.executor = runtime.executor(),
                      .database = local,
                      .data_folder = folder,
                      .version = version,
                      .registry = registry});
        const auto marker = folder / tezgaro::backend::CLOUD_PUSH_MARKER;
        state.ResumeTiming();
        if (!link->start_cloud_sync(tezgaro::backend::RemoteSyncTarget{url_of(*target), "bench"})) {
            state.SkipWithError("the link refused the target");
            return;
        }
        while (!std::filesystem::exists(marker) || dorvikdb::testing::run(target->t.adapter->info())->doc_count < DOCS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.PauseTiming();
        link.reset();
        std::filesystem::remove(marker);
        target.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations() * DOCS);
}

BENCHMARK(BM_Push_ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Push_pouchdb)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_CloudFullPush)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
