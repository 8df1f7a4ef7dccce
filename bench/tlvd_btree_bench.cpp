// The tree layer on an in-memory file against LMDB on a tmpfs file, both without syncs: 1M keys
// of 16 bytes with 100-byte values; random point lookups, bulk inserts in batches of 10,000 per
// commit, and scans of 100 entries from a random start.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <tlvd/testing/backends.hpp>

#include "tree_store/btree.hpp"

namespace {

using namespace tlvd;

// A multiple of BATCH, so a full load is 100 even batches.
constexpr size_t N = 1'000'000;
constexpr size_t BATCH = 10'000;
constexpr size_t SCAN = 100;

// Multiplying by an odd number modulo 2^64 maps different indexes to different results, so no two
// keys collide. Index 0 gives `9e3779b97f4a7c15`; the zero padding keeps every key at 16 bytes.
std::string key_of(uint64_t i) {
    // Spread the keys so that inserts land all over the tree.
    const uint64_t h = (i + 1) * 0x9E3779B97F4A7C15ull;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return std::string(buf, 16);
}

const std::string& value() {
    static const std::string v(100, 'v');
    return v;
}

// A store in memory with one writable tree on it. `freed` is shared with the tree, which notes
// there the pages it gives up, and commit() hands them back to the store.
struct TlvdTree {
    std::shared_ptr<PageStore> mem;
    SharedFreedPages freed = std::make_shared<FreedPageList>();
    SharedPageTracker tracker = std::make_shared<PageTracker>(PageTrackingPolicy::ignore());
    std::optional<WritableBtree> tree;
    TransactionId txn = 0;

    TlvdTree() {
        PageStoreOptions opts;
        opts.allow_initialize = true;
        mem = *PageStore::open(std::make_unique<testing::MemBackend>(), opts);
        tree.emplace(std::nullopt, TreeSpec::of(types::str(), types::bytes()), mem, nullptr, freed, tracker);
    }

    // The order matters: the checksums yield the final root, the commit makes it the current one,
    // and only then do the pages given up go back to the store. The list is emptied before the
    // next tree shares it, or the next commit would free the same pages again.
    void commit() {
        auto root = *tree->finalize_checksums();
        (void)mem->commit(root, std::nullopt, std::nullopt, ++txn, false, false);
        auto ignore = PageTrackingPolicy::ignore();
        for (PageNumber p : freed->pages) mem->free(p, ignore);
        freed->pages.clear();
        tree.emplace(root, tree->spec(), mem, nullptr, freed, tracker);
    }

    void load(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            (void)tree->insert(as_bytes(key_of(i)), as_bytes(value()));
            if ((i + 1) % BATCH == 0) commit();
        }
        // Commits what is left after the last full batch: of 25,000 keys, the final 5,000. When
        // `n` is a multiple of BATCH, this batch is empty.
        commit();
    }
};

// Loaded at the first call, ahead of the timed loop, and shared by lookups and scans. It is never
// deleted and lives as long as the process; the insert benchmark builds its own trees.
TlvdTree& loaded_tlvd() {
    static TlvdTree* t = [] {
        auto* x = new TlvdTree();
        x->load(N);
        return x;
    }();
    return *t;
}

struct Lmdb {
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
    std::filesystem::path dir;

    Lmdb() {
        // Process id and object address keep the folders of parallel runs and of objects alive at
        // the same time apart.
        dir = std::filesystem::path("/dev/shm") /
            ("tlvd_btree_bench_" + std::to_string(::getpid()) + "_" +
             std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(dir);
        mdb_env_create(&env);
        // The map size is the upper limit of the database. LMDB's default of 10 MiB could not hold
        // a million entries of 116 bytes.
        mdb_env_set_mapsize(env, size_t{4} << 30);
        mdb_env_open(env, dir.c_str(), MDB_NOSYNC | MDB_NOMETASYNC, 0644);
        MDB_txn* txn;
        mdb_txn_begin(env, nullptr, 0, &txn);
        // Without a name this opens the environment's main database; the handle stays valid after
        // the transaction commits.
        mdb_dbi_open(txn, nullptr, 0, &dbi);
        mdb_txn_commit(txn);
    }
    // The environment is closed before its files go.
    ~Lmdb() {
        mdb_env_close(env);
        std::filesystem::remove_all(dir);
    }

    void load(size_t n) {
        MDB_txn* txn = nullptr;
        for (size_t i = 0; i < n; ++i) {
            // A null `txn` means that no batch is open. The next one starts only when there is a
            // key for it, so an even load leaves nothing to commit at the end.
            if (!txn) mdb_txn_begin(env, nullptr, 0, &txn);
            const std::string k = key_of(i);
            // MDB_val has no const form; the put only reads the key and the value.
            MDB_val key{k.size(), const_cast<char*>(k.data())};
            MDB_val val{value().size(), const_cast<char*>(value().data())};
            mdb_put(txn, dbi, &key, &val, 0);
            if ((i + 1) % BATCH == 0) {
                mdb_txn_commit(txn);
                txn = nullptr;
            }
        }
        if (txn) mdb_txn_commit(txn);
    }
};

Lmdb& loaded_lmdb() {
    static Lmdb* l = [] {
        auto* x = new Lmdb();
        x->load(N);
        return x;
    }();
    return *l;
}

void BM_TlvdInsert1M(benchmark::State& state) {
    for (auto _ : state) {
        // Lives inside the loop, so setting up and tearing down count in the time, as they do for
        // LMDB, where that includes removing the folder.
        TlvdTree t;
        t.load(N);
        benchmark::DoNotOptimize(t.tree->root());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * N));
}

