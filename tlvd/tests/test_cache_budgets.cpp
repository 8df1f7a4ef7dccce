#include "tree_store/btree_base.hpp"
#include "tree_store/cached_file.hpp"
#include "tree_store/page_store/page_set.hpp"

#include <tlvd/db.hpp>
#include <tlvd/testing/backends.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>

namespace tlvd {
namespace cache_budgets_test {

using testing::CallCounts;
using testing::CountingBackend;
using testing::MemBackend;

constexpr uint64_t PS = 4096;

struct BorrowingCache {
    std::shared_ptr<CallCounts> counts = std::make_shared<CallCounts>();
    std::shared_ptr<testing::MemFile> file = std::make_shared<testing::MemFile>();
    std::unique_ptr<CachedFile> cache;

    BorrowingCache(size_t read_budget, size_t write_budget) {
        file->data.resize(64 * PS, 0x11);
        cache = std::make_unique<CachedFile>(
            std::make_unique<CountingBackend>(std::make_unique<MemBackend>(file), counts), PS, read_budget,
            write_budget, CachedFileOptions{.write_buffer_borrows_idle_read_cache = true});
    }
    void write_pages(uint64_t first, uint64_t n) {
        for (uint64_t i = first; i < first + n; ++i) ASSERT_TRUE(cache->write(i * PS, PS, true));
    }
};

TEST(CacheBudgets, WriteBufferBorrowsWhatTheReadCacheDoesNotHold) {
    // Budgets of 2 + 6 pages: with an empty read cache 8 dirty pages stay in memory.
    BorrowingCache f(6 * PS, 2 * PS);
    f.write_pages(0, 8);
    EXPECT_EQ(f.counts->writes, 0u);
    EXPECT_EQ(f.cache->write_buffer_used(), 8 * PS);
    // The ninth is beyond the sum of the budgets: a page goes out early.
    f.write_pages(8, 1);
    EXPECT_EQ(f.counts->writes, 1u);
    EXPECT_EQ(f.cache->write_buffer_used(), 8 * PS);

    // A read cache that holds pages leaves the write buffer less to borrow.
    BorrowingCache g(6 * PS, 2 * PS);
    for (uint64_t i = 32; i < 36; ++i) ASSERT_TRUE(g.cache->read(i * PS, PS, true));
    g.write_pages(0, 4);
    EXPECT_EQ(g.counts->writes, 0u);
    g.write_pages(4, 1);
    EXPECT_EQ(g.counts->writes, 1u);
}

TEST(CacheBudgets, ReadCacheGivesWayToABorrowingWriteBuffer) {
    BorrowingCache f(4 * PS, 2 * PS);
    f.file->data.resize((32 + 4 * CachedFile::NUM_SHARDS) * PS);
    f.write_pages(0, 5);  // borrows 3 of the read cache's 4 pages
    for (uint64_t i = 32; i < 32 + 4 * CachedFile::NUM_SHARDS; i += CachedFile::NUM_SHARDS) {
        ASSERT_TRUE(f.cache->read(i * PS, PS, true));  // one shard, so its evictions can keep the bound
    }
    EXPECT_EQ(f.cache->read_cache_used(), PS);
    EXPECT_LE(f.cache->read_cache_used() + f.cache->write_buffer_used(), 6 * PS);
    // After the flush the read cache has its whole budget again.
    ASSERT_TRUE(f.cache->flush());
    EXPECT_EQ(f.cache->write_buffer_used(), 0u);
    EXPECT_LE(f.cache->read_cache_used(), 4 * PS);
    for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(f.file->data[i * PS], 0);
}

TEST(CacheBudgets, OnlyTheDefaultSizesLetTheWriteBufferBorrow) {
    EXPECT_TRUE(KvDatabaseBuilder().write_buffer_borrows_idle_read_cache());
    EXPECT_FALSE(KvDatabaseBuilder().set_cache_size(1 << 20).write_buffer_borrows_idle_read_cache());
    EXPECT_FALSE(KvDatabaseBuilder().set_read_cache_size(1 << 20).write_buffer_borrows_idle_read_cache());
    EXPECT_FALSE(KvDatabaseBuilder().set_write_buffer_size(1 << 20).write_buffer_borrows_idle_read_cache());
}

// A long-running store whose file is many times its read cache: however the pages are read and written, the
// cache never holds more than its budget, and every read gives what the file (or the last write) holds.
TEST(CacheBudgets, ASmallReadCacheStaysWithinItsBudgetOnALargerFile) {
    constexpr size_t BUDGET = 4 * CachedFile::NUM_SHARDS * PS;
    constexpr uint64_t PAGES = 10 * BUDGET / PS;
    auto counts = std::make_shared<CallCounts>();
    auto file = std::make_shared<testing::MemFile>();
    file->data.resize(PAGES * PS);
    std::vector<uint8_t> model(PAGES);  // each page's bytes are all one value
    for (uint64_t p = 0; p < PAGES; ++p) {
        model[p] = static_cast<uint8_t>(p * 7 + 1);
        std::fill_n(file->data.begin() + static_cast<std::ptrdiff_t>(p * PS), PS, model[p]);
    }
    CachedFile cache(std::make_unique<CountingBackend>(std::make_unique<MemBackend>(file), counts), PS, BUDGET,
                     4 * PS);
    std::vector<uint64_t> order(PAGES);
    std::iota(order.begin(), order.end(), 0);
    std::mt19937_64 rng(11);
    for (int pass = 0; pass < 3; ++pass) {
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i = 0; i < order.size(); ++i) {
            const uint64_t p = order[i];
            if (i % 397 == 0) {  // a commit now and then: its pages enter the read cache after the flush
                {
                    auto w = cache.write(p * PS, PS, false);
                    ASSERT_TRUE(w);
                    model[p] = static_cast<uint8_t>(model[p] + 1);
                    std::fill(w->bytes_mut().begin(), w->bytes_mut().end(), model[p]);
                }
                ASSERT_TRUE(cache.flush());
            }
            auto page = cache.read(p * PS, PS, i % 2 == 0);
            ASSERT_TRUE(page);
            ASSERT_EQ((**page)[0], model[p]) << "page " << p;
            ASSERT_EQ((**page)[PS - 1], model[p]) << "page " << p;
            ASSERT_LE(cache.read_cache_used(), BUDGET);
        }
    }
    // It did cache: the hot pages read again right away come from memory.
    const uint64_t reads = counts->reads;
    for (int again = 0; again < 4; ++again) ASSERT_TRUE(cache.read(order.back() * PS, PS, true));
    EXPECT_EQ(counts->reads, reads);
}

// The same tree read through a cache far smaller than the file and through one that holds it all: every
// listing and lookup gives the same entries as the model, the small cache rereading pages as it must.
TEST(CacheBudgets, ATreeReadsTheSameThroughASmallCacheAsThroughALargeOne) {
    auto file = std::make_shared<testing::MemFile>();
    std::map<std::string, std::string> model;
    std::mt19937_64 rng(5);
    {
        KvDatabaseBuilder large;
        large.set_cache_size(64 << 20);
        auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(file), true, large);
        ASSERT_TRUE(db.has_value());
        for (int batch = 0; batch < 8; ++batch) {
            auto txn = db->begin_write();
            ASSERT_TRUE(txn.has_value());
            {
                auto table = txn->open_table_str("docs");
                ASSERT_TRUE(table.has_value());
                for (int i = 0; i < 600; ++i) {
                    const std::string key = "doc-" + std::to_string(rng() % 3000);
                    if (rng() % 5 == 0) {
                        ASSERT_TRUE(table->remove(key));
                        model.erase(key);
                    } else {
                        std::string value(100 + rng() % 400, static_cast<char>('a' + rng() % 26));
                        ASSERT_TRUE(table->insert(key, value));
                        model[key] = std::move(value);
                    }
                }
            }
            ASSERT_TRUE(txn->commit());
        }
    }
    ASSERT_GT(file->data.size(), 16 * 64 * PS);  // many times the small cache below
    const auto read_all = [&](uint64_t cache_bytes, CallCounts& counts) {
        KvDatabaseBuilder options;
        options.set_cache_size(cache_bytes);
        auto shared_counts = std::shared_ptr<CallCounts>(&counts, [](CallCounts*) {});
        auto db = KvDatabase::open_with_backend(
            std::make_unique<CountingBackend>(std::make_unique<MemBackend>(file), shared_counts), false, options);
        EXPECT_TRUE(db.has_value());
        std::vector<std::string> seen;
        for (int pass = 0; pass < 2; ++pass) {
            auto txn = db->begin_read();
            auto table = txn->open_table_str("docs");
            EXPECT_TRUE(table.has_value());
            auto range = table->iter();
            EXPECT_TRUE(range.has_value());
            std::map<std::string, std::string> forward, backward;
            for (;;) {
                auto item = range->next();
                EXPECT_TRUE(item.has_value());
                if (!item || !*item) break;
                forward.emplace(std::string(*(*item)->key.value_str()), std::string(*(*item)->value.value_str()));
            }
            auto back = table->iter();
            for (;;) {
                auto item = back->next_back();
                EXPECT_TRUE(item.has_value());
                if (!item || !*item) break;
                backward.emplace(std::string(*(*item)->key.value_str()), std::string(*(*item)->value.value_str()));
            }
            EXPECT_EQ(forward, model);
            EXPECT_EQ(backward, model);
            for (int i = 0; i < 3000; i += 7) {
                const std::string key = "doc-" + std::to_string(i);
                auto found = table->get(key);
                EXPECT_TRUE(found.has_value());
                const auto it = model.find(key);
                EXPECT_EQ(found && *found, it != model.end()) << key;
                if (found && *found && it != model.end()) {
                    EXPECT_EQ(*(*found)->value_str(), it->second);
                }
            }
        }
    };
    CallCounts small, large;
    read_all(64 * PS * 10 / 9, small);  // a read cache of 64 pages
    read_all(64 << 20, large);
    // The large cache read each page once; the small one read pages again on the second pass.
    EXPECT_GT(small.reads, large.reads);
}

