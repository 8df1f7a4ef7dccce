// The parts of the file its growth added and nothing wrote get their zeros written ahead of the
// pages, so that the sync of a small commit rarely has blocks to allocate. Guards that the zeros never land on a byte
// that holds data, that small commits stop filling holes, and that a crash anywhere in a growth still reopens to a
// committed state.
#include "tree_store/cached_file.hpp"

#include <tlvd/db.hpp>
#include <tlvd/testing/backends.hpp>
#include <tlvd/testing/crash_sim.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tlvd {
namespace {

using testing::CrashMode;
using testing::CrashSimulator;
using testing::MemBackend;
using testing::MemFile;

constexpr uint64_t PS = 4096;

// What a file system without preallocation does with a file: blocks exist only where something
// was written; a sync after a write to a block that did not exist has an allocation to write.
struct BlockLog {
    std::vector<bool> written;  // per page-sized block
    uint64_t writes_into_holes = 0;
    uint64_t syncs = 0;
    uint64_t allocating_syncs = 0;
    bool allocated_since_sync = false;
};

class HoleBackend final : public StoreBackend {
public:
    HoleBackend(std::shared_ptr<MemFile> file, std::shared_ptr<BlockLog> log)
        : inner_(std::move(file)), log_(std::move(log)) {}

    std::string debug_text() const override { return "HoleBackend"; }
    IoResult<uint64_t> len() override { return inner_.len(); }
    IoResult<std::vector<uint8_t>> read(uint64_t offset, size_t length) override { return inner_.read(offset, length); }
    IoResult<void> set_len(uint64_t length) override {
        log_->written.resize((length + PS - 1) / PS, false);
        return inner_.set_len(length);
    }
    IoResult<void> sync(bool eventual) override {
        ++log_->syncs;
        if (log_->allocated_since_sync) ++log_->allocating_syncs;
        log_->allocated_since_sync = false;
        return inner_.sync(eventual);
    }
    IoResult<void> write(uint64_t offset, std::span<const uint8_t> bytes) override {
        const uint64_t end = (offset + bytes.size() + PS - 1) / PS;
        if (log_->written.size() < end) log_->written.resize(end, false);
        bool hole = false;
        for (uint64_t b = offset / PS; b < end; ++b) {
            hole = hole || !log_->written[b];
            log_->written[b] = true;
        }
        if (hole) {
            ++log_->writes_into_holes;
            log_->allocated_since_sync = true;
        }
        return inner_.write(offset, bytes);
    }

private:
    MemBackend inner_;
    std::shared_ptr<BlockLog> log_;
};

// Dirties `page` with `fill` in the write buffer.
void dirty(CachedFile& cache, uint64_t page, uint8_t fill) {
    auto w = cache.write(page * PS, PS, true);
    ASSERT_TRUE(w);
    std::fill(w->bytes_mut().begin(), w->bytes_mut().end(), fill);
}

uint8_t fill_of(const std::vector<uint8_t>& image, uint64_t page) { return image.at(page * PS + PS / 2); }

bool written(const BlockLog& log, uint64_t first, uint64_t last) {
    for (uint64_t b = first; b <= last; ++b) {
        if (b >= log.written.size() || !log.written[b]) return false;
    }
    return true;
}

TEST(UnwrittenRanges, FlushWritesTheGrownEndBelowAndAheadOfItsPages) {
    auto file = std::make_shared<MemFile>();
    auto log = std::make_shared<BlockLog>();
    CachedFile cache(std::make_unique<HoleBackend>(file, log), PS, 64 * PS, 64 * PS);
    ASSERT_TRUE(cache.resize(4 * PS));
    dirty(cache, 0, 1);
    ASSERT_TRUE(cache.flush());
    // A new file is the store's own growth too: its zeros go out up to its end.
    EXPECT_TRUE(written(*log, 0, 3));
    const uint64_t grown = 4 + 1024;  // pages: beyond the chunk written ahead of the first flush below
    ASSERT_TRUE(cache.resize(grown * PS));
    dirty(cache, 9, 9);
    dirty(cache, 7, 7);
    ASSERT_TRUE(cache.flush());
    // The gaps below the pages and a chunk after the last one.
    const uint64_t filled_to = 10 + UnwrittenRanges::MIN_AHEAD / PS;
    EXPECT_TRUE(written(*log, 0, filled_to - 1));
    EXPECT_FALSE(written(*log, filled_to, filled_to));
    EXPECT_EQ(file->snapshot().size(), grown * PS) << "filling changes no length";
    // The next small flush inside the written part allocates nothing.
    const uint64_t before = log->writes_into_holes;
    dirty(cache, 12, 12);
    ASSERT_TRUE(cache.flush());
    EXPECT_EQ(log->writes_into_holes, before);
    // A page far into the range is written with the rest of the range after it, not with the
    // long gap below it.
    dirty(cache, grown - 3, 3);
    ASSERT_TRUE(cache.flush());
    EXPECT_TRUE(written(*log, grown - 3, grown - 1));
    EXPECT_FALSE(written(*log, filled_to, filled_to));
    EXPECT_FALSE(written(*log, grown - 4, grown - 4));
    const auto image = file->snapshot();
    for (auto [page, fill] :
         std::vector<std::pair<uint64_t, uint8_t>>{{0, 1}, {7, 7}, {9, 9}, {12, 12}, {8, 0}, {grown - 3, 3}}) {
        EXPECT_EQ(fill_of(image, page), fill) << "page " << page;
    }
}

// Zeros go only where the store's own growth left bytes nobody wrote: never over a page written
// before, a page written out of the write buffer early, or a page still waiting in it.
TEST(UnwrittenRanges, ZerosNeverCoverWrittenOrWaitingPages) {
    struct Case {
        const char* name;
        bool shrink_first;  // the grown end starts at the shrunk length, not at the old one
        bool evict;         // pages go out one by one when the write buffer is full
    };
    for (const Case& c : {Case{"flush", false, false}, Case{"eviction", false, true}, Case{"shrink", true, false},
                          Case{"shrink+eviction", true, true}}) {
        SCOPED_TRACE(c.name);
        auto file = std::make_shared<MemFile>();
        auto log = std::make_shared<BlockLog>();
        // A write buffer of two pages: a third dirty page sends the least recently used one out.
        CachedFile cache(std::make_unique<HoleBackend>(file, log), PS, 64 * PS, (c.evict ? 2 : 64) * PS);
        ASSERT_TRUE(cache.resize(8 * PS));
        for (uint64_t p = 0; p < 8; ++p) dirty(cache, p, static_cast<uint8_t>(100 + p));
        ASSERT_TRUE(cache.flush());
        if (c.shrink_first) {
            ASSERT_TRUE(cache.resize(6 * PS));
        }
        ASSERT_TRUE(cache.resize(600 * PS));
        // Out of file order, a high page first, so that an early write-out of it fills below pages
        // that are still in the buffer.
        const std::vector<std::pair<uint64_t, uint8_t>> pages{{40, 40}, {10, 10}, {200, 30}, {20, 20}, {11, 11}};
        for (auto [page, fill] : pages) dirty(cache, page, fill);
        ASSERT_TRUE(cache.flush());
        const auto image = file->snapshot();
        ASSERT_EQ(image.size(), 600 * PS);
        const uint64_t kept = c.shrink_first ? 6 : 8;
        for (uint64_t p = 0; p < kept; ++p) {
            EXPECT_EQ(fill_of(image, p), 100 + p) << "page " << p;
        }
        if (c.shrink_first) {
            EXPECT_EQ(fill_of(image, 6), 0) << "a cut page comes back as zeros";
        }
        for (auto [page, fill] : pages) {
            EXPECT_EQ(fill_of(image, page), fill) << "page " << page;
        }
        EXPECT_TRUE(written(*log, kept, 200));
    }
}

// A file the store did not grow itself (one opened as it was) keeps its holes: nothing says what
// lies in them.
TEST(UnwrittenRanges, NothingIsFilledInAFileNotGrownHere) {
    auto file = std::make_shared<MemFile>();
    file->data.resize(300 * PS);
    auto log = std::make_shared<BlockLog>();
    CachedFile cache(std::make_unique<HoleBackend>(file, log), PS, 64 * PS, 64 * PS);
    dirty(cache, 200, 2);
    ASSERT_TRUE(cache.flush());
    EXPECT_TRUE(written(*log, 200, 200));
    EXPECT_FALSE(written(*log, 199, 199));
    EXPECT_FALSE(written(*log, 201, 201));
}

std::string key_of(uint64_t i) {
    uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return std::to_string(x);
}

std::string value_of(uint64_t i) { return std::string(100, static_cast<char>('a' + i % 26)); }

using Content = std::map<std::string, std::string>;

bool insert_batch(const KvDatabase& db, uint64_t from, uint64_t count, Content& model) {
    auto w = db.begin_write();
    if (!w) return false;
    {
        auto t = w->open_table_str("kv");
        if (!t) return false;
        for (uint64_t i = from; i < from + count; ++i) {
            if (!t->insert(key_of(i), value_of(i))) return false;
            model[key_of(i)] = value_of(i);
        }
    }
    return w->commit().has_value();
}

StorageResult<Content> read_all(const KvDatabase& db) {
    auto r = db.begin_read();
    if (!r) return std::unexpected(r.error().into_storage());
    auto t = r->open_table_str("kv");
    if (!t) return std::unexpected(t.error().storage());
    auto range = t->iter();
    if (!range) return std::unexpected(range.error());
    Content out;
    while (true) {
        auto item = range->next();
        if (!item) return std::unexpected(item.error());
        if (!*item) break;
        out[std::string(*(*item)->key.value_str())] = std::string(*(*item)->value.value_str());
    }
    return out;
}

// Small durable commits into a growing table: without the zeros ahead about every third one
// writes into a hole; with them only the commits that write a chunk of zeros do.
TEST(UnwrittenRanges, SmallCommitsOfAGrowingTableRarelyAllocateBlocks) {
    auto file = std::make_shared<MemFile>();
    auto log = std::make_shared<BlockLog>();
    Content model;
    constexpr uint64_t COMMITS = 400;
    {
        auto db = KvDatabase::open_with_backend(std::make_unique<HoleBackend>(file, log), true, KvDatabaseBuilder());
        ASSERT_TRUE(db);
        ASSERT_TRUE(insert_batch(*db, 0, 5000, model));
        const uint64_t syncs = log->syncs;
        const uint64_t allocating = log->allocating_syncs;
        for (uint64_t c = 0; c < COMMITS; ++c) ASSERT_TRUE(insert_batch(*db, 5000 + c * 10, 10, model));
        const uint64_t commit_syncs = log->syncs - syncs;
        ASSERT_GE(commit_syncs, COMMITS);
        EXPECT_LE(log->allocating_syncs - allocating, 4u) << "of " << commit_syncs << " syncs";
    }
    auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(file), false, KvDatabaseBuilder());
    ASSERT_TRUE(db);
    auto ok = db->verify();
    ASSERT_TRUE(ok && *ok);
    auto content = read_all(*db);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, model);
}

