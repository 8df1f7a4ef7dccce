// Adapter operations against SQLite doing the same work with the same durability.
#include "support.hpp"

#include "dorvikdb/adapter_tlvd/adapter.hpp"

#include <common/json.hpp>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
using namespace dorvikdb;

// Throws so that a failed step ends the benchmark instead of being timed as if it had done its
// work.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

using bench::run;

// The process id keeps two runs at the same time apart, while each call within one run gives the
// same directory, which the cleanup relies on.
std::filesystem::path scratch_dir() {
    return std::filesystem::temp_directory_path() / ("tz-adapter-bench-" + std::to_string(::getpid()));
}

// The databases of a run are hundreds of megabytes: they go when the run ends.
struct ScratchCleanup {
    // Runs when static objects are destroyed, after main has returned. The error_code overload
    // keeps a failed removal from throwing out of a destructor.
    ~ScratchCleanup() {
        std::error_code ignored;
        std::filesystem::remove_all(scratch_dir(), ignored);
    }
} scratch_cleanup;

// The benchmark library may call one benchmark function several times while it settles the
// iteration count, so each call must start with an empty database under the same name. The -wal
// and -shm files are SQLite's companions to the main file and have to go with it. Removing a file
// that does not exist is no error.
std::filesystem::path scratch(const std::string& name) {
    auto dir = scratch_dir();
    std::filesystem::create_directories(dir);
    auto path = dir / name;
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + "-wal");
    std::filesystem::remove(path.string() + "-shm");
    return path;
}

std::string padding(std::size_t n) { return std::string(n, 'p'); }

// Zero padding makes text order equal number order up to eight digits: 42 gives doc-00000042,
// which sorts before doc-00000100. The written order is therefore also the order of the ids.
std::string doc_id(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "doc-%08d", i);
    return buf;
}

// The pad argument sets only the filler's length, so the body is somewhat larger than that number
// of bytes.
Document make_doc(int i, std::size_t pad) {
    Document d;
    d.body = boost::json::object{{"_id", doc_id(i)}, {"type", "item"}, {"n", i}, {"pad", padding(pad)}};
    return d;
}

// Whether the documents of a load get their ids in the order they are written, or in an order unrelated to
// it, as random ids do.
enum class IdOrder { written, shuffled };

// Both the number of documents in the changes benchmarks and the modulus of the shuffle. It must
// share no factor with 7919, or some ids would repeat and others would be left out.
constexpr int LISTED = 10000;

// The number of the i-th document written: a fixed permutation of 0..LISTED-1 for the shuffled order.
int doc_number(int i, IdOrder order) {
    // Shuffled, the positions 0, 1, 2, 3 give the numbers 0, 7919, 5838, 3757. Positions from
    // LISTED on would repeat earlier numbers, so a shuffled load must not go beyond it. The
    // product is taken in 64 bits so that a larger LISTED does not overflow.
    return order == IdOrder::written ? i : static_cast<int>((static_cast<int64_t>(i) * 7919) % LISTED);
}

// The order changes only which id stands at each position; the count and the sizes stay the same,
// so the two orders can be compared.
std::vector<Document> batch(int first, int count, std::size_t pad, IdOrder order = IdOrder::written) {
    std::vector<Document> docs;
    docs.reserve(count);
    for (int i = first; i < first + count; ++i) docs.push_back(make_doc(doc_number(i, order), pad));
    return docs;
}

// An adapter on a fresh file together with the io_context on which its coroutines are run. The
// pointer is there because the adapter exists only once opening has succeeded, in the
// constructor's body.
struct AdapterDb {
    asio::io_context io;
    std::unique_ptr<TlvdAdapter> db;

    explicit AdapterDb(const std::string& name) {
        auto opened = TlvdAdapter::open_with(scratch(name), "bench");
        check(opened.has_value(), "adapter open");
        db = std::make_unique<TlvdAdapter>(std::move(*opened));
    }
    // Writes in batches of 1000 with a shorter last one: a count of 2500 gives 1000, 1000 and 500.
    // The benchmarks call it before their timed loop.
    void load(int count, std::size_t pad, IdOrder order = IdOrder::written) {
        for (int first = 0; first < count; first += 1000) {
            check(run(io, db->bulk_docs(batch(first, std::min(1000, count - first), pad, order), {.new_edits = true}))
                      .has_value(),
                  "load");
        }
    }
};

// Documents table and changes table, as the adapter keeps them.
struct SqliteDb {
    sqlite3* db = nullptr;

