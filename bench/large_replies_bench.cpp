// Long replies through the server's routes over a large store and over generated histories of each size, beside
// SQLite reading the same documents in the same run, and the selector index's fill at start. Each reply is pulled piece
// by piece as a session would and its pieces dropped; the peak RSS is reset before each reply, so rss_growth_mb is what
// the reply itself held at its peak.
#include "support.hpp"

#include "dorvikdb/adapter_tlvd/adapter.hpp"
#include "dorvikdb/changes/context.hpp"
#include "dorvikdb/changes/selector_index.hpp"
#include "dorvikdb/server/app.hpp"
#include "dorvikdb/server/config.hpp"

#include <dorvikdb/facade/database.hpp>

#include "history/history.hpp"

#include <common/json.hpp>
#include <common/memory.hpp>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace dorvikdb;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// BENCH_REPLY_PAGE_ROWS sets the rows of a reply's page in place of the server's own, to compare page lengths in
// the same run.
std::size_t reply_page_rows() {
    const char* text = std::getenv("BENCH_REPLY_PAGE_ROWS");
    return text && std::atoi(text) > 0 ? static_cast<std::size_t>(std::atoi(text)) : changes::REPLY_PAGE_ROWS;
}

int store_docs() {
    const char* text = std::getenv("BENCH_LARGE_DOCS");
    return text ? std::max(1, std::atoi(text)) : 200000;
}

std::filesystem::path scratch_dir() {
    // Gone at exit: made before the fixtures that keep their files in it, it is destroyed after them.
    static const struct Scratch {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("tz-large-replies-" + std::to_string(::getpid()));
        Scratch() { std::filesystem::create_directories(path); }
        ~Scratch() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } dir;
    return dir.path;
}

