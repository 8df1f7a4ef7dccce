// A flush writes runs of neighbouring pages with one vectored write, in file order. Guards the
// failures that brings: a run landing out of place, a short or failed pwritev losing pages, and a
// torn vectored write that a reopen cannot recover from.
#include "tree_store/cached_file.hpp"

#include <tlvd/db.hpp>
#include <tlvd/testing/backends.hpp>
#include <tlvd/testing/crash_sim.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace tlvd {
namespace vectored_writes_test {

using testing::CallCounts;
using testing::CallKind;
using testing::CountingBackend;
using testing::CrashMode;
using testing::CrashSimulator;
using testing::FaultBackend;
using testing::FaultPlan;
using testing::MemBackend;
using testing::MemFile;

constexpr uint64_t PS = 4096;

// Puts a page filled with `fill` into the write buffer.
void dirty(CachedFile& cache, uint64_t page, uint8_t fill) {
    auto w = cache.write(page * PS, PS, true);
    ASSERT_TRUE(w);
    std::fill(w->bytes_mut().begin(), w->bytes_mut().end(), fill);
}

// Samples the middle byte of a page. A page beyond the end of the image reads as 0, like one never
// written, so the tests fill pages with non-zero values.
uint8_t byte_of(const std::vector<uint8_t>& image, uint64_t page) {
    return image.size() >= (page + 1) * PS ? image[page * PS + PS / 2] : 0;
}

TEST(VectoredFlush, NeighbouringPagesGoOutAsOneWriteInFileOrder) {
    auto file = std::make_shared<MemFile>();
    auto counts = std::make_shared<CallCounts>();
    CachedFile cache(std::make_unique<CountingBackend>(std::make_unique<MemBackend>(file), counts), PS, 64 * PS,
                     64 * PS);
    // Dirtied out of order: runs {1, 2, 3}, {5}, {7, 8}.
    for (uint64_t page : {7, 2, 5, 1, 8, 3}) dirty(cache, page, static_cast<uint8_t>(10 + page));
    ASSERT_TRUE(cache.flush());
    // One write per run. Page 5 has no neighbour and goes out as a plain write, which leaves two
    // vectored ones; the byte count shows that the gaps between runs are not written.
    EXPECT_EQ(counts->writes, 3u);
    EXPECT_EQ(counts->vectored_writes, 2u);
    EXPECT_EQ(counts->bytes_written, 6 * PS);
    const auto image = file->snapshot();
    for (uint64_t page : {1, 2, 3, 5, 7, 8}) EXPECT_EQ(byte_of(image, page), 10 + page) << "page " << page;
    for (uint64_t page : {0, 4, 6}) EXPECT_EQ(byte_of(image, page), 0) << "page " << page;
}

TEST(VectoredFlush, FailurePartWayKeepsEveryEntryAndStopsTheFile) {
    // The k-th page of one run fails: the pages before it may have landed, none after it did, the
    // flush reports the error and the buffer still holds every page.
    for (uint64_t k = 1; k <= 4; ++k) {
        // Each k gets its own file, plan and cache, because a cache that has failed once refuses
        // further flushes.
        auto file = std::make_shared<MemFile>();
        auto plan = std::make_shared<FaultPlan>();
        CachedFile cache(std::make_unique<FaultBackend>(std::make_unique<MemBackend>(file), plan), PS, 64 * PS,
                         64 * PS);
        for (uint64_t page = 0; page < 4; ++page) dirty(cache, page, static_cast<uint8_t>(1 + page));
        plan->fail_nth(CallKind::Write, k, ENOSPC);
        auto r = cache.flush();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().io_error().code, ENOSPC);
        EXPECT_EQ(cache.write_buffer_used(), 4 * PS);
        // After a failed write there must be no sync, since the flush did not get all its pages
        // out.
        EXPECT_EQ(plan->calls(CallKind::Sync), 0u);
        const auto image = file->snapshot();
        // For k = 3 pages 0 and 1 hold their fills 1 and 2, while pages 2 and 3 read as 0.
        for (uint64_t page = 0; page < 4; ++page)
            EXPECT_EQ(byte_of(image, page), page + 1 < k ? page + 1 : 0) << "k " << k << " page " << page;
        // The planned fault hits a single write, yet a second flush does not try again: it reports
        // that an earlier operation failed.
        EXPECT_EQ(cache.flush().error().to_string(), StorageError::previous_io().to_string());
    }
}

TEST(VectoredFlush, FileBackendWritesMorePiecesThanOneCallTakes) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tlvd-vectored-XXXXXX").string();
    // mkstemp replaces the X characters in place, so tmpl must be writable and afterwards holds
    // the real name that is removed at the end.
    const int fd = ::mkstemp(tmpl.data());
    ASSERT_GE(fd, 0);
    auto backend = FileBackend::lock_file(fd);
    ASSERT_TRUE(backend);
    // More pieces than IOV_MAX, of uneven sizes (one empty), after a leading offset.
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<std::span<const uint8_t>> spans;
    std::vector<uint8_t> expected;
    // Sizes run through 0 to 6, so every seventh piece is empty and the total is 357 * 21 = 7497
    // bytes. With Linux's limit of 1024 pieces per call, 2500 pieces need at least three calls,
    // and the cuts fall between pieces of different content.
    for (size_t i = 0; i < 2500; ++i) {
        pieces.emplace_back(i % 7, static_cast<uint8_t>(i));
        expected.insert(expected.end(), pieces.back().begin(), pieces.back().end());
    }
    for (const auto& p : pieces) spans.emplace_back(p);
    ASSERT_TRUE((*backend)->write_vectored(100, spans));
    auto back = (*backend)->read(100, expected.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, expected);
    // The backend is released before its file is removed.
    backend->reset();
    std::filesystem::remove(tmpl);
}