    explicit SqliteDb(const std::string& name) {
        check(sqlite3_open(scratch(name).c_str(), &db) == SQLITE_OK, "sqlite open");
        // With the write-ahead log and synchronous=FULL, SQLite syncs the log at each commit,
        // which is the durability being compared. WITHOUT ROWID stores the rows in the primary
        // key's own tree, so a scan ordered by id follows storage order. The changes table's seq
        // is assigned by SQLite and rises with each insert.
        exec(
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
            "CREATE TABLE docs(id TEXT PRIMARY KEY, rev TEXT, seq INTEGER, body BLOB) WITHOUT ROWID;"
            "CREATE TABLE changes(seq INTEGER PRIMARY KEY, id TEXT, deleted INTEGER);");
    }
    // Statements prepared on this handle must be finalized first: sqlite3_close refuses to close a
    // connection that still has some.
    ~SqliteDb() { sqlite3_close(db); }
    void exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }

    // One call is one transaction, so the whole batch pays for a single commit, as the adapter's
    // batch goes through a single bulk_docs call.
    void insert(int first, int count, std::size_t pad, IdOrder order = IdOrder::written) {
        exec("BEGIN");
        sqlite3_stmt* doc = nullptr;
        sqlite3_stmt* change = nullptr;
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO docs VALUES(?,?,?,?)", -1, &doc, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO changes(id, deleted) VALUES(?, 0)", -1, &change, nullptr);
        for (int i = first; i < first + count; ++i) {
            const int number = doc_number(i, order);
            const std::string id = doc_id(number);
            // The document is built and serialized here, inside the timed part of the insert
            // benchmark, just as the adapter's side builds its batch inside its loop.
            const std::string body = common::json::canonical(make_doc(number, pad).body);
            // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because id and body end
            // with this pass while bindings outlive a reset. The literal revision below lives as
            // long as the program and can be bound as SQLITE_STATIC.
            sqlite3_bind_text(doc, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(doc, 2, "1-00000000000000000000000000000000", -1, SQLITE_STATIC);
            // The position in writing order, not the document's number. The queries here join the
            // two tables on id, not on this column.
            sqlite3_bind_int64(doc, 3, i);
            sqlite3_bind_blob(doc, 4, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
            check(sqlite3_step(doc) == SQLITE_DONE, "insert doc");
            // A statement that has been stepped must be reset before it takes new bindings for the
            // next row.
            sqlite3_reset(doc);
            sqlite3_bind_text(change, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            check(sqlite3_step(change) == SQLITE_DONE, "insert change");
            sqlite3_reset(change);
        }
        sqlite3_finalize(doc);
        sqlite3_finalize(change);
        exec("COMMIT");
    }

    // Steps a statement through every row, touching each column's bytes.
    std::size_t scan(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        // The total is returned so that the caller can hand it to DoNotOptimize, which keeps the
        // reads from being dropped as unused.
        std::size_t bytes = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
        }
        sqlite3_finalize(stmt);
        return bytes;
    }
};

