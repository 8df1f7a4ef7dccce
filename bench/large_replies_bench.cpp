// Long replies through the server's routes over a large store, beside SQLite reading the same documents in the
// same run, and the selector index's fill at start. Each reply is pulled piece by piece as a session would and its pieces dropped; the peak RSS is reset
// before each reply, so rss_growth_mb is what the reply itself held at its peak.
#include "support.hpp"

#include "dorvikdb/adapter_tlvd/adapter.hpp"
#include "dorvikdb/changes/selector_index.hpp"
#include "dorvikdb/server/app.hpp"
#include "dorvikdb/server/config.hpp"

#include <dorvikdb/facade/database.hpp>

#include <common/json.hpp>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace asio = boost::asio;
using namespace dorvikdb;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

int store_docs() {
    const char* text = std::getenv("BENCH_LARGE_DOCS");
    return text ? std::max(1, std::atoi(text)) : 200000;
}

std::filesystem::path scratch_dir() {
    static const auto dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("tz-large-replies-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

// A check-event-like document of about 400 bytes.
boost::json::object make_body(int i) {
    return boost::json::object{{"type", "check_event"},
                               {"checkId", "check-" + std::to_string(i / 10)},
                               {"businessDayId", "day-" + std::to_string(i / 3500)},
                               {"n", i},
                               {"lines", boost::json::array{boost::json::object{{"item", "Lahmacun"}, {"qty", 2}},
                                                            boost::json::object{{"item", "Ayran"}, {"qty", 1}}}},
                               {"note", std::string(240, 'n')}};
}

std::string doc_id(int i) {
    char id[32];
    std::snprintf(id, sizeof id, "ev-%09d", i);
    return id;
}

long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    }
    return 0;
}
long rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    }
    return 0;
}
// Sets the peak back to the present RSS.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Fixture {
    std::filesystem::path tlvd_path = scratch_dir() / "large.tlvd";
    std::filesystem::path sqlite_path = scratch_dir() / "large.sqlite";
    asio::io_context io;
    std::unique_ptr<server::App> app;
    std::unique_ptr<server::App> whole_app;
    std::shared_ptr<TlvdAdapter> adapter;
    sqlite3* sqlite = nullptr;
    int docs = store_docs();

    Fixture() {
        auto adapter = TlvdAdapter::open_with(tlvd_path, "alldata");
        check(adapter.has_value(), "open store");
        auto store = std::make_shared<TlvdAdapter>(std::move(*adapter));
        check(sqlite3_open(sqlite_path.c_str(), &sqlite) == SQLITE_OK, "sqlite open");
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
             "CREATE TABLE docs(id TEXT PRIMARY KEY, rev TEXT, seq INTEGER, body BLOB) WITHOUT ROWID;"
             "CREATE TABLE changes(seq INTEGER PRIMARY KEY, id TEXT, deleted INTEGER);");
        sqlite3_stmt* doc = nullptr;
        sqlite3_stmt* change = nullptr;
        sqlite3_prepare_v2(sqlite, "INSERT INTO docs VALUES(?,?,?,?)", -1, &doc, nullptr);
        sqlite3_prepare_v2(sqlite, "INSERT INTO changes(seq, id, deleted) VALUES(?, ?, 0)", -1, &change, nullptr);
        for (int first = 0; first < docs; first += 1000) {
            std::vector<Document> batch;
            exec("BEGIN");
            for (int i = first; i < std::min(first + 1000, docs); ++i) {
                Document d;
                d.id = doc_id(i);
                d.body = make_body(i);
                const std::string body = common::json::canonical(d.body);
                sqlite3_bind_text(doc, 1, d.id.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(doc, 2, "1-00000000000000000000000000000000", -1, SQLITE_STATIC);
                sqlite3_bind_int64(doc, 3, i + 1);
                sqlite3_bind_blob(doc, 4, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
                check(sqlite3_step(doc) == SQLITE_DONE, "sqlite insert");
                sqlite3_reset(doc);
                sqlite3_bind_int64(change, 1, i + 1);
                sqlite3_bind_text(change, 2, d.id.c_str(), -1, SQLITE_TRANSIENT);
                check(sqlite3_step(change) == SQLITE_DONE, "sqlite insert");
                sqlite3_reset(change);
                batch.push_back(std::move(d));
            }
            exec("COMMIT");
            auto written = bench::run(io, store->bulk_docs(std::move(batch), BulkDocsOptions{}));
            check(written.has_value(), "bulk write");
        }
        sqlite3_finalize(doc);
        sqlite3_finalize(change);
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
        server::ServerConfig config;
        config.db_name = "alldata";
        this->adapter = store;
        app = server::build_app(Database(store), config);
        // Every reply read whole, as the server answered before it paged its replies: the figure to compare.
        config.reply_page_rows = std::numeric_limits<std::size_t>::max();
        whole_app = server::build_app(Database(store), config);
    }
    ~Fixture() {
        sqlite3_close(sqlite);
        std::filesystem::remove_all(scratch_dir());
    }
    Database db() const { return Database(adapter); }
    void exec(const char* sql) { check(sqlite3_exec(sqlite, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }

    // The reply's length; its pieces are dropped as they come.
    std::size_t pull(std::string_view target, bool whole = false) {
        server::Reply reply = bench::run(io, (whole ? whole_app : app)->handle(server::Request::make("GET", target, {})));
        check(reply.status == 200, "reply status");
        if (!reply.stream) return reply.body.size();
        std::size_t bytes = 0;
        while (auto piece = bench::run(io, reply.stream->next())) bytes += piece->size();
        return bytes;
    }

    // The same rows out of SQLite, written into a reply-like text a page at a time.
    std::size_t sqlite_rows(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(sqlite, sql, -1, &stmt, nullptr);
        std::string page;
        std::size_t bytes = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            page += "{\"id\":\"";
            page.append(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            page += "\",\"doc\":";
            page.append(static_cast<const char*>(sqlite3_column_blob(stmt, 1)),
                        static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
            page += "},";
            if (page.size() > (1u << 20)) {
                bytes += page.size();
                page.clear();
            }
        }
        sqlite3_finalize(stmt);
        return bytes + page.size();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// `read` answers the count the `counted` counter shows.
void measure(benchmark::State& state, const std::function<std::size_t()>& read,
             const char* counted = "reply_bytes") {
    std::size_t bytes = 0;
    long growth_kb = 0;
    for (auto _ : state) {
        // What earlier replies left with the allocator goes back first, so the growth is this reply's own.
        ::malloc_trim(0);
        reset_peak();
        const long before = rss_kb();
        bytes = read();
        growth_kb = std::max(growth_kb, peak_rss_kb() - before);
    }
    state.counters[counted] = static_cast<double>(bytes);
    state.counters["rss_growth_mb"] = static_cast<double>(growth_kb) / 1024.0;
    state.counters["docs"] = fixture().docs;
}

void BM_Server_ChangesSince0Docs(benchmark::State& state) {
    auto& f = fixture();
    measure(state, [&] { return f.pull("/alldata/_changes?since=0&include_docs=true"); });
}
void BM_ServerWhole_ChangesSince0Docs(benchmark::State& state) {
    auto& f = fixture();
    measure(state, [&] { return f.pull("/alldata/_changes?since=0&include_docs=true", true); });
}
void BM_Sqlite_ChangesSince0Docs(benchmark::State& state) {
    auto& f = fixture();
    measure(state, [&] {
        return f.sqlite_rows("SELECT c.id, d.body FROM changes c JOIN docs d ON d.id = c.id ORDER BY c.seq");
    });
}
void BM_Server_AllDocsDocs(benchmark::State& state) {
    auto& f = fixture();
    measure(state, [&] { return f.pull("/alldata/_all_docs?include_docs=true"); });
}
void BM_ServerWhole_AllDocsDocs(benchmark::State& state) {
    auto& f = fixture();
    measure(state, [&] { return f.pull("/alldata/_all_docs?include_docs=true", true); });
}
void BM_Sqlite_AllDocsDocs(benchmark::State& state) {
    auto& f = fixture();
    measure(state, [&] { return f.sqlite_rows("SELECT id, body FROM docs ORDER BY id"); });
}
// The selector index filled from nothing over the whole store, as a server's start does; the peak RSS growth
// includes what the filled index holds.
void BM_SelectorIndexWarmUp(benchmark::State& state) {
    auto& f = fixture();
    measure(
        state,
        [&] {
            auto index = std::make_shared<changes::SelectorIndex>(std::vector<std::string>{"type", "checkId"});
            auto done = bench::run(f.io, changes::selector_index::refresh(*index, f.db()));
            check(done.has_value() && done->has_value(), "index refresh");
            return index->state.entries.size();
        },
        "entries");
}

// File bytes per document, as a time-less figure: the counter carries it.
void BM_FileBytesPerDoc(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.docs);
    state.counters["tlvd_bytes_per_doc"] =
        static_cast<double>(std::filesystem::file_size(f.tlvd_path)) / static_cast<double>(f.docs);
    state.counters["sqlite_bytes_per_doc"] =
        static_cast<double>(std::filesystem::file_size(f.sqlite_path)) / static_cast<double>(f.docs);
}

BENCHMARK(BM_Server_ChangesSince0Docs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ServerWhole_ChangesSince0Docs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Sqlite_ChangesSince0Docs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Server_AllDocsDocs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ServerWhole_AllDocsDocs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Sqlite_AllDocsDocs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SelectorIndexWarmUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FileBytesPerDoc)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