// Commits that each add many keys, so that every flush has long runs of new pages.
using Content = std::map<std::string, std::string>;

constexpr int COMMITS = 4;

// The whole table after the given number of commits; 0 gives an empty one. Commit n adds 150 keys
// starting at n * 1000, so the keys of different commits never meet. For n = 2 and i = 95 the key
// is "k2095" and the value is 65 times 'c'.
Content state_after(int commits) {
    Content c;
    for (int n = 0; n < commits; ++n) {
        for (int i = 0; i < 150; ++i) c["k" + std::to_string(n * 1000 + i)] = std::string(60 + i % 90, 'a' + n);
    }
    return c;
}

KvDatabaseBuilder small_cache() {
    KvDatabaseBuilder b;
    b.set_cache_size(1 << 20);
    return b;
}

// Returns -1 if the store could not be opened or created, otherwise the number of commits that
// reported success. The first failure ends the run, so at most one further commit can have been in
// flight.
int run_commits(std::unique_ptr<StoreBackend> backend) {
    auto db = KvDatabase::open_with_backend(std::move(backend), true, small_cache());
    if (!db) return -1;
    int acked = 0;
    for (int n = 0; n < COMMITS; ++n) {
        auto w = db->begin_write();
        if (!w) return acked;
        {
            auto t = w->open_table_str("t");
            if (!t) return acked;
            const Content next = state_after(n + 1), before = state_after(n);
            for (const auto& [k, v] : next) {
                // Only the 150 keys this commit adds are inserted; the earlier ones are in the
                // table already.
                if (!before.contains(k) && !t->insert(k, v)) return acked;
            }
        }
        if (!w->commit()) return acked;
        acked = n + 1;
    }
    return acked;
}

// Gives the table's content after a crash, or nullopt if opening, verifying or reading fails.
// Verification comes before the read, so a damaged store is refused even where its table would
// still be readable.
std::optional<Content> reopen(std::vector<uint8_t> image) {
    auto file = std::make_shared<MemFile>();
    file->data = std::move(image);
    auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(file), true, small_cache());
    if (!db) return std::nullopt;
    auto ok = db->verify();
    if (!ok || !*ok) return std::nullopt;
    auto r = db->begin_read();
    if (!r) return std::nullopt;
    auto t = r->open_table_str("t");
    // A crash before the first commit leaves no table, which counts as empty content; any other
    // table error counts as a failed reopen.
    if (!t) return t.error().kind() == TableError::Kind::TableDoesNotExist ? std::optional(Content{}) : std::nullopt;
    auto range = t->iter();
    if (!range) return std::nullopt;
    Content out;
    while (true) {
        auto item = range->next();
        if (!item) return std::nullopt;
        // The outer result tells of a read error, the inner optional of the end of the range; only
        // the latter returns the collected content.
        if (!*item) return out;
        out[std::string(*(*item)->key.value_str())] = std::string(*(*item)->value.value_str());
    }
}

TEST(VectoredFlush, TornVectoredWritesReopenToAnAllowedState) {
    uint64_t total = 0;
    {
        // An uncut run counts the mutating calls first, which gives the range of cut points for
        // the loop below.
        auto sim = CrashSimulator::create();
        auto counts = std::make_shared<CallCounts>();
        ASSERT_EQ(run_commits(std::make_unique<CountingBackend>(sim->backend(), counts)), COMMITS);
        total = sim->mutating_calls();
        // Otherwise nothing below tears a vectored write.
        ASSERT_GT(counts->vectored_writes, uint64_t{COMMITS});
    }
    int failures = 0;
    // The failure limit is looked at between cuts only, so one cut can still report up to 12
    // failures, from four modes with three seeds.
    for (uint64_t cut = 1; cut <= total && failures < 5; ++cut) {
        auto sim = CrashSimulator::create();
        sim->cut_at(cut);
        const int acked = run_commits(sim->backend());
        for (CrashMode mode : {CrashMode::Tear512, CrashMode::Tear1, CrashMode::Reorder, CrashMode::RandomSubset}) {
            for (uint64_t seed = 0; seed < 3; ++seed) {
                // One cut run yields all twelve images. Multiplying by 31 keeps the seeds of
                // different cuts apart, as seed stays below 3.
                const auto content = reopen(sim->crash_image(mode, cut * 31 + seed));
                if (acked < 0 && !content) continue;  // the store was never created
                // With 2 commits acknowledged the content may be state 2 or 3; with all 4 only
                // state 4 is left. For -1 both bounds come out as 0, so a store that does open
                // must be empty.
                const bool allowed = content &&
                    (*content == state_after(std::max(acked, 0)) ||
                     *content == state_after(std::min(acked + 1, COMMITS)));
                if (!allowed) {
                    ADD_FAILURE() << "cut " << cut << " of " << total << ", " << testing::to_string(mode) << " seed "
                                  << seed << ", acked " << acked;
                    ++failures;
                }
            }
        }
    }
}

}  // namespace vectored_writes_test
}  // namespace tlvd
