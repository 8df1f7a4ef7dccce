#include "tree_store/cached_file.hpp"
#include "tree_store/lru_cache.hpp"

#include <tlvd/testing/backends.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <random>
#include <thread>

namespace tlvd {
namespace cache_test {

using testing::CallCounts;
using testing::CallKind;
using testing::CountingBackend;
using testing::FaultBackend;
using testing::FaultPlan;
using testing::MemBackend;

std::optional<uint64_t> pop_key(LruCache<int>& c) {
    auto p = c.pop_lowest_priority();
    if (!p) return std::nullopt;
    return p->first;
}

TEST(LruCacheOrder, SecondChance) {
    LruCache<int> c;
    c.insert(1, 10);
    c.insert(2, 20);
    c.insert(3, 30);
    c.get(1);
    EXPECT_EQ(pop_key(c), 2u);
    EXPECT_EQ(pop_key(c), 3u);
    EXPECT_EQ(pop_key(c), 1u);
    EXPECT_EQ(pop_key(c), std::nullopt);

    c.insert(1, 10);
    c.insert(2, 20);
    c.get(1);
    c.get(2);
    EXPECT_EQ(pop_key(c), 1u);
}

TEST(LruCacheOrder, ReplaceKeepsPlaceAndClearsUsed) {
    LruCache<int> c;
    c.insert(1, 10);
    c.insert(2, 20);
    c.get(1);
    EXPECT_EQ(c.insert(1, 11), 10);
    EXPECT_EQ(c.queue_len(), 2u);
    EXPECT_EQ(pop_key(c), 1u);  // the used flag was cleared by the replacement
    EXPECT_EQ(c.remove(42), std::nullopt);
    EXPECT_EQ(c.queue_len(), 1u);
}

TEST(LruCacheOrder, StaleKeysAreWorkedOff) {
    LruCache<int> c;
    for (uint64_t k : {1, 2, 3}) c.insert(k, 0);
    c.remove(1);
    EXPECT_EQ(c.queue_len(), 3u);
    c.remove(2);
    EXPECT_EQ(c.queue_len(), 1u);
    EXPECT_EQ(pop_key(c), 3u);

    LruCache<int> d;
    for (uint64_t k : {1, 2, 3, 4, 5}) d.insert(k, 0);
    d.get(3);
    d.remove(1);
    d.remove(2);
    d.remove(4);
    EXPECT_EQ(d.queue_len(), 3u);  // 3, 4 (stale), 5
    EXPECT_EQ(pop_key(d), 5u);
    EXPECT_EQ(pop_key(d), 3u);

    LruCache<int> e;
    e.insert(9, 0);
    e.remove(9);
    EXPECT_EQ(pop_key(e), std::nullopt);
    EXPECT_EQ(e.queue_len(), 0u);
}

constexpr uint64_t PS = 4096;

// The dense page slots must behave as the probed map does, across chunks that are allocated,
// emptied and freed again, and must not answer for pages of another shard.
TEST(LruCacheOrder, PageSlotsAgreeWithTheProbedMap) {
    constexpr uint64_t SPREAD = 7, RESIDUE = 3;
    using Value = std::shared_ptr<int>;
    LruCache<Value> model;
    LruCache<Value, PageSlotMap<Value, SPREAD>> slots{PageSlotMap<Value, SPREAD>(PS)};
    std::mt19937_64 rng(5);
    // Pages far apart reach many chunks; most operations stay on a few hundred of them.
    auto key = [&] {
        const uint64_t index = rng() % 4 == 0 ? rng() % 5000 : rng() % 300;
        return (index * SPREAD + RESIDUE) * PS;
    };
    auto value_of = [](const std::optional<Value>& v) { return v ? std::optional<int>(**v) : std::nullopt; };
    for (int step = 0; step < 20000; ++step) {
        const uint64_t k = key();
        switch (rng() % 5) {
            case 0:
            case 1: {
                const int v = step;
                ASSERT_EQ(value_of(model.insert(k, std::make_shared<int>(v))),
                          value_of(slots.insert(k, std::make_shared<int>(v))));
                break;
            }
            case 2: {
                const Value* a = model.get(k);
                const Value* b = slots.get(k);
                ASSERT_EQ(a == nullptr, b == nullptr);
                if (a) {
                    ASSERT_EQ(**a, **b);
                }
                break;
            }
            case 3:
                ASSERT_EQ(value_of(model.remove(k)), value_of(slots.remove(k)));
                break;
            default: {
                auto a = model.pop_lowest_priority();
                auto b = slots.pop_lowest_priority();
                ASSERT_EQ(a.has_value(), b.has_value());
                if (a) {
                    ASSERT_EQ(a->first, b->first);
                    ASSERT_EQ(*a->second, *b->second);
                }
            }
        }
        ASSERT_EQ(model.len(), slots.len());
        ASSERT_EQ(slots.get(k + PS), nullptr);  // another remainder: another shard's page
        ASSERT_EQ(slots.get(k + 1), nullptr);   // not a page boundary
    }
    std::map<uint64_t, int> a, b;
    model.for_each([&](uint64_t k, Value& v) { a[k] = *v; });
    slots.for_each([&](uint64_t k, Value& v) { b[k] = *v; });
    EXPECT_EQ(a, b);
    slots.clear();
    EXPECT_EQ(slots.len(), 0u);
    EXPECT_EQ(slots.get(RESIDUE * PS), nullptr);
}

struct CacheFixture {
    std::shared_ptr<CallCounts> counts = std::make_shared<CallCounts>();
    std::shared_ptr<FaultPlan> plan = std::make_shared<FaultPlan>();
    std::shared_ptr<testing::MemFile> file = std::make_shared<testing::MemFile>();
    std::unique_ptr<CachedFile> cache;

