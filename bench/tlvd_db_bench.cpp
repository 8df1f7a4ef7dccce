// The store through its public interface beside LMDB and SQLite on the same data: 1M keys of
// 16 bytes with 100-byte values; every store figure with its baselines in one run. TLVD_DB_BENCH_DIR chooses where the
// files go (default /tmp); TLVD_DB_BENCH_KEYS shrinks the data set for a quick run.
#include <tlvd/db.hpp>

#include "support.hpp"

#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Sizes the shared key set, the read and bulk-load stores, and the item counts. The variable is
// read again on each call while keys() fixes its length at first use, so it must not change during
// a run: load_tlvd indexes keys() directly up to this count.
size_t num_keys() {
    const char* env = std::getenv("TLVD_DB_BENCH_KEYS");
    return env ? static_cast<size_t>(std::atoll(env)) : 1'000'000;
}

// The process id in the name keeps two runs at once out of each other's files. The static is set
// on the first call, which also creates the directory and any missing parents; main removes it
// after the last benchmark.
fs::path bench_dir() {
    static const fs::path dir = [] {
        const char* env = std::getenv("TLVD_DB_BENCH_DIR");
        fs::path base = env ? env : "/tmp";
        auto d = base / ("tlvd-db-bench-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Scatters consecutive numbers over the key space, so loads insert out of key order. Multiplying
// by an odd constant modulo 2^64 and xoring with a right shift can both be undone, so different i
// give different keys. Zero-padded hex keeps the length at 16: 0 gives sixteen zeros, 1 gives
// 9e3779bd8ef1b1de.
std::string key_of(uint64_t i) {
    uint64_t x = i * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    // snprintf ends the 16 digits with a NUL, hence 17 bytes; the returned string leaves it out.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(x));
    return std::string(buf, 16);
}

// Spells the low 32 bits of i in the first eight bytes, four bits to a letter from a to p, lowest
// first; the other 92 bytes stay v. For i = 18, hex 12, the value starts with cbaaaaaa.
std::string value_of(uint64_t i) {
    std::string v(100, 'v');
    for (size_t j = 0; j < 8; ++j) v[j] = static_cast<char>('a' + (i >> (j * 4)) % 16);
    return v;
}

// Built once and kept until the program ends, so pointers into these strings can go to LMDB and
// SQLite without a copy.
const std::vector<std::string>& keys() {
    static const std::vector<std::string> k = [] {
        std::vector<std::string> out;
        out.reserve(num_keys());
        for (size_t i = 0; i < num_keys(); ++i) out.push_back(key_of(i));
        return out;
    }();
    return k;
}

// Ends the whole program, so no ratio is printed from a run in which a store failed. It is also
// called inside timed loops, where success costs one branch.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark setup failed: %s\n", what);
        std::exit(1);
    }
}

// ---------------------------------------------------------------------------------------------
// tlvd

tlvd::KvDatabase open_tlvd(const fs::path& path) {
    // Repeated runs of a benchmark reuse the same path, so the file of the last run has to go
    // first; removing a missing file is no error.
    fs::remove(path);
    auto db = tlvd::KvDatabase::create(path);
    check(db.has_value(), "tlvd open");
    return std::move(*db);
}

// Inserts keys 0 to n - 1 in one write transaction, so n must not exceed keys().size(). The inner
// block ends the table handle before the commit.
void load_tlvd(const tlvd::KvDatabase& db, size_t n) {
    auto w = db.begin_write();
    check(w.has_value(), "tlvd begin_write");
    {
        auto t = w->open_table_str("kv");
        check(t.has_value(), "tlvd open_table");
        for (size_t i = 0; i < n; ++i) check(t->insert(keys()[i], value_of(i)).has_value(), "tlvd insert");
    }
    check(w->commit().has_value(), "tlvd commit");
}

// The static is filled on the first call and shared by the point reads and the scan. The benchmark
// library may call a function several times to settle its iteration count, and the load is not
// repeated then.
tlvd::KvDatabase& loaded_tlvd() {
    static tlvd::KvDatabase db = [] {
        auto d = open_tlvd(bench_dir() / "read.tlvd");
        load_tlvd(d, num_keys());
        return d;
    }();
    return db;
}

// ---------------------------------------------------------------------------------------------
// LMDB

struct Lmdb {
    // Plain handles with no destructor: a copy refers to the same environment, so one holder must
    // call mdb_env_close, as the bulk and commit benchmarks do for each environment they open.
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
};

// `durable`: every commit is synced (LMDB's default); otherwise MDB_NOSYNC, for the read figures.
Lmdb open_lmdb(const fs::path& dir, bool durable) {
    fs::remove_all(dir);
    // LMDB expects the directory to exist and does not create it.
    fs::create_directories(dir);
    Lmdb x;
    check(mdb_env_create(&x.env) == 0, "lmdb env");
    // The map size is the ceiling for the data file, here 4 GiB; a put that needs more fails with
    // MDB_MAP_FULL and stops the run through check.
    mdb_env_set_mapsize(x.env, size_t{4} << 30);
    check(mdb_env_open(x.env, dir.c_str(), durable ? 0 : MDB_NOSYNC, 0644) == 0, "lmdb open");
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(x.env, nullptr, 0, &txn) == 0, "lmdb txn");
    // A null name opens the unnamed main database. The handle becomes usable by later transactions
    // only once this one commits, so the commit must come before x is returned.
    check(mdb_dbi_open(txn, nullptr, 0, &x.dbi) == 0, "lmdb dbi");
    check(mdb_txn_commit(txn) == 0, "lmdb commit");
    return x;
}