// Commits that grow the file, cut at every mutating call: each way the unsynced writes, zeros
// included, may have landed reopens to the last acknowledged commit or the one in flight, and
// verifies.
TEST(UnwrittenRanges, CrashDuringGrowthReopensToACommittedState) {
    constexpr uint64_t COMMITS = 6;
    constexpr uint64_t PER_COMMIT = 1200;  // about 170 KiB each: the file grows twice
    std::vector<Content> states{Content{}};
    for (uint64_t c = 0; c < COMMITS; ++c) {
        Content next = states.back();
        for (uint64_t i = c * PER_COMMIT; i < (c + 1) * PER_COMMIT; ++i) next[key_of(i)] = value_of(i);
        states.push_back(std::move(next));
    }
    struct Outcome {
        bool opened = false;  // the store was created
        uint64_t acked = 0;
    };
    auto run = [&](CrashSimulator& sim) {
        Outcome out;
        auto db = KvDatabase::open_with_backend(sim.backend(), true, KvDatabaseBuilder());
        if (!db) return out;
        out.opened = true;
        Content model;
        for (uint64_t c = 0; c < COMMITS && insert_batch(*db, c * PER_COMMIT, PER_COMMIT, model); ++c)
            out.acked = c + 1;
        return out;
    };
    uint64_t total = 0;
    uint64_t grown_len = 0;
    {
        auto sim = CrashSimulator::create();
        ASSERT_EQ(run(*sim).acked, COMMITS);
        total = sim->mutating_calls();
        grown_len = sim->durable_image().size();
    }
    ASSERT_GT(grown_len, 2 * UnwrittenRanges::MIN_AHEAD) << "the workload must grow the file";
    const CrashMode modes[] = {CrashMode::DropUnsynced, CrashMode::KeepUnsynced, CrashMode::Reorder,
                               CrashMode::Tear512};
    int failures = 0;
    for (uint64_t cut = 1; cut <= total && failures < 5; ++cut) {
        auto sim = CrashSimulator::create();
        sim->cut_at(cut);
        const auto [opened, acked] = run(*sim);
        for (CrashMode mode : modes) {
            auto image = std::make_shared<MemFile>();
            image->data = sim->crash_image(mode, cut);
            auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(image), true, KvDatabaseBuilder());
            std::string problem;
            if (!db) {
                if (opened) problem = "reopen failed: " + db.error().to_string();
            } else if (auto content = read_all(*db); !content) {
                // Before the table's first commit there is no table to read.
                if (acked > 0) problem = "read failed: " + content.error().to_string();
            } else if (*content != states[acked] && *content != states[std::min(acked + 1, COMMITS)]) {
                problem = "content matches neither allowed state";
            } else if (auto ok = db->verify(); !ok || !*ok) {
                problem = "verify failed";
            }
            if (!problem.empty()) {
                ADD_FAILURE() << "cut " << cut << " of " << total << ", " << testing::to_string(mode) << ", acked "
                              << acked << ": " << problem;
                ++failures;
            }
        }
    }
}

}  // namespace
}  // namespace tlvd