    explicit CacheFixture(size_t read_budget = 1 << 20, size_t write_budget = 1 << 20) {
        file->data.resize(16 * PS);
        for (size_t i = 0; i < file->data.size(); ++i) file->data[i] = static_cast<uint8_t>(i / PS + 1);
        cache = std::make_unique<CachedFile>(
            std::make_unique<FaultBackend>(
                std::make_unique<CountingBackend>(std::make_unique<MemBackend>(file), counts), plan),
            PS, read_budget, write_budget);
    }
};

TEST(CachedFileOps, ReadHitsAndKnownClean) {
    CacheFixture f;
    auto a = f.cache->read(PS, PS, false);
    ASSERT_TRUE(a);
    auto b = f.cache->read(PS, PS, false);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->get(), b->get());
    EXPECT_EQ(f.counts->reads, 1u);
    {
        auto w = f.cache->write(2 * PS, PS, false);
        ASSERT_TRUE(w);
        w->bytes_mut()[0] = 0xEE;
    }
    auto latest = f.cache->read(2 * PS, PS, false);
    ASSERT_TRUE(latest);
    EXPECT_EQ((**latest)[0], 0xEE);
    auto clean = f.cache->read(2 * PS, PS, true);
    ASSERT_TRUE(clean);
    EXPECT_EQ((**clean)[0], 3);  // the file's bytes, not the buffered write
}

TEST(CachedFileOps, WriteFreshAndBufferedContents) {
    CacheFixture f;
    ASSERT_TRUE(f.cache->read(PS, PS, false));
    {
        auto w = f.cache->write(PS, PS, true);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->bytes()[0], 2);  // cached bytes win over `fresh`
        w->bytes_mut()[1] = 0x55;
    }
    {
        auto w = f.cache->write(PS, PS, false);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->bytes()[1], 0x55);
    }
    const uint64_t reads = f.counts->reads;
    {
        auto w = f.cache->write(5 * PS, PS, true);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->bytes()[0], 0);
    }
    EXPECT_EQ(f.counts->reads, reads);
    EXPECT_EQ(f.cache->write_buffer_used(), 2 * PS);
    ASSERT_TRUE(f.cache->flush());
    EXPECT_EQ(f.counts->syncs, 1u);
    EXPECT_EQ(f.file->data[PS + 1], 0x55);
    EXPECT_EQ(f.file->data[5 * PS], 0);
    EXPECT_EQ(f.cache->write_buffer_used(), 0u);
    // The flushed pages now answer from the read cache.
    auto r = f.cache->read(5 * PS, PS, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(f.counts->reads, reads);
}

TEST(CachedFileOps, ResizeDropsOnlyPagesPastTheNewEnd) {
    CacheFixture f;
    ASSERT_TRUE(f.cache->read(PS, PS, true));
    ASSERT_TRUE(f.cache->read(14 * PS, PS, true));
    ASSERT_TRUE(f.cache->read(15 * PS, PS, true));
    const uint64_t reads = f.counts->reads;
    // Growing keeps every cached page.
    ASSERT_TRUE(f.cache->resize(32 * PS));
    ASSERT_TRUE(f.cache->read(PS, PS, true));
    ASSERT_TRUE(f.cache->read(15 * PS, PS, true));
    EXPECT_EQ(f.counts->reads, reads);
    EXPECT_EQ(f.cache->read_cache_used(), 3 * PS);
    // Shrinking through a page and growing again must show the file's zeros, not the old bytes.
    ASSERT_TRUE(f.cache->resize(14 * PS + PS / 2));
    EXPECT_EQ(f.cache->read_cache_used(), PS);
    ASSERT_TRUE(f.cache->resize(32 * PS));
    for (uint64_t page : {14u, 15u}) {
        auto r = f.cache->read(page * PS, PS, true);
        ASSERT_TRUE(r);
        EXPECT_EQ((**r)[0], page == 14 ? 15 : 0);
        EXPECT_EQ((**r)[PS - 1], 0);
    }
    EXPECT_EQ(f.counts->reads, reads + 2);
    auto kept = f.cache->read(PS, PS, true);
    ASSERT_TRUE(kept);
    EXPECT_EQ((**kept)[0], 2);
    EXPECT_EQ(f.counts->reads, reads + 2);
}