// Keys [first, first + n) (modulo the key set) in one transaction.
void load_lmdb(const Lmdb& x, size_t first, size_t n) {
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(x.env, nullptr, 0, &txn) == 0, "lmdb txn");
    for (size_t i = first; i < first + n; ++i) {
        // The value follows i itself while the key wraps. With 1,000,000 keys, i = 1,000,000
        // writes key 0 again with a new value, so the put is a real replacement.
        std::string v = value_of(i);
        // MDB_val has no const form; mdb_put only reads the key, so the cast does not let the
        // shared strings change.
        MDB_val k{16, const_cast<char*>(keys()[i % keys().size()].data())};
        MDB_val val{v.size(), v.data()};
        check(mdb_put(txn, x.dbi, &k, &val, 0) == 0, "lmdb put");
    }
    check(mdb_txn_commit(txn) == 0, "lmdb commit");
}

Lmdb& loaded_lmdb() {
    static Lmdb l = [] {
        Lmdb x = open_lmdb(bench_dir() / "lmdb", false);
        load_lmdb(x, 0, num_keys());
        return x;
    }();
    return l;
}

// ---------------------------------------------------------------------------------------------
// SQLite

// WAL mode; `synchronous` FULL syncs the log at every commit.
sqlite3* open_sqlite(const fs::path& path, const char* synchronous) {
    // The log and its index lie beside the database under these suffixes. All three go together,
    // so that no old log is left next to a new file.
    fs::remove(path);
    fs::remove(path.string() + "-wal");
    fs::remove(path.string() + "-shm");
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite open");
    // WITHOUT ROWID keeps each row in the primary key's own tree, so a lookup by k takes one
    // search instead of an index search followed by a table search.
    const std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + synchronous +
        "; CREATE TABLE kv(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID;";
    check(sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite setup");
    return db;
}

// Writes the same keys and values as load_lmdb for the same range. The explicit BEGIN and COMMIT
// make it one transaction; without them each insert would commit, and under FULL sync, by itself.
void load_sqlite(sqlite3* db, size_t first, size_t n) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv VALUES(?, ?)", -1, &st, nullptr) == SQLITE_OK, "prepare");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    for (size_t i = first; i < first + n; ++i) {
        const std::string v = value_of(i);
        const std::string& k = keys()[i % keys().size()];
        // The key may be bound without a copy because keys() outlives the statement. The value is
        // a local that dies with this pass while its binding stays until the next bind, so SQLite
        // takes a copy.
        sqlite3_bind_blob(st, 1, k.data(), 16, SQLITE_STATIC);
        sqlite3_bind_blob(st, 2, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(st) == SQLITE_DONE, "sqlite insert");
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(st);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    sqlite3_finalize(st);
}

