/*
 * Tests page allocation from the bottom up: the BitTree that finds a free slot, the BuddyAllocator
 * that splits and merges blocks, the RegionTracker that finds a region by order, and the
 * RegionAllocators that keep both in step when the file is resized. In a free tree a set bit means
 * not free, so searches look for an unset one. A block is named by its index within an order, and
 * its first page is that index shifted left by the order.
 */
#include "tree_store/page_store/allocator_format.hpp"
#include "tree_store/page_store/bitmap.hpp"
#include "tree_store/page_store/buddy_allocator.hpp"
#include "tree_store/page_store/region.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tlvd {
namespace {

namespace af = allocator_format;

// Free blocks of an allocator as (first page, order), for comparing whole free sets.
std::set<std::pair<uint32_t, uint8_t>> free_blocks(const BuddyAllocator& a) {
    std::set<std::pair<uint32_t, uint8_t>> out;
    // A free block is marked at its own order alone, so smaller blocks inside it are not listed.
    // Index 1 at order 2 gives {4, 2}, pages 4 to 7.
    for (uint8_t k = 0; k <= a.max_order(); ++k) {
        const BitTree& t = a.free_tree(k);
        for (uint32_t i = 0; i < t.capacity(); ++i) {
            if (!t.get(i)) out.insert({i << k, k});
        }
    }
    return out;
}

TEST(BitTreeOps, Heights) {
    EXPECT_EQ(BitTree(64).get_height(), 1u);
    EXPECT_EQ(BitTree(65).get_height(), 2u);
    EXPECT_EQ(BitTree(1000).get_height(), 2u);
    EXPECT_EQ(BitTree(1 << 20).get_height(), 4u);
}

TEST(BitTreeOps, FindFirstUnsetAndUpperLevels) {
    BitTree t(1 << 20);
    EXPECT_FALSE(t.find_first_unset());
    t.clear(5);
    t.clear(3);
    EXPECT_EQ(t.find_first_unset(), 3u);
    t.set(3);
    t.set(5);
    EXPECT_FALSE(t.find_first_unset());
    t.clear(700000);
    EXPECT_EQ(t.find_first_unset(), 700000u);
    // Emptying and refilling the word of bits 448 to 511 has to update the levels above it both
    // ways; a stale summary would hide 448 or lead the search into a full word instead of on to
    // 700000.
    for (uint32_t i = 64 * 7; i < 64 * 8; ++i) t.clear(i);
    EXPECT_EQ(t.find_first_unset(), 64u * 7);
    for (uint32_t i = 64 * 7; i < 64 * 8; ++i) t.set(i);
    EXPECT_EQ(t.find_first_unset(), 700000u);
    // Capacity that is not a multiple of 64: the padding bits never show up.
    BitTree odd(65);
    odd.clear(64);
    EXPECT_EQ(odd.find_first_unset(), 64u);
    odd.set(64);
    EXPECT_FALSE(odd.find_first_unset());
}

TEST(BitTreeOps, BytesRoundTripAndDamagedRecords) {
    BitTree t(1000);
    t.clear(999);
    t.clear(1);
    std::vector<uint8_t> bytes;
    t.to_bytes(bytes);
    // 4 bytes of height, two 4-byte end offsets, then for each level a 4-byte count and its words:
    // 12 bytes for the top level and 4 + 16 * 8 = 132 for the 1000 bits.
    EXPECT_EQ(bytes.size(), 156u);
    auto back = BitTree::from_bytes(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, t);
    auto truncated = BitTree::from_bytes(std::span<const uint8_t>(bytes).first(bytes.size() - 8));
    EXPECT_FALSE(truncated);
    auto bad = bytes;
    write_u32(bad, af::BIT_TREE_HEIGHT_OFFSET, 200);
    EXPECT_FALSE(BitTree::from_bytes(bad));
}

TEST(BuddyAllocatorOps, WorkedExampleBytes) {
    const BuddyAllocator a(4, 4);
    const std::vector<uint8_t> expected = [] {
        std::vector<uint8_t> b = {2, 0, 0, 0, 4, 0, 0, 0};
        // Ends are offsets from the start of the record. The header takes 8 + 6 * 4 = 32 bytes,
        // then come three 20-byte trees (52, 72, 92) and three 12-byte bitmaps (104, 116, 128).
        for (uint32_t end : {52u, 72u, 92u, 104u, 116u, 128u}) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(end >> (8 * i)));
        }
        const uint8_t counts[] = {4, 2, 1};
        for (int k = 0; k < 3; ++k) {
            for (uint8_t x : {1, 0, 0, 0, 20, 0, 0, 0}) b.push_back(x);
            for (uint8_t x : {counts[k], uint8_t{0}, uint8_t{0}, uint8_t{0}}) b.push_back(x);
            // Four free pages form one block of order 2, so only that tree has bit 0 unset (0xFE).
            b.push_back(k == 2 ? 0xFE : 0xFF);
            for (int i = 0; i < 7; ++i) b.push_back(0xFF);
        }
        for (int k = 0; k < 3; ++k) {
            for (uint8_t x : {counts[k], uint8_t{0}, uint8_t{0}, uint8_t{0}}) b.push_back(x);
            for (int i = 0; i < 8; ++i) b.push_back(0);
        }
        return b;
    }();
    EXPECT_EQ(a.to_bytes(), expected);
    auto back = BuddyAllocator::from_bytes(expected);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, a);
    EXPECT_EQ(back->to_bytes(), expected);
}