TEST(CachedFileOps, CancelledWriteNeverReachesTheFile) {
    CacheFixture f;
    {
        auto w = f.cache->write(3 * PS, PS, true);
        ASSERT_TRUE(w);
        w->bytes_mut()[0] = 0x77;
    }
    f.cache->cancel_buffered_write(3 * PS);
    EXPECT_EQ(f.cache->write_buffer_used(), 0u);
    ASSERT_TRUE(f.cache->flush());
    EXPECT_EQ(f.file->data[3 * PS], 4);
}

TEST(CachedFileOps, WriteBufferOverBudgetWritesOutEarly) {
    CacheFixture f(1 << 20, 2 * PS);
    for (uint64_t i = 0; i < 4; ++i) {
        auto w = f.cache->write(i * PS, PS, true);
        ASSERT_TRUE(w);
        w->bytes_mut()[0] = static_cast<uint8_t>(0xA0 + i);
    }
    EXPECT_GE(f.counts->writes, 1u);
    ASSERT_TRUE(f.cache->flush());
    for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(f.file->data[i * PS], 0xA0 + i);
    // With every buffered page lent out nothing can be written out, and the write still succeeds.
    CacheFixture g(1 << 20, PS);
    auto w1 = g.cache->write(0, PS, true);
    ASSERT_TRUE(w1);
    auto w2 = g.cache->write(PS, PS, true);
    ASSERT_TRUE(w2);
    EXPECT_EQ(g.counts->writes, 0u);
}

TEST(CachedFileOps, FlushBeyondTheReadBudgetCachesAPrefix) {
    CacheFixture f(2 * PS, 1 << 20);
    for (uint64_t i = 0; i < 4; ++i) ASSERT_TRUE(f.cache->write(i * PS, PS, true));
    ASSERT_TRUE(f.cache->flush_write_buffer());
    EXPECT_EQ(f.cache->read_cache_used(), 2 * PS);
    const uint64_t reads = f.counts->reads;
    for (uint64_t i = 0; i < 4; ++i) ASSERT_TRUE(f.cache->read(i * PS, PS, true));
    EXPECT_EQ(f.counts->reads, reads + 2);
}

TEST(CachedFileOps, ReadEvictionStaysInTheNewPagesShard) {
    CacheFixture f(PS, 1 << 20);
    const uint64_t shard_stride = CachedFile::NUM_SHARDS * PS;
    f.file->data.resize(3 * shard_stride);
    ASSERT_TRUE(f.cache->read(0, PS, true));
    ASSERT_TRUE(f.cache->read(shard_stride, PS, true));  // same shard: evicts offset 0
    EXPECT_EQ(f.cache->read_cache_used(), PS);
    ASSERT_TRUE(f.cache->read(0, 0, true));  // a zero-length read evicts nothing
    EXPECT_EQ(f.cache->read_cache_used(), PS);
}

// A page the cache lets go of is read into again for the next miss, but never one a reader still holds, and
// what was known of its layout goes with its old bytes.
TEST(CachedFileOps, AnEvictedPageIsReadIntoAgainOnlyWhenNoReaderHoldsIt) {
    CacheFixture f(PS, 1 << 20);
    const uint64_t stride = CachedFile::NUM_SHARDS * PS;  // one shard, so each read evicts the one before
    f.file->data.resize(4 * stride);
    for (size_t i = 0; i < f.file->data.size(); ++i) f.file->data[i] = static_cast<uint8_t>(i / stride + 1);
    const auto all_bytes_are = [](const SharedPageBuffer& page, uint8_t value) {
        return std::all_of(page->bytes().begin(), page->bytes().end(), [&](uint8_t b) { return b == value; });
    };
    auto held = f.cache->read(0, PS, true);
    ASSERT_TRUE(held);
    auto second = f.cache->read(stride, PS, true);  // evicts the held page
    ASSERT_TRUE(second);
    const PageBuffer* second_at = second->get();
    (*second)->set_layout_sound_for(7);
    second->reset();
    auto third = f.cache->read(2 * stride, PS, true);  // evicts the second, which no one holds
    ASSERT_TRUE(third);
    auto fourth = f.cache->read(3 * stride, PS, true);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->get(), second_at);
    EXPECT_FALSE((*fourth)->layout_sound_for(7));
    EXPECT_TRUE(all_bytes_are(*held, 1));
    EXPECT_TRUE(all_bytes_are(*third, 3));
    EXPECT_TRUE(all_bytes_are(*fourth, 4));
    auto again = f.cache->read(stride, PS, true);
    ASSERT_TRUE(again);
    EXPECT_TRUE(all_bytes_are(*again, 2));
    EXPECT_NE(again->get(), held->get());
}