// A check-event-like document of about 400 bytes.
boost::json::object make_body(int i) {
    return boost::json::object{{"type", "check_event"},
                               {"checkId", "check-" + std::to_string(i / 10)},
                               {"businessDayId", "day-" + std::to_string(i / 3500)},
                               {"n", i},
                               {"lines",
                                boost::json::array{boost::json::object{{"item", "Lahmacun"}, {"qty", 2}},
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
// The bytes a file takes on the disk (its allocated blocks), which a sparse file's holes do not.
uint64_t disk_bytes(const std::filesystem::path& path) {
    struct stat info {};
    check(::stat(path.c_str(), &info) == 0, "stat");
    return static_cast<uint64_t>(info.st_blocks) * 512;
}
// Sets the peak back to the present RSS.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A store of our own beside an SQLite file holding the same documents (each body in the canonical text a
// reply shows, the change log in the store's order), and the server's routes over the store.
struct Fixture {
    std::filesystem::path tlvd_path;
    std::filesystem::path sqlite_path;
    std::filesystem::path written_path;  // the store file as the write path left it (a copy may fill its holes)
    asio::io_context io;
    std::unique_ptr<server::App> app;
    std::unique_ptr<server::App> whole_app;
    std::shared_ptr<TlvdAdapter> adapter;
    sqlite3* sqlite = nullptr;
    int docs = 0;

    // `fill` writes the store's documents on an io_context of its own, so nothing it leaves running shares the
    // replies' thread; the SQLite file is then written from what the store holds.
    // With `kept` set, a copy of the file there is read instead, and `fill` is not called: the replies never
    // read the kept file itself.
    Fixture(const std::string& name, const std::function<void(asio::io_context&, std::shared_ptr<TlvdAdapter>)>& fill,
            const std::optional<std::filesystem::path>& kept = std::nullopt)
        : tlvd_path(scratch_dir() / (name + ".tlvd")),
          sqlite_path(scratch_dir() / (name + ".sqlite")),
          written_path(kept.value_or(tlvd_path)) {
        if (kept) {
            std::filesystem::copy_file(*kept, tlvd_path, std::filesystem::copy_options::overwrite_existing);
        } else {
            auto opened = TlvdAdapter::open_with(tlvd_path, "alldata");
            check(opened.has_value(), "open store");
            asio::io_context writing;
            fill(writing, std::make_shared<TlvdAdapter>(std::move(*opened)));
        }
        auto opened = TlvdAdapter::open_with(tlvd_path, "alldata");
        check(opened.has_value(), "open store");
        adapter = std::make_shared<TlvdAdapter>(std::move(*opened));
        copy_into_sqlite();
        server::ServerConfig config;
        config.db_name = "alldata";
        config.reply_page_rows = reply_page_rows();
        app = server::build_app(Database(adapter), config);
        // Every reply read whole, as the server answered before it paged its replies: the figure to compare.
        config.reply_page_rows = std::numeric_limits<std::size_t>::max();
        whole_app = server::build_app(Database(adapter), config);
    }
    ~Fixture() {
        sqlite3_close(sqlite);
        std::filesystem::remove(tlvd_path);
        std::filesystem::remove(sqlite_path);
    }
    Database db() const { return Database(adapter); }
    void exec(const char* sql) { check(sqlite3_exec(sqlite, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }

    void copy_into_sqlite() {
        check(sqlite3_open(sqlite_path.c_str(), &sqlite) == SQLITE_OK, "sqlite open");
        exec(
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
            "CREATE TABLE docs(id TEXT PRIMARY KEY, rev TEXT, seq INTEGER, body BLOB) WITHOUT ROWID;"
            "CREATE TABLE changes(seq INTEGER PRIMARY KEY, id TEXT, deleted INTEGER);");
        sqlite3_stmt* doc = nullptr;
        sqlite3_stmt* change = nullptr;
        sqlite3_prepare_v2(sqlite, "INSERT INTO docs VALUES(?,?,?,?)", -1, &doc, nullptr);
        sqlite3_prepare_v2(sqlite, "INSERT INTO changes(seq, id, deleted) VALUES(?, ?, ?)", -1, &change, nullptr);
        ChangesQuery query;
        query.since = Seq(0);
        query.limit = 1000;
        query.include_docs = true;
        for (;;) {
            auto page = bench::run(io, adapter->changes(query));
            check(page.has_value(), "changes read");
            if (page->results.empty()) break;
            exec("BEGIN");
            for (const auto& row : page->results) {
                const std::uint64_t seq = row.seq.as_number();
                sqlite3_bind_int64(change, 1, static_cast<sqlite3_int64>(seq));
                sqlite3_bind_text(change, 2, row.id.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(change, 3, row.deleted ? 1 : 0);
                check(sqlite3_step(change) == SQLITE_DONE, "sqlite insert");
                sqlite3_reset(change);
                if (row.deleted || !row.doc) continue;
                boost::json::object body = row.doc->as_object();
                body.erase("_id");
                body.erase("_rev");
                const std::string text = common::json::canonical(body);
                sqlite3_bind_text(doc, 1, row.id.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(doc, 2, row.changes.front().rev.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(doc, 3, static_cast<sqlite3_int64>(seq));
                sqlite3_bind_blob(doc, 4, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
                check(sqlite3_step(doc) == SQLITE_DONE, "sqlite insert");
                sqlite3_reset(doc);
                ++docs;
            }
            exec("COMMIT");
            query.since = page->last_seq;
        }
        sqlite3_finalize(doc);
        sqlite3_finalize(change);
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    // The reply's length; its pieces are dropped as they come. With `hash`, a hash of its bytes (FNV-1a, 32
    // bits so a counter shows it whole), for telling two builds' replies apart.
    std::size_t pull(std::string_view target, bool whole = false, std::uint32_t* hash = nullptr) {
        return pull_reply(server::Request::make("GET", target, {}), whole, hash);
    }
    // The same for a POST of a JSON body.
    std::size_t post(std::string_view target, std::string body, std::uint32_t* hash = nullptr) {
        server::Request request = server::Request::make("POST", target, std::move(body));
        request.headers.add("Content-Type", "application/json");
        return pull_reply(std::move(request), false, hash);
    }
    std::size_t pull_reply(server::Request request, bool whole, std::uint32_t* hash) {
        server::Reply reply = bench::run(io, (whole ? whole_app : app)->handle(std::move(request)));
        check(reply.status == 200, "reply status");
        std::uint32_t h = 2166136261u;
        const auto add = [&](std::string_view bytes) {
            if (hash == nullptr) return;
            for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        };
        std::size_t bytes = 0;
        if (!reply.stream) {
            add(reply.body);
            bytes = reply.body.size();
        }
        while (reply.stream) {
            auto piece = bench::run(io, reply.stream->next());
            if (!piece) break;
            add(*piece);
            bytes += piece->size();
        }
        if (hash != nullptr) *hash = h;
        return bytes;
    }

    // The store's side of each reply alone, in process as SQLite's side is: the pages the server's reply reads,
    // with the same options and page length, their rows counted and dropped, no reply text written.
    std::size_t store_changes_pages() {
        ChangesQuery query;
        query.since = Seq(0);
        query.limit = reply_page_rows();
        query.include_docs = true;
        query.doc_text = true;
        query.row_text = true;
        std::size_t bytes = 0;
        for (;;) {
            auto page = bench::run(io, adapter->changes(query));
            check(page.has_value(), "changes read");
            for (const auto& row : page->results) bytes += row.row_text ? row.row_text->size() : 0;
            if (page->results.size() < *query.limit) break;
            query.since = page->last_seq;
        }
        return bytes;
    }
    std::size_t store_all_docs_pages() {
        AllDocsOptions options;
        options.include_docs = true;
        options.doc_text = true;
        options.row_text = true;
        options.limit = reply_page_rows();
        std::size_t bytes = 0;
        for (bool first = true;; first = false) {
            auto page = bench::run(io, adapter->all_docs(options));
            check(page.has_value(), "all_docs read");
            // After the first page, each read starts at the last key sent, as the reply's do.
            std::span<const AllDocsRow> rows = page->rows;
            if (!first && !rows.empty()) rows = rows.subspan(1);
            for (const auto& row : rows) bytes += row.row_text ? row.row_text->size() : 0;
            if (page->rows.size() < *options.limit) break;
            options.start_key = std::string(page->rows.back().key_view());
            options.limit = reply_page_rows() + 1;
        }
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

// The synthetic store: check-event-like documents in id order.
void fill_synthetic(asio::io_context& io, const std::shared_ptr<TlvdAdapter>& store) {
    const int docs = store_docs();
    for (int first = 0; first < docs; first += 1000) {
        std::vector<Document> batch;
        for (int i = first; i < std::min(first + 1000, docs); ++i) {
            Document d;
            d.id = doc_id(i);
            d.body = make_body(i);
            batch.push_back(std::move(d));
        }
        auto written = bench::run(io, store->bulk_docs(std::move(batch), BulkDocsOptions{}));
        check(written.has_value(), "bulk write");
    }
}

Fixture& fixture() {
    static Fixture f("large",
                     [](asio::io_context& io, std::shared_ptr<TlvdAdapter> store) { fill_synthetic(io, store); });
    return f;
}

// A generated history of `days`, written through the guarded write path as the tills write it: a copy of the one
// every history benchmark reads (writing a year takes minutes).
Fixture& history_fixture(int days) {
    static std::map<int, std::unique_ptr<Fixture>> made;
    auto& slot = made[days];
    if (!slot)
        slot = std::make_unique<Fixture>("history-" + std::to_string(days), nullptr,
                                         bench::history::kept_history(days).file);
    return *slot;
}

// `read` answers the count the `counted` counter shows.
void measure(benchmark::State& state, const std::function<std::size_t()>& read, const char* counted = "reply_bytes",
             const Fixture* of = nullptr) {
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
    state.counters["docs"] = (of ? *of : fixture()).docs;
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

// Both replies over a generated history of each size, ours and SQLite's on the same documents, timed within
// one benchmark (the history is written once per process): the best of BENCH_HISTORY_READS reads each (two
// unless set; more for a profile of the reads), and the file sizes.
int history_reads() {
    const char* text = std::getenv("BENCH_HISTORY_READS");
    return text ? std::max(1, std::atoi(text)) : 2;
}
void BM_History(benchmark::State& state, int days) {
    auto& f = history_fixture(days);
    const auto best_ms = [](const std::function<std::size_t()>& read) {
        double best = std::numeric_limits<double>::max();
        for (int i = 0; i < history_reads(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(read());
            best = std::min(
                best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    for (auto _ : state) {
        state.counters["changes_ms"] = best_ms([&] { return f.pull("/alldata/_changes?since=0&include_docs=true"); });
        state.counters["sqlite_changes_ms"] = best_ms([&] {
            return f.sqlite_rows("SELECT c.id, d.body FROM changes c JOIN docs d ON d.id = c.id ORDER BY c.seq");
        });
        state.counters["all_docs_ms"] = best_ms([&] { return f.pull("/alldata/_all_docs?include_docs=true"); });
        state.counters["sqlite_all_docs_ms"] =
            best_ms([&] { return f.sqlite_rows("SELECT id, body FROM docs ORDER BY id"); });
        // The split of the reply's time: the store's reads alone, the rest is the server's paging and writing.
        state.counters["store_changes_ms"] = best_ms([&] { return f.store_changes_pages(); });
        state.counters["store_all_docs_ms"] = best_ms([&] { return f.store_all_docs_pages(); });
    }
    // The process's CPU time for one read of each, all threads together, beside that read's time: a reply
    // reads its next page on another thread while it writes one.
    const auto cpu_ms = [](const std::function<std::size_t()>& read) {
        const auto now = [] {
            timespec at{};
            ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &at);
            return static_cast<double>(at.tv_sec) * 1e3 + static_cast<double>(at.tv_nsec) / 1e6;
        };
        const double start = now();
        benchmark::DoNotOptimize(read());
        return now() - start;
    };
    const auto start = std::chrono::steady_clock::now();
    const double all_docs_cpu = cpu_ms([&] { return f.pull("/alldata/_all_docs?include_docs=true"); });
    state.counters["all_docs_cpu_per_time"] =
        all_docs_cpu / std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.counters["changes_cpu_ms"] = cpu_ms([&] { return f.pull("/alldata/_changes?since=0&include_docs=true"); });
    state.counters["sqlite_changes_cpu_ms"] = cpu_ms(
        [&] { return f.sqlite_rows("SELECT c.id, d.body FROM changes c JOIN docs d ON d.id = c.id ORDER BY c.seq"); });
    state.counters["all_docs_cpu_ms"] = cpu_ms([&] { return f.pull("/alldata/_all_docs?include_docs=true"); });
    state.counters["sqlite_all_docs_cpu_ms"] =
        cpu_ms([&] { return f.sqlite_rows("SELECT id, body FROM docs ORDER BY id"); });
    state.counters["store_changes_cpu_ms"] = cpu_ms([&] { return f.store_changes_pages(); });
    state.counters["store_all_docs_cpu_ms"] = cpu_ms([&] { return f.store_all_docs_pages(); });
    // Bytes read from the file per row by one more read of each, each side with the caches its earlier reads left:
    // whether a side's own cache holds what its reads walk, or they go to the kernel for it.
    const auto read_per_row = [&](const std::function<std::size_t()>& read) {
        const uint64_t before = bench::bytes_read_so_far();
        benchmark::DoNotOptimize(read());
        return static_cast<double>(bench::bytes_read_so_far() - before) / static_cast<double>(std::max(f.docs, 1));
    };
    state.counters["store_read_bytes_per_row"] = read_per_row([&] { return f.store_all_docs_pages(); });
    state.counters["sqlite_read_bytes_per_row"] =
        read_per_row([&] { return f.sqlite_rows("SELECT id, body FROM docs ORDER BY id"); });
    if (std::getenv("BENCH_REPLY_HASHES") != nullptr) {
        // Outside the timed reads: what each reply holds, to compare with another build's.
        std::uint32_t hash = 0;
        f.pull("/alldata/_changes?since=0&include_docs=true", false, &hash);
        state.counters["changes_hash"] = hash;
        f.pull("/alldata/_all_docs?include_docs=true", false, &hash);
        state.counters["all_docs_hash"] = hash;
    }
    state.counters["docs"] = f.docs;
    // In megabytes, the unit the benchmark table reads sizes in.
    state.counters["file_per_doc_mb"] =
        static_cast<double>(std::filesystem::file_size(f.tlvd_path)) / static_cast<double>(f.docs) / 1048576.0;
    state.counters["sqlite_file_per_doc_mb"] =
        static_cast<double>(std::filesystem::file_size(f.sqlite_path)) / static_cast<double>(f.docs) / 1048576.0;
    // What the disk holds: the store grows its file by whole regions, whose unwritten tail takes no blocks.
    state.counters["disk_per_doc_mb"] =
        static_cast<double>(disk_bytes(f.written_path)) / static_cast<double>(f.docs) / 1048576.0;
    state.counters["sqlite_disk_per_doc_mb"] =
        static_cast<double>(disk_bytes(f.sqlite_path)) / static_cast<double>(f.docs) / 1048576.0;
}

// The requests that name every document of a history at once: `_all_docs` with the whole key list and the
// documents, `_bulk_get` of every id, and `_find` with a selector every event passes. rss_growth_mb of each is
// the peak RSS its reply reached above the RSS before it (the request's text, as the socket handed it over,
// held before). reply_hash tells two builds' replies apart.
std::string every_id_body(const Fixture& f, const char* member, bool as_objects) {
    AllDocsOptions options;
    asio::io_context io;
    auto listed = bench::run(io, f.adapter->all_docs(options));
    check(listed.has_value(), "all_docs ids");
    std::string body = std::string("{\"") + member + "\":[";
    bool first = true;
    for (const auto& row : listed->rows) {
        if (!first) body += ',';
        first = false;
        if (as_objects) body += "{\"id\":";
        common::json::write_string(body, row.key_view());
        if (as_objects) body += '}';
    }
    return body + "]}";
}

enum class EveryDoc { AllDocsKeys, BulkGet, Find };

void BM_HistoryEveryDoc(benchmark::State& state, int days, EveryDoc kind) {
    auto& f = history_fixture(days);
    std::string body;
    std::string target;
    switch (kind) {
        case EveryDoc::AllDocsKeys:
            body = every_id_body(f, "keys", false);
            target = "/alldata/_all_docs?include_docs=true";
            break;
        case EveryDoc::BulkGet:
            body = every_id_body(f, "docs", true);
            target = "/alldata/_bulk_get";
            break;
        case EveryDoc::Find:
            body = R"({"selector":{"type":{"$gt":null}},"limit":100000000})";
            target = "/alldata/_find";
            break;
    }
    std::size_t bytes = 0;
    long growth_kb = 0;
    long kept_kb = 0;
    std::uint32_t hash = 0;
    for (auto _ : state) {
        std::string sent = body;
        common::give_back_freed_memory();
        reset_peak();
        const long before = rss_kb();
        bytes = f.post(target, std::move(sent), &hash);
        growth_kb = std::max(growth_kb, peak_rss_kb() - before);
        kept_kb = std::max(kept_kb, rss_kb() - before);
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    state.counters["rss_growth_mb"] = static_cast<double>(growth_kb) / 1024.0;
    // What the process still holds once the reply is over.
    state.counters["rss_kept_mb"] = static_cast<double>(kept_kb) / 1024.0;
    state.counters["reply_hash"] = hash;
    state.counters["docs"] = f.docs;
}

// The CPU time the helper that splices texts beside a long read has run so far, in milliseconds.
double beside_cpu_ms() {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "dorvikdb-beside") continue;
        std::ifstream schedstat(task.path() / "schedstat");
        double ns = 0;
        if (schedstat >> ns) return ns / 1e6;
    }
    return 0;
}

// The store's reads alone over a history, each read its own iteration, to compare two builds' read paths with
// medians over repetitions: the CPU time of the process (every thread) per read beside the wall time, and its
// split between the helper splicing beside the read and the rest (the read's own thread, which splices its
// share too): the wall time follows the busier side.
void BM_StoreReads(benchmark::State& state, int days, bool changes) {
    auto& f = history_fixture(days);
    const auto cpu_now = [] {
        timespec at{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &at);
        return static_cast<double>(at.tv_sec) * 1e3 + static_cast<double>(at.tv_nsec) / 1e6;
    };
    double cpu_ms = 0;
    const double beside_before = beside_cpu_ms();
    for (auto _ : state) {
        const double start = cpu_now();
        benchmark::DoNotOptimize(changes ? f.store_changes_pages() : f.store_all_docs_pages());
        cpu_ms += cpu_now() - start;
    }
    const auto reads = static_cast<double>(state.iterations());
    const double beside = beside_cpu_ms() - beside_before;
    state.counters["cpu_ms"] = cpu_ms / reads;
    state.counters["beside_cpu_ms"] = beside / reads;
    state.counters["read_side_cpu_ms"] = (cpu_ms - beside) / reads;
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

int main(int argc, char** argv) {
    // The allocator's policy the server's own program starts with: each reply piece reuses freed memory.
    // BENCH_MALLOC_ARENAS sets another arena count to compare with, 0 the allocator's own policy.
    const char* arenas = std::getenv("BENCH_MALLOC_ARENAS");
    if (arenas == nullptr) {
        common::keep_freed_memory();
    } else if (std::atoi(arenas) > 0) {
        common::keep_freed_memory(std::atoi(arenas));
    }
    for (const int days : bench::history::history_sizes()) {
        benchmark::RegisterBenchmark(("BM_History/days:" + std::to_string(days)).c_str(),
                                     [days](benchmark::State& state) { BM_History(state, days); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const int days : bench::history::history_sizes()) {
        for (const auto& [name, kind] : {std::pair{"BM_HistoryAllDocsEveryKey", EveryDoc::AllDocsKeys},
                                         std::pair{"BM_HistoryBulkGetEveryId", EveryDoc::BulkGet},
                                         std::pair{"BM_HistoryFindWide", EveryDoc::Find}}) {
            benchmark::RegisterBenchmark(
                (std::string(name) + "/days:" + std::to_string(days)).c_str(),
                [days, kind = kind](benchmark::State& state) { BM_HistoryEveryDoc(state, days, kind); })
                ->Iterations(2)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    for (const int days : bench::history::history_sizes()) {
        for (const bool changes : {true, false}) {
            const std::string name = std::string(changes ? "BM_StoreReads_Changes" : "BM_StoreReads_AllDocs") +
                "/days:" + std::to_string(days);
            benchmark::RegisterBenchmark(
                name.c_str(), [days, changes](benchmark::State& state) { BM_StoreReads(state, days, changes); })
                ->Iterations(5)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