// A layout found sound for one pair of widths says nothing for another: a damaged file may reach
// one page from trees of different widths.
TEST(PageLayoutMarks, SoundOnlyForTheWidthsChecked) {
    const Width widths[] = {std::nullopt, 0u, 8u, 16u, UINT32_MAX - 2};
    std::set<uint64_t> shapes;
    for (Width kw : widths) {
        for (Width vw : widths) {
            auto shape = layout_shape(kw, vw);
            ASSERT_TRUE(shape.has_value());
            EXPECT_NE(*shape, PageBuffer::UNCHECKED);
            EXPECT_NE(*shape, PageBuffer::WRITTEN_HERE);
            shapes.insert(*shape);
        }
    }
    EXPECT_EQ(shapes.size(), std::size(widths) * std::size(widths));
    EXPECT_FALSE(layout_shape(UINT32_MAX - 1, std::nullopt).has_value());
    EXPECT_FALSE(layout_shape(std::nullopt, UINT32_MAX).has_value());

    const uint64_t a = *layout_shape(std::nullopt, std::nullopt), b = *layout_shape(8u, std::nullopt);
    auto read = PageBuffer::copy_of(std::vector<uint8_t>(PS, 1));
    EXPECT_FALSE(read->layout_sound_for(a));
    read->set_layout_sound_for(a);
    EXPECT_TRUE(read->layout_sound_for(a));
    EXPECT_FALSE(read->layout_sound_for(b));
    auto made = PageBuffer::zeroed(PS);
    made->set_written_here();
    EXPECT_TRUE(made->layout_sound_for(a) && made->layout_sound_for(b));
    EXPECT_EQ((*made)[PS - 1], 0);
    EXPECT_EQ((*read)[PS - 1], 1);
}