TEST(BuddyAllocatorOps, FivePagesOfEight) {
    BuddyAllocator a(5, 8);
    const std::set<std::pair<uint32_t, uint8_t>> initial = {{0, 2}, {4, 0}};
    EXPECT_EQ(free_blocks(a), initial);
    EXPECT_FALSE(a.alloc(3));
    // Page 4 goes first because it is already a block of order 0; the next call has to split pages
    // 0 to 3, which leaves page 1 and pages 2 to 3.
    EXPECT_EQ(a.alloc(0), 4u);
    EXPECT_EQ(a.alloc(0), 0u);
    EXPECT_EQ(free_blocks(a), (std::set<std::pair<uint32_t, uint8_t>>{{1, 0}, {2, 1}}));
    // Page 4 stays alone because its buddy, page 5, lies past the length; page 0 merges with page
    // 1 and then with pages 2 to 3.
    a.free(4, 0);
    a.free(0, 0);
    EXPECT_EQ(free_blocks(a), initial);
}

TEST(BuddyAllocatorOps, AllocLowestAgainstAlloc) {
    BuddyAllocator a(16, 16);
    a.record_alloc(8, 0);
    EXPECT_EQ(free_blocks(a), (std::set<std::pair<uint32_t, uint8_t>>{{9, 0}, {10, 1}, {12, 2}, {0, 3}}));
    BuddyAllocator b = a;
    // alloc takes the smallest block that fits, page 9, and leaves the larger ones whole;
    // alloc_lowest takes the lowest page even though that splits the block of eight.
    EXPECT_EQ(b.alloc(0), 9u);
    EXPECT_EQ(a.alloc_lowest(0), 0u);
    EXPECT_EQ(free_blocks(a),
              (std::set<std::pair<uint32_t, uint8_t>>{{1, 0}, {2, 1}, {4, 2}, {9, 0}, {10, 1}, {12, 2}}));
}

TEST(BuddyAllocatorOps, ShrinkAndGrowBack) {
    BuddyAllocator a(16, 16);
    a.resize(5);
    EXPECT_EQ(free_blocks(a), (std::set<std::pair<uint32_t, uint8_t>>{{0, 2}, {4, 0}}));
    a.resize(16);
    EXPECT_EQ(free_blocks(a), (std::set<std::pair<uint32_t, uint8_t>>{{0, 4}}));
    EXPECT_EQ(a.to_bytes(), BuddyAllocator(16, 16).to_bytes());
}