sqlite3* loaded_sqlite() {
    static sqlite3* db = [] {
        sqlite3* d = open_sqlite(bench_dir() / "read.sqlite", "FULL");
        load_sqlite(d, 0, num_keys());
        // Moves the whole log into the main file and cuts the log to zero length, so the timed
        // reads find their pages in the database file and not in the log.
        check(sqlite3_exec(d, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK, "checkpoint");
        return d;
    }();
    return db;
}

// The error_code overload does not throw: a missing or unreadable file counts as 0 bytes.
uint64_t file_bytes(const fs::path& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// Adds up one level only, which is enough for LMDB's flat directory; its lock file is counted with
// the data file.
uint64_t tree_bytes(const fs::path& dir) {
    uint64_t total = 0;
    for (const auto& e : fs::directory_iterator(dir)) total += file_bytes(e.path());
    return total;
}

// ---------------------------------------------------------------------------------------------
// Warm random point reads: every page in memory once before the timing, as each file is in the
// page cache after loading.

void BM_PointRead_tlvd(benchmark::State& state) {
    auto& db = loaded_tlvd();
    auto r = db.begin_read();
    check(r.has_value(), "tlvd begin_read");
    auto t = r->open_table_str("kv");
    check(t.has_value(), "tlvd read table");
    for (const auto& k : keys()) benchmark::DoNotOptimize(t->get(k));
    // The three point-read benchmarks use the same seed and the same key count, so they look up
    // the same sequence of keys. Each also pays for the random draw inside its timing.
    std::mt19937_64 rng(1);
    const size_t n = keys().size();
    for (auto _ : state) {
        auto v = t->get(keys()[rng() % n]);
        benchmark::DoNotOptimize(v->value().value_bytes().data());
    }
}

void BM_PointRead_lmdb(benchmark::State& state) {
    auto& l = loaded_lmdb();
    MDB_txn* txn = nullptr;
    // One read transaction spans the warm-up and all timed lookups, so its start and end are not
    // in the figure. The data pointers from mdb_get point into the map and hold only while it is
    // open.
    check(mdb_txn_begin(l.env, nullptr, MDB_RDONLY, &txn) == 0, "lmdb read txn");
    for (const auto& key : keys()) {
        MDB_val k{16, const_cast<char*>(key.data())};
        MDB_val v;
        benchmark::DoNotOptimize(mdb_get(txn, l.dbi, &k, &v));
    }
    std::mt19937_64 rng(1);
    const size_t n = keys().size();
    for (auto _ : state) {
        MDB_val k{16, const_cast<char*>(keys()[rng() % n].data())};
        MDB_val v;
        benchmark::DoNotOptimize(mdb_get(txn, l.dbi, &k, &v));
        benchmark::DoNotOptimize(v.mv_data);
    }
    mdb_txn_abort(txn);
}

void BM_PointRead_sqlite(benchmark::State& state) {
    sqlite3* db = loaded_sqlite();
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT v FROM kv WHERE k = ?", -1, &st, nullptr) == SQLITE_OK, "prepare");
    // Serves both the warm-up and the timed loop. The blob pointer is valid only until the
    // statement is reset, so the column is taken before that.
    auto get = [&](const std::string& k) {
        sqlite3_bind_blob(st, 1, k.data(), 16, SQLITE_STATIC);
        check(sqlite3_step(st) == SQLITE_ROW, "sqlite get");
        benchmark::DoNotOptimize(sqlite3_column_blob(st, 0));
        sqlite3_reset(st);
    };
    for (const auto& k : keys()) get(k);
    std::mt19937_64 rng(1);
    const size_t n = keys().size();
    for (auto _ : state) get(keys()[rng() % n]);
    sqlite3_finalize(st);
}

// ---------------------------------------------------------------------------------------------
// Bulk load of every key in one durable transaction into a new file; the file size is a counter.

void BM_BulkLoad_tlvd(benchmark::State& state) {
    keys();  // made before the clock runs, not inside the first timed load
    const auto path = bench_dir() / "bulk.tlvd";
    for (auto _ : state) {
        // Creating the empty store is left out of the time, and so are closing it and measuring
        // the file; the load with its commit is what counts.
        state.PauseTiming();
        auto db = open_tlvd(path);
        state.ResumeTiming();
        load_tlvd(db, num_keys());
        state.PauseTiming();
        db.close();
        state.counters["file_MB"] = static_cast<double>(file_bytes(path)) / 1e6;
        state.ResumeTiming();
    }
    // Gives keys per second: each iteration loads the full key set.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * num_keys()));
}

void BM_BulkLoad_lmdb(benchmark::State& state) {
    keys();  // made before the clock runs, not inside the first timed load
    const auto dir = bench_dir() / "bulk-lmdb";
    for (auto _ : state) {
        state.PauseTiming();
        Lmdb x = open_lmdb(dir, true);
        state.ResumeTiming();
        load_lmdb(x, 0, num_keys());
        state.PauseTiming();
        mdb_env_close(x.env);
        state.counters["file_MB"] = static_cast<double>(tree_bytes(dir)) / 1e6;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * num_keys()));
}

void BM_BulkLoad_sqlite(benchmark::State& state) {
    keys();  // made before the clock runs, not inside the first timed load
    const auto path = bench_dir() / "bulk.sqlite";
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = open_sqlite(path, "FULL");
        state.ResumeTiming();
        load_sqlite(db, 0, num_keys());
        state.PauseTiming();
        // Closing the last connection brings the log back into the main file, so the size is taken
        // after it and covers the whole table. load_sqlite has finalized its statement by then,
        // which the close needs.
        sqlite3_close(db);
        state.counters["file_MB"] = static_cast<double>(file_bytes(path)) / 1e6;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * num_keys()));
}

