// A full conflict scan of 50,000 documents holding 100 cashbox conflicts that every scan refuses again (the
// refusals logged once, by the first scan), beside a listing of the same store with documents and conflicts
// (target: at most 1.5x the listing).
#include "support.hpp"

#include "primary_workers/conflict_resolver/conflict_resolver.hpp"
#include "primary_workers/mod.hpp"

#include <common/log.hpp>
#include <dorvikdb/testing/store.hpp>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace pw = tezgaro::primary_workers;

// Cashbox documents fall on every 50,000 / 100 = 500th number: 0, 500 and so on up to 49,500,
// which makes exactly 100.
constexpr int DOCUMENTS = 50000;
constexpr int CONFLICTS = 100;

// Builds one leaf with its ancestry. `ids` runs from newest to oldest and can't be empty, as its
// front becomes the revision's hash: generation 2 with {"a", "o"} is revision 2-a whose parent is
// 1-o. `n` only varies the name and price, so leaves of one document differ.
dorvikdb::Document leaf(std::string id, std::string_view db_name, int gen, std::vector<std::string> ids, int n) {
    dorvikdb::Document doc;
    doc.id = std::move(id);
    doc.rev = dorvikdb::Revision{uint64_t(gen), ids.front()};
    boost::json::array history(ids.begin(), ids.end());
    doc.body = boost::json::object{{"db_name", db_name},
                                   {"name", "Ürün " + std::to_string(n)},
                                   {"price", 100 + n % 50},
                                   {"_revisions", boost::json::object{{"start", gen}, {"ids", history}}}};
    return doc;
}

// The members are initialised in this order and depend on it: the context needs the executor of
// `io` and the adapter, and the worker needs the context.
struct Site {
    boost::asio::io_context io;
    dorvikdb::AdapterPtr adapter = dorvikdb::testing::memory_adapter();
    pw::WorkerContext context = pw::WorkerContext::make(pw::open_guarded_store(adapter, "T1"), "T1", std::nullopt,
                                                        "primary-native",
                                                        pw::WorkerRuntime{.executor = io.get_executor()});
    pw::conflict_resolver::ConflictResolver worker{context};

    // With new_edits off the store keeps the given revisions as they are, which is how two leaves
    // can be written under one id. The write goes to the adapter itself, not through the guarded
    // store in `context`.
    void write(std::vector<dorvikdb::Document> docs) {
        auto r = bench::run(io, adapter->bulk_docs(std::move(docs), {.new_edits = false}));
        if (!r) throw std::runtime_error(r.error().message());
    }
};

// Built on the first call and shared by both benchmarks, so they read the same documents. It is
// held by pointer until the process ends.
Site& site() {
    static Site* s = [] {
        // Swallows the log lines, so the refusals of the first scan don't mix with the benchmark's
        // output.
        common::set_log_sink([](common::LogLevel, std::string_view) {});
        auto* made = new Site;
        std::vector<dorvikdb::Document> docs;
        for (int i = 0; i < DOCUMENTS; ++i) {
            const bool cashbox = i % (DOCUMENTS / CONFLICTS) == 0;
            char id[32];
            std::snprintf(id, sizeof id, "doc-%06d", i);
            docs.push_back(leaf(id, cashbox ? "cashbox" : "products", 1, {"o"}, i));
            // Adds 2-a and 2-b as children of the 1-o just pushed. Neither descends from the
            // other, so the document is left in conflict.
            if (cashbox) {
                docs.push_back(leaf(id, "cashbox", 2, {"a", "o"}, i + 1));
                docs.push_back(leaf(id, "cashbox", 2, {"b", "o"}, i + 2));
            }
            // Checked only after a document's leaves are complete, so they travel in one batch,
            // which may slightly exceed 1,000. std::exchange hands the batch over and leaves
            // `docs` empty for the next.
            if (docs.size() >= 1000) made->write(std::exchange(docs, {}));
        }
        made->write(std::move(docs));
        // Run untimed, so the timed scans find the refusals already logged. Exactly 100 must be
        // recorded; otherwise the store doesn't hold the conflicts this benchmark is about.
        auto first = bench::run(made->io, made->worker.scan());
        if (!first || made->worker.logged_rejections.size() != CONFLICTS) throw std::runtime_error("scan failed");
        return made;
    }();
    return *s;
}

void BM_ConflictScan50k(benchmark::State& state) {
    auto& s = site();
    for (auto _ : state) {
        auto r = bench::run(s.io, s.worker.scan());
        // An empty result shows that the conflicts are still there, so the next iteration has the
        // same ones to refuse.
        if (!r || !r->empty()) throw std::runtime_error("the scan settled something");
    }
}

void BM_AllDocsConflicts50k(benchmark::State& state) {
    auto& s = site();
    for (auto _ : state) {
        dorvikdb::AllDocsOptions options{.include_docs = true, .conflicts = true};
        auto r = bench::run(s.io, s.context.database.all_docs(std::move(options)));
        // Expects one row for each document and not for each leaf: the 200 extra cashbox leaves
        // don't add rows.
        if (!r || r->rows.size() != DOCUMENTS) throw std::runtime_error("listing failed");
        benchmark::DoNotOptimize(r);
    }
}

BENCHMARK(BM_AllDocsConflicts50k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConflictScan50k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Keeps the measured times, so the ratio can be printed once both benchmarks have run. The
    // names passed to ratio() must match the registered functions.
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A scan of 60 ms beside a listing of 50 ms prints 1.20. The target is only printed; the exit
    // code is 0 either way.
    std::printf("\nconflict scan / listing: %.2f  (target <= 1.5)\n",
                reporter.ratio("BM_ConflictScan50k", "BM_AllDocsConflicts50k"));
    benchmark::Shutdown();
    return 0;
}