TEST(BuddyAllocatorOps, RecordAllocSplitsTheFreeBlock) {
    BuddyAllocator a(8, 8);
    a.record_alloc(5, 0);
    EXPECT_EQ(free_blocks(a), (std::set<std::pair<uint32_t, uint8_t>>{{0, 2}, {4, 0}, {6, 1}}));
    EXPECT_TRUE(a.is_allocated(5, 0));
    EXPECT_FALSE(a.is_free_or_inside_free(5, 0));
    EXPECT_TRUE(a.is_free_or_inside_free(1, 0));
    a.free(5, 0);
    EXPECT_EQ(free_blocks(a), (std::set<std::pair<uint32_t, uint8_t>>{{0, 3}}));
}

TEST(BuddyAllocatorOps, EveryPageHandedOutOnceThenMergedBack) {
    BuddyAllocator a(100, 128);
    std::set<uint32_t> pages;
    std::vector<std::pair<uint32_t, uint8_t>> taken;
    const uint8_t orders[] = {0, 1, 0, 2, 3, 0, 1};
    for (size_t i = 0;; ++i) {
        const uint8_t order = orders[i % 7];
        auto idx = a.alloc(order);
        if (!idx) {
            // A larger order may fail while single pages remain, so only a failed order 0 shows
            // that no free page is left.
            if (order == 0) break;
            continue;
        }
        for (uint32_t p = *idx << order; p < (*idx + 1) << order; ++p) {
            ASSERT_LT(p, 100u);
            ASSERT_TRUE(pages.insert(p).second) << "page " << p << " handed out twice";
        }
        taken.push_back({*idx, order});
    }
    EXPECT_EQ(pages.size(), 100u);
    for (auto [idx, order] : taken) a.free(idx, order);
    EXPECT_EQ(a.to_bytes(), BuddyAllocator(100, 128).to_bytes());
}

TEST(BuddyAllocatorOps, DamagedRecordsAreCorruption) {
    const auto good = BuddyAllocator(64, 64).to_bytes();
    auto too_high = good;
    too_high[af::ALLOCATOR_MAX_ORDER_OFFSET] = 30;
    EXPECT_FALSE(BuddyAllocator::from_bytes(too_high));
    auto bad_offset = good;
    write_u32(bad_offset, af::ALLOCATOR_ENDS_OFFSET, 100000);
    EXPECT_FALSE(BuddyAllocator::from_bytes(bad_offset));
    auto long_len = good;
    write_u32(long_len, af::ALLOCATOR_LEN_OFFSET, 65);
    EXPECT_FALSE(BuddyAllocator::from_bytes(long_len));
    EXPECT_FALSE(BuddyAllocator::from_bytes(std::span<const uint8_t>(good).first(20)));
    EXPECT_TRUE(BuddyAllocator::from_bytes(good));
}

TEST(RegionTrackerOps, BytesOfTheStartingTracker) {
    RegionTracker t(INITIAL_TRACKER_CAPACITY);
    t.mark_free(20, 0);
    const auto bytes = t.to_bytes();
    // An 8-byte header and 21 trees of 0x9C = 156 bytes, for orders 0 to 20: 8 + 21 * 156 = 3284.
    ASSERT_EQ(bytes.size(), 3284u);
    const std::vector<uint8_t> start = {0x15, 0, 0, 0, 0x9C, 0, 0, 0};
    EXPECT_TRUE(std::equal(start.begin(), start.end(), bytes.begin()));
    std::vector<uint8_t> page(4096, 0);
    std::copy(bytes.begin(), bytes.end(), page.begin());
    auto back = RegionTracker::from_bytes(page);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, t);
    EXPECT_FALSE(RegionTracker::from_bytes(std::span<const uint8_t>(bytes).first(100)));
}