// Loading happens before the timed loop. The reads then go through the ids in order and start
// again at 0 after 9999.
void BM_Adapter_Get1KB(benchmark::State& state) {
    AdapterDb a("get.tlvd");
    a.load(10000, 1000);
    int i = 0;
    for (auto _ : state) {
        auto doc = run(a.io, a.db->get(doc_id(i++ % 10000), {}));
        benchmark::DoNotOptimize(doc);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Sqlite_PointSelect1KB(benchmark::State& state) {
    SqliteDb s("get.sqlite");
    for (int first = 0; first < 10000; first += 1000) s.insert(first, 1000, 1000);
    sqlite3_stmt* stmt = nullptr;
    // Prepared once and reused, so the loop times the lookup and the parsing but not the compiling
    // of the SQL.
    sqlite3_prepare_v2(s.db, "SELECT rev, body FROM docs WHERE id = ?", -1, &stmt, nullptr);
    int i = 0;
    for (auto _ : state) {
        const std::string id = doc_id(i++ % 10000);
        sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(stmt) == SQLITE_ROW, "select");
        // Copied out before the reset below, which ends the life of the column's memory. The parse
        // that follows makes this side produce a JSON value too, not just bytes.
        std::string body(static_cast<const char*>(sqlite3_column_blob(stmt, 1)), sqlite3_column_bytes(stmt, 1));
        auto value = common::json::parse(body);
        benchmark::DoNotOptimize(value);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    state.SetItemsProcessed(state.iterations());
}

void BM_Adapter_BulkDocs1000x300B(benchmark::State& state) {
    AdapterDb a("bulk.tlvd");
    // Moves on by 1000 each time, so each batch inserts new ids rather than editing old ones, and
    // the database grows as the benchmark runs.
    int first = 0;
    for (auto _ : state) {
        auto results = run(a.io, a.db->bulk_docs(batch(first, 1000, 300), {.new_edits = true}));
        check(results.has_value(), "bulk");
        first += 1000;
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_Sqlite_Insert1000x300B(benchmark::State& state) {
    SqliteDb s("bulk.sqlite");
    int first = 0;
    for (auto _ : state) {
        // Takes new ids each time as well, and includes the building of the documents, the BEGIN
        // and the COMMIT.
        s.insert(first, 1000, 300);
        first += 1000;
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// Times the full changes feed from the start over LISTED documents. The size check keeps a feed
// that came back short from counting as a fast one.
void changes_since_0(benchmark::State& state, IdOrder order) {
    AdapterDb a("changes.tlvd");
    a.load(LISTED, 300, order);
    for (auto _ : state) {
        auto changes = run(a.io, a.db->changes({}));
        check(changes && changes->results.size() == LISTED, "changes");
    }
    state.SetItemsProcessed(state.iterations() * LISTED);
}

void BM_Adapter_ChangesSince0(benchmark::State& state) { changes_since_0(state, IdOrder::written); }
void BM_Adapter_ChangesSince0ShuffledIds(benchmark::State& state) { changes_since_0(state, IdOrder::shuffled); }

void BM_Adapter_AllDocsIncludeDocs(benchmark::State& state) {
    AdapterDb a("alldocs.tlvd");
    a.load(10000, 300);
    AllDocsOptions options;
    options.include_docs = true;
    for (auto _ : state) {
        auto listing = run(a.io, a.db->all_docs(options));
        check(listing && listing->rows.size() == 10000, "all_docs");
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

// The join fetches each change's revision from docs by id. In written order those lookups walk the
// docs tree from one row to the next; shuffled, the first changes lead to documents 0, 7919 and
// 5838, so they jump about in it.
void ordered_scan_changes(benchmark::State& state, IdOrder order) {
    SqliteDb s("changes.sqlite");
    for (int first = 0; first < LISTED; first += 1000) s.insert(first, 1000, 300, order);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            s.scan("SELECT c.seq, c.id, d.rev FROM changes c JOIN docs d ON d.id = c.id ORDER BY c.seq"));
    }
    state.SetItemsProcessed(state.iterations() * LISTED);
}

void BM_Sqlite_OrderedScanChanges(benchmark::State& state) { ordered_scan_changes(state, IdOrder::written); }
void BM_Sqlite_OrderedScanChangesShuffledIds(benchmark::State& state) {
    ordered_scan_changes(state, IdOrder::shuffled);
}

// Reads the bytes without making values of them, so it shows the cost of the scan alone, beside
// the variant that also parses.
void BM_Sqlite_OrderedScanDocs(benchmark::State& state) {
    SqliteDb s("alldocs.sqlite");
    for (int first = 0; first < 10000; first += 1000) s.insert(first, 1000, 300);
    for (auto _ : state) benchmark::DoNotOptimize(s.scan("SELECT id, rev, body FROM docs ORDER BY id"));
    state.SetItemsProcessed(state.iterations() * 10000);
}

// The same scan, each body parsed as the adapter's listing hands it out.
void BM_Sqlite_OrderedScanDocsParsed(benchmark::State& state) {
    SqliteDb s("alldocs-parsed.sqlite");
    for (int first = 0; first < 10000; first += 1000) s.insert(first, 1000, 300);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(s.db, "SELECT id, rev, body FROM docs ORDER BY id", -1, &stmt, nullptr);
    for (auto _ : state) {
        std::size_t rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string body(static_cast<const char*>(sqlite3_column_blob(stmt, 2)), sqlite3_column_bytes(stmt, 2));
            auto value = common::json::parse(body);
            benchmark::DoNotOptimize(value);
            ++rows;
        }
        // Rewinds the statement, so the next iteration starts again at the first row.
        sqlite3_reset(stmt);
        // The row loop stops at anything other than a row, an error included, so the count is what
        // shows that the scan reached its end.
        check(rows == 10000, "scan");
    }
    sqlite3_finalize(stmt);
    state.SetItemsProcessed(state.iterations() * 10000);
}

// What a client of the listing gets is its reply text: the rows as the document server asks for them (each
// document, or the whole row, as the text the store keeps) written into one string, beside a SQLite scan that
// writes the same rows from its columns.
void BM_Adapter_AllDocsReplyText(benchmark::State& state) {
    AdapterDb a("alldocs-text.tlvd");
    a.load(10000, 300);
    AllDocsOptions options;
    options.include_docs = true;
    options.doc_text = true;
    options.row_text = true;
    // Kept outside the loop because clear leaves the capacity in place: after the first iteration
    // the string seldom has to grow, and the timing is mostly of the writing.
    std::string reply;
    for (auto _ : state) {
        auto listing = run(a.io, a.db->all_docs(options));
        check(listing && listing->rows.size() == 10000, "all_docs");
        reply.clear();
        reply += "{\"total_rows\":10000,\"offset\":0,\"rows\":[";
        bool first = true;
        for (const auto& row : listing->rows) {
            if (!first) reply.push_back(',');
            first = false;
            // A row that comes as finished text is copied whole. Otherwise the row is put together
            // below from the document's text, the key and the revision.
            if (row.row_text) {
                reply.append(row.row_text->view());
                continue;
            }
            // Both are dereferenced below, so a row that lacks either stops the run here.
            check(row.doc_text && row.value, "a row's text");
            reply += "{\"doc\":";
            reply.append(row.doc_text->view());
            reply += ",\"id\":";
            // The key is written twice because in this listing a row's id and its key are the
            // same.
            common::json::write_string(reply, row.key);
            reply += ",\"key\":";
            common::json::write_string(reply, row.key);
            reply += ",\"value\":{\"rev\":";
            common::json::write_string(reply, row.value->rev);
            reply += "}}";
        }
        reply += "]}";
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    // Measured on the last reply, in units of 1024 * 1024 bytes. The SQLite side reports the same
    // counter, so the two can be compared for size as well as for time.
    state.counters["reply_mb"] = static_cast<double>(reply.size()) / (1024.0 * 1024.0);
}

void BM_Sqlite_OrderedScanDocsReplyText(benchmark::State& state) {
    SqliteDb s("alldocs-text.sqlite");
    for (int first = 0; first < 10000; first += 1000) s.insert(first, 1000, 300);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(s.db, "SELECT id, rev, body FROM docs ORDER BY id", -1, &stmt, nullptr);
    std::string reply;
    for (auto _ : state) {
        std::size_t rows = 0;
        reply.clear();
        reply += "{\"total_rows\":10000,\"offset\":0,\"rows\":[";
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            if (rows > 0) reply.push_back(',');
            // These views point into SQLite's own memory for the current row. They hold only until
            // the next step or reset, so they must be written into the reply before the loop goes
            // on.
            const std::string_view id(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                                      sqlite3_column_bytes(stmt, 0));
            const std::string_view rev(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                                       sqlite3_column_bytes(stmt, 1));
            reply += "{\"doc\":";
            // The stored body is already JSON text, so it goes in as it is, without parsing or
            // escaping, while the id and the revision are plain strings that need write_string.
            reply.append(static_cast<const char*>(sqlite3_column_blob(stmt, 2)), sqlite3_column_bytes(stmt, 2));
            reply += ",\"id\":";
            common::json::write_string(reply, id);
            reply += ",\"key\":";
            common::json::write_string(reply, id);
            reply += ",\"value\":{\"rev\":";
            common::json::write_string(reply, rev);
            reply += "}}";
            ++rows;
        }
        reply += "]}";
        sqlite3_reset(stmt);
        check(rows == 10000, "scan");
        benchmark::DoNotOptimize(reply.data());
    }
    sqlite3_finalize(stmt);
    state.SetItemsProcessed(state.iterations() * 10000);
    state.counters["reply_mb"] = static_cast<double>(reply.size()) / (1024.0 * 1024.0);
}

// Wall-clock time is used because the calling thread's CPU time would leave out both waiting and
// work done on other threads. Each adapter case is registered next to its SQLite counterparts with
// the same settings, so their rows can be read side by side.
BENCHMARK(BM_Adapter_Get1KB)->UseRealTime();
BENCHMARK(BM_Sqlite_PointSelect1KB)->UseRealTime();
// The write runs on the blocking pool: the CPU column counts every thread, so it shows the work apart from the
// waits for the disk.
BENCHMARK(BM_Adapter_BulkDocs1000x300B)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
// Measures the process's CPU time like the adapter's case above, or the two CPU columns would not
// mean the same thing.
BENCHMARK(BM_Sqlite_Insert1000x300B)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Adapter_ChangesSince0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sqlite_OrderedScanChanges)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same feed where ids do not follow the order of writing.
BENCHMARK(BM_Adapter_ChangesSince0ShuffledIds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sqlite_OrderedScanChangesShuffledIds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Adapter_AllDocsIncludeDocs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sqlite_OrderedScanDocs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sqlite_OrderedScanDocsParsed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Adapter_AllDocsReplyText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sqlite_OrderedScanDocsReplyText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