// Against an ordered set as the model: random inserts and erases over few distinct pages, so
// probe runs collide, wrap around the array's end and are shifted back by the erases.
TEST(PageSetModel, MatchesAnOrderedSet) {
    PageSet set;
    std::set<uint64_t> model;
    std::mt19937_64 rng(7);
    for (int step = 0; step < 20000; ++step) {
        const PageNumber p(static_cast<uint32_t>(rng() % 3), static_cast<uint32_t>(rng() % 200),
                           static_cast<uint8_t>(rng() % 3));
        if (rng() % 3 == 0) {
            EXPECT_EQ(set.erase(p), model.erase(p.to_u64()) == 1);
        } else {
            EXPECT_EQ(set.insert(p), model.insert(p.to_u64()).second);
        }
        ASSERT_EQ(set.size(), model.size());
        if (step % 1000 == 0) {
            std::set<uint64_t> listed;
            set.for_each([&](PageNumber q) { listed.insert(q.to_u64()); });
            ASSERT_EQ(listed, model);
        }
    }
    for (uint64_t v : model) EXPECT_TRUE(set.contains(PageNumber::from_u64(v)));
    EXPECT_TRUE(set.insert(PageNumber(0, 0, 0)) || model.contains(0));  // page 0 of region 0 is a member like any
    EXPECT_TRUE(set.contains(PageNumber(0, 0, 0)));
    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(set.contains(PageNumber(0, 0, 0)));
    EXPECT_TRUE(set.insert(PageNumber(1, 2, 0)));
}

}  // namespace cache_budgets_test
}  // namespace tlvd