// ---------------------------------------------------------------------------------------------
// Durable commits of `batch` keys (random, some replacing) into a table of 10,000.

constexpr size_t COMMIT_BASE = 10'000;

// The base load is untimed; each iteration then times begin, inserts and commit. next runs on
// across iterations, so keys are new until it passes the key count and then replace old ones. With
// 1,000,000 keys and a batch of 10 that takes 99,000 commits.
void durable_commits_tlvd(benchmark::State& state, size_t batch) {
    auto db = open_tlvd(bench_dir() / "commit.tlvd");
    load_tlvd(db, COMMIT_BASE);
    uint64_t next = COMMIT_BASE;
    for (auto _ : state) {
        auto w = db.begin_write();
        {
            auto t = w->open_table_str("kv");
            for (size_t i = 0; i < batch; ++i, ++next)
                check(t->insert(keys()[next % keys().size()], value_of(next)).has_value(), "tlvd insert");
        }
        check(w->commit().has_value(), "tlvd commit");
    }
}

void durable_commits_lmdb(benchmark::State& state, size_t batch) {
    Lmdb x = open_lmdb(bench_dir() / "commit-lmdb", true);
    load_lmdb(x, 0, COMMIT_BASE);
    uint64_t next = COMMIT_BASE;
    for (auto _ : state) {
        // Continues where the last batch ended; load_lmdb wraps the key index itself, so next may
        // grow without limit.
        load_lmdb(x, next, batch);
        next += batch;
    }
    mdb_env_close(x.env);
}

void durable_commits_sqlite(benchmark::State& state, size_t batch) {
    sqlite3* db = open_sqlite(bench_dir() / "commit.sqlite", "FULL");
    load_sqlite(db, 0, COMMIT_BASE);
    uint64_t next = COMMIT_BASE;
    for (auto _ : state) {
        // The timed step is a whole load_sqlite call, from preparing the statement to finalizing
        // it.
        load_sqlite(db, next, batch);
        next += batch;
    }
    sqlite3_close(db);
}

void BM_DurableCommit10_tlvd(benchmark::State& state) { durable_commits_tlvd(state, 10); }
void BM_DurableCommit10_lmdb(benchmark::State& state) { durable_commits_lmdb(state, 10); }
void BM_DurableCommit10_sqlite(benchmark::State& state) { durable_commits_sqlite(state, 10); }
void BM_DurableInsert1_tlvd(benchmark::State& state) { durable_commits_tlvd(state, 1); }
void BM_DurableInsert1_lmdb(benchmark::State& state) { durable_commits_lmdb(state, 1); }
void BM_DurableInsert1_sqlite(benchmark::State& state) { durable_commits_sqlite(state, 1); }

// ---------------------------------------------------------------------------------------------
// Full ordered scans.