// A walk asks for the next page ahead of reading it: the asking reads nothing from the file, caches nothing, and
// does not count as a use, so a page only looked ahead at is evicted as if it had not been.
TEST(CachedFileOps, ALookAheadReadsNothingAndLeavesTheEvictionOrder) {
    CacheFixture f(2 * PS, 1 << 20);
    const uint64_t stride = CachedFile::NUM_SHARDS * PS;  // one shard for every page below
    f.file->data.resize(4 * stride);
    f.cache->prefetch(0, PS);
    EXPECT_EQ(f.counts->reads, 0u);
    EXPECT_EQ(f.cache->read_cache_used(), 0u);
    ASSERT_TRUE(f.cache->read(0, PS, true));
    ASSERT_TRUE(f.cache->read(stride, PS, true));
    f.cache->prefetch(0, PS);
    f.cache->prefetch(3 * stride, PS);  // not cached: still nothing read
    EXPECT_EQ(f.counts->reads, 2u);
    ASSERT_TRUE(f.cache->read(2 * stride, PS, true));  // evicts the oldest page, the one looked ahead at
    EXPECT_EQ(f.counts->reads, 3u);
    ASSERT_TRUE(f.cache->read(stride, PS, true));
    EXPECT_EQ(f.counts->reads, 3u);
    ASSERT_TRUE(f.cache->read(0, PS, true));
    EXPECT_EQ(f.counts->reads, 4u);
}

TEST(CachedFileOps, StickyErrorAfterTheFirstFailure) {
    CacheFixture f;
    ASSERT_TRUE(f.cache->read(PS, PS, false));
    f.plan->fail_nth(CallKind::Read, 2, EIO);
    auto failed = f.cache->read(2 * PS, PS, false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), StorageError::Kind::Io);
    EXPECT_EQ(failed.error().to_string(), "I/O error: " + IoError::from_errno(EIO).text);
    EXPECT_TRUE(f.cache->has_failed());

    const std::string previous = "Previous I/O error occurred. Please close and re-open the database.";
    ASSERT_TRUE(f.cache->read(PS, PS, false));  // still served from the cache
    EXPECT_EQ(f.cache->read(3 * PS, PS, false).error().to_string(), previous);
    EXPECT_EQ(f.cache->file_len().error().to_string(), previous);
    EXPECT_EQ(f.cache->read_uncached(0, 9).error().to_string(), previous);
    EXPECT_EQ(f.cache->resize(PS).error().to_string(), previous);
    EXPECT_TRUE(f.cache->flush_write_buffer());  // empty: nothing to write
    EXPECT_EQ(f.cache->flush().error().to_string(), previous);
    EXPECT_EQ(f.counts->syncs, 0u);  // a sync is never attempted again
    EXPECT_EQ(f.cache->write(4 * PS, PS, false).error().to_string(), previous);
    EXPECT_TRUE(f.cache->write(4 * PS, PS, true));  // needs no backend call
}

TEST(CachedFileOps, FailedFlushKeepsEveryEntry) {
    CacheFixture f;
    for (uint64_t i = 0; i < 3; ++i) ASSERT_TRUE(f.cache->write(i * PS, PS, true));
    f.plan->fail_nth(CallKind::Write, 2, ENOSPC);
    auto r = f.cache->flush();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().io_error().code, ENOSPC);
    EXPECT_EQ(f.cache->write_buffer_used(), 3 * PS);
    EXPECT_EQ(f.counts->syncs, 0u);
}

TEST(CachedFileOps, ConcurrentMissesCountThePageOnce) {
    CacheFixture f;
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto r = f.cache->read(7 * PS, PS, true);
                ASSERT_TRUE(r);
                ASSERT_EQ((**r)[100], 8);
            }
        });
    }
    for (auto& t : readers) t.join();
    EXPECT_EQ(f.cache->read_cache_used(), PS);
}

}  // namespace cache_test
}  // namespace tlvd