void BM_LmdbInsert1M(benchmark::State& state) {
    for (auto _ : state) {
        Lmdb l;
        l.load(N);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * N));
}

void BM_TlvdPointLookup(benchmark::State& state) {
    auto& t = loaded_tlvd();
    auto view = *ReadOnlyBtree::make(t.tree->root(), t.tree->spec(), ReadSource::Committed, nullptr, t.mem);
    // The same seed as in the LMDB lookup, so both look up the same keys in the same order, and
    // each of them exists.
    std::mt19937_64 rng(1);
    for (auto _ : state) {
        const std::string k = key_of(rng() % N);
        auto g = view.get(as_bytes(k));
        benchmark::DoNotOptimize(g);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_LmdbPointLookup(benchmark::State& state) {
    auto& l = loaded_lmdb();
    MDB_txn* txn;
    // One read transaction serves the whole loop, so its start is not part of a lookup's time,
    // just as the view above is made once.
    mdb_txn_begin(l.env, nullptr, MDB_RDONLY, &txn);
    std::mt19937_64 rng(1);
    for (auto _ : state) {
        const std::string k = key_of(rng() % N);
        MDB_val key{k.size(), const_cast<char*>(k.data())}, val;
        benchmark::DoNotOptimize(mdb_get(txn, l.dbi, &key, &val));
    }
    mdb_txn_abort(txn);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_TlvdRangeScan100(benchmark::State& state) {
    auto& t = loaded_tlvd();
    auto view = *ReadOnlyBtree::make(t.tree->root(), t.tree->spec(), ReadSource::Committed, nullptr, t.mem);
    std::mt19937_64 rng(2);
    for (auto _ : state) {
        const std::string k = key_of(rng() % N);
        // The start is a stored key, so the scan begins right at it. `k` is declared before the
        // iterator and so outlives it.
        auto it = view.range(RangeBound::included(as_bytes(k)), RangeBound::unbounded());
        for (size_t i = 0; i < SCAN; ++i) {
            auto e = it->next();
            // Stops on a failed read or at the end of the tree, which a start among the last 99
            // keys reaches early.
            if (!e || !*e) break;
            benchmark::DoNotOptimize((*e)->value().data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * SCAN));
}

void BM_LmdbRangeScan100(benchmark::State& state) {
    auto& l = loaded_lmdb();
    MDB_txn* txn;
    mdb_txn_begin(l.env, nullptr, MDB_RDONLY, &txn);
    MDB_cursor* cur;
    mdb_cursor_open(txn, l.dbi, &cur);
    std::mt19937_64 rng(2);
    for (auto _ : state) {
        const std::string k = key_of(rng() % N);
        MDB_val key{k.size(), const_cast<char*>(k.data())}, val;
        // Goes to the first key not below the one given and overwrites `key` and `val` with the
        // entry found.
        int rc = mdb_cursor_get(cur, &key, &val, MDB_SET_RANGE);
        for (size_t i = 0; i < SCAN && rc == 0; ++i) {
            benchmark::DoNotOptimize(val.mv_data);
            rc = mdb_cursor_get(cur, &key, &val, MDB_NEXT);
        }
    }
    // Closed by hand, since ending a read-only transaction does not close its cursors.
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * SCAN));
}

// A single pass: one iteration already makes a million inserts.
BENCHMARK(BM_TlvdInsert1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LmdbInsert1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TlvdPointLookup);
BENCHMARK(BM_LmdbPointLookup);
BENCHMARK(BM_TlvdRangeScan100);
BENCHMARK(BM_LmdbRangeScan100);

}  // namespace

BENCHMARK_MAIN();