TEST(RegionTrackerOps, FreeAndFullMarks) {
    RegionTracker t(INITIAL_TRACKER_CAPACITY);
    // A region free at order 3 can serve smaller orders too, so the mark covers 0 to 3; marking it
    // full at 2 takes back 2 and up but leaves 0 and 1.
    t.mark_free(3, 7);
    EXPECT_EQ(t.find_free(0), 7u);
    EXPECT_EQ(t.find_free(3), 7u);
    EXPECT_FALSE(t.find_free(4));
    t.mark_full(2, 7);
    EXPECT_EQ(t.find_free(1), 7u);
    EXPECT_FALSE(t.find_free(2));
}

FileLayout regions(uint32_t full, uint32_t trailing, uint32_t cap = 64) {
    // The trailing region gets the header size of a full region, worked out from cap and not from
    // its own page count.
    const uint32_t h = region_header_pages(512, cap);
    std::optional<RegionLayout> t;
    if (trailing) t = RegionLayout{trailing, h, 512};
    return FileLayout(full, RegionLayout{cap, h, 512}, t);
}

TEST(RegionAllocatorsOps, OneRegion) {
    RegionAllocators ra(regions(0, 20));
    EXPECT_EQ(ra.tracker().capacity(), 1000u);
    ASSERT_EQ(ra.allocators().size(), 1u);
    EXPECT_EQ(ra.allocators()[0].capacity(), 64u);
    // The new region is marked at every order up to 6 although 20 pages hold no block of 32 or 64,
    // so a mark does not promise that an allocation of that order succeeds.
    for (uint8_t k = 0; k <= ra.allocators()[0].max_order(); ++k) EXPECT_EQ(ra.tracker().find_free(k), 0u);
    EXPECT_FALSE(ra.tracker().find_free(7));
}

TEST(RegionAllocatorsOps, ShrinkAndGrowRegionCount) {
    RegionAllocators ra(regions(3, 0));
    for (uint8_t k = 0; k < 21; ++k) ra.tracker().mark_full(k, 0), ra.tracker().mark_full(k, 1);
    ra.resize(regions(2, 0));
    EXPECT_EQ(ra.allocators().size(), 2u);
    EXPECT_FALSE(ra.tracker().find_free(0));
    ra.resize(regions(3, 0));
    EXPECT_EQ(ra.allocators().size(), 3u);
    EXPECT_EQ(ra.tracker().find_free(6), 2u);
    EXPECT_EQ(ra.allocators()[2].to_bytes(), BuddyAllocator(64, 64).to_bytes());
}

TEST(RegionAllocatorsOps, GrowingTheTrailingRegionMarksItFree) {
    RegionAllocators ra(regions(0, 8));
    // Everything is marked full first, so what is found later comes from resize: 32 free pages
    // make one block of order 5 and none of order 6.
    for (uint8_t k = 0; k < 21; ++k) ra.tracker().mark_full(k, 0);
    ra.resize(regions(0, 32));
    EXPECT_EQ(ra.allocators()[0].len(), 32u);
    EXPECT_EQ(ra.tracker().find_free(5), 0u);
    EXPECT_FALSE(ra.tracker().find_free(6));
}

TEST(RegionAllocatorsOps, TrackerDoublesPastItsCapacity) {
    RegionAllocators ra(regions(1000, 0, 1));
    EXPECT_EQ(ra.tracker().capacity(), 1000u);
    ra.tracker().mark_full(0, 5);
    ra.resize(regions(1001, 0, 1));
    EXPECT_EQ(ra.tracker().capacity(), 2048u);
    EXPECT_EQ(ra.tracker().find_free(0), 0u);
    // Region 5 stays full, region 1000 is new and free.
    for (uint32_t r = 0; r < 1000; ++r) {
        // Region 5 is skipped so that a full mark lost in the growth would show up as 5 instead of
        // 1000.
        if (r != 5) ra.tracker().mark_full(0, r);
    }
    EXPECT_EQ(ra.tracker().find_free(0), 1000u);
}

}  // namespace
}  // namespace tlvd