void BM_RangeScan_tlvd(benchmark::State& state) {
    auto& db = loaded_tlvd();
    auto r = db.begin_read();
    auto t = r->open_table_str("kv");
    check(t.has_value(), "tlvd read table");
    size_t entries = 0;
    for (auto _ : state) {
        auto range = t->iter();
        while (true) {
            auto item = range->next();
            // The outer layer is the result of next(), the inner one is empty at the end of the
            // range, which ends the scan.
            if (!*item) break;
            benchmark::DoNotOptimize((*item)->value.value_bytes().data());
            ++entries;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(entries));
}

void BM_RangeScan_lmdb(benchmark::State& state) {
    auto& l = loaded_lmdb();
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(l.env, nullptr, MDB_RDONLY, &txn) == 0, "lmdb read txn");
    size_t entries = 0;
    for (auto _ : state) {
        MDB_cursor* cur = nullptr;
        mdb_cursor_open(txn, l.dbi, &cur);
        MDB_val k, v;
        // Moving past the last entry returns MDB_NOTFOUND, which is not zero and ends the loop.
        for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
            benchmark::DoNotOptimize(v.mv_data);
            ++entries;
        }
        mdb_cursor_close(cur);
    }
    mdb_txn_abort(txn);
    state.SetItemsProcessed(static_cast<int64_t>(entries));
}

void BM_RangeScan_sqlite(benchmark::State& state) {
    sqlite3* db = loaded_sqlite();
    sqlite3_stmt* st = nullptr;
    // The order is that of the primary key tree, so SQLite can walk it without a sort.
    check(sqlite3_prepare_v2(db, "SELECT k, v FROM kv ORDER BY k", -1, &st, nullptr) == SQLITE_OK, "prepare");
    size_t entries = 0;
    for (auto _ : state) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_blob(st, 1));
            ++entries;
        }
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    state.SetItemsProcessed(static_cast<int64_t>(entries));
}

// print_ratios finds the results by these function names as strings, so a renamed benchmark needs
// its row there changed too.
BENCHMARK(BM_PointRead_tlvd);
BENCHMARK(BM_PointRead_lmdb);
BENCHMARK(BM_PointRead_sqlite);
BENCHMARK(BM_BulkLoad_tlvd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkLoad_lmdb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkLoad_sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DurableCommit10_tlvd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DurableCommit10_lmdb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DurableCommit10_sqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DurableInsert1_tlvd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DurableInsert1_lmdb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DurableInsert1_sqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangeScan_tlvd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeScan_lmdb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeScan_sqlite)->Unit(benchmark::kMillisecond);

// The targets are text printed beside the ratio; no code compares them, and the exit status does
// not depend on them. By the printed heading, 600 ns against a baseline of 500 ns shows as 1.20.
void print_ratios(const bench::TimesReporter& r) {
    struct Row {
        const char* figure;
        const char* ours;
        const char* base;
        const char* target;
    };
    // A scan's time ratio of 1.25 is a rate of 0.8 times the baseline's.
    const Row rows[] = {
        {"warm point read, tlvd / LMDB", "BM_PointRead_tlvd", "BM_PointRead_lmdb", "<= 1.2"},
        {"bulk load 1 txn, tlvd / LMDB", "BM_BulkLoad_tlvd", "BM_BulkLoad_lmdb", "<= 1.5"},
        {"durable commit 10, tlvd / SQLite", "BM_DurableCommit10_tlvd", "BM_DurableCommit10_sqlite", "<= 1.0"},
        {"durable insert 1, tlvd / SQLite", "BM_DurableInsert1_tlvd", "BM_DurableInsert1_sqlite", "<= 1.0"},
        {"full scan time, tlvd / LMDB", "BM_RangeScan_tlvd", "BM_RangeScan_lmdb", "<= 1.25"},
    };
    std::printf("\nratios (time of tlvd / time of the baseline; below 1 is faster):\n");
    for (const Row& row : rows) {
        std::printf("  %-34s = %5.2f  (target %s)\n", row.figure, r.ratio(row.ours, row.base), row.target);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The reporter is handed to the run to gather the times, so print_ratios can only come after
    // it.
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter);
    benchmark::Shutdown();
    // With an error_code, a failed removal does not throw after the results are already printed.
    std::error_code ec;
    fs::remove_all(bench_dir(), ec);
    return 0;
}
