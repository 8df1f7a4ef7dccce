/*
 * Checks the arithmetic behind the store's file without opening a store: how a page number packs
 * region, index and order into 64 bits and maps to a byte range, how many pages a region header
 * takes, and how a layout is calculated, recalculated from a file length and reduced. The expected
 * numbers rest on a file of one header page followed by regions, each with its own header pages
 * before its data pages.
 */
#include "tree_store/page_store/base.hpp"
#include "tree_store/page_store/layout.hpp"
#include "tree_store/page_store/region.hpp"

#include <gtest/gtest.h>

namespace tlvd {
namespace {

constexpr uint32_t P = 4096;
constexpr uint32_t C = 1 << 20;

TEST(PageNumberForm, StoredFormAndRoundTrip) {
    // Order 2 shifted by 59 gives the leading 1, region 3 shifted by 20 gives 0x300000, and index
    // 5 fills the low bits.
    EXPECT_EQ(PageNumber(3, 5, 2).to_u64(), 0x1000000000300005u);
    EXPECT_EQ(PageNumber::from_u64(0x1000000000300005u), PageNumber(3, 5, 2));
    for (uint8_t order = 0; order <= 20; ++order) {
        // An index counts blocks of its own order, so the range halves with each order: 0xFFFFF at
        // order 0, 0xFFFF at order 4, and only 0 at order 20.
        const uint32_t max_index = (1u << (20 - order)) - 1;
        for (uint32_t index : {0u, max_index / 2, max_index}) {
            const PageNumber p(0xABCDE, index, order);
            EXPECT_EQ(PageNumber::from_u64(p.to_u64()), p);
        }
    }
    // Index bits beyond the order's range are dropped when read.
    EXPECT_EQ(PageNumber::from_u64(PageNumber(1, 0xFFFFF, 0).to_u64() | (uint64_t{4} << 59)), PageNumber(1, 0xFFFF, 4));
    EXPECT_NE(PageNumber(0, 0, 0), PageNumber(0, 0, 1));
}

TEST(PageNumberForm, ByteRangeOfTheDefaultTrackerPage) {
    const uint64_t region_bytes = (130ull + C) * P;
    const auto [start, len] = PageNumber(0, 256, 0).byte_range(P, region_bytes, 130ull * P);
    EXPECT_EQ(start, 1585152u);
    EXPECT_EQ(len, 4096u);
    // Index 3 at order 2 skips three blocks of four pages, so the range starts 12 pages into the
    // data of region 1 and is four pages long.
    const auto [s2, l2] = PageNumber(1, 3, 2).byte_range(P, region_bytes, 130ull * P);
    EXPECT_EQ(s2, P + region_bytes + 130ull * P + 3ull * 4 * P);
    EXPECT_EQ(l2, 4u * P);
}

TEST(RegionHeaderSize, KnownCapacities) {
    // 529312 bytes are 129 pages and 928 bytes, which rounds up to 130 header pages; likewise
    // 33696 bytes are 8 pages and 928 bytes, so 9.
    EXPECT_EQ(BuddyAllocator::serialized_size_for(C), 529312u);
    EXPECT_EQ(region_header_pages(P, C), 130u);
    EXPECT_EQ(BuddyAllocator::serialized_size_for(1 << 16), 33696u);
    EXPECT_EQ(region_header_pages(P, 1 << 16), 9u);
    EXPECT_EQ(BuddyAllocator::serialized_size_for(64), 288u);
    EXPECT_EQ(region_header_pages(P, 64), 1u);
}

TEST(FileLayoutCalc, NewDefaultStore) {
    const FileLayout l = FileLayout::calculate(1052672, C, P);
    EXPECT_EQ(l.num_full_regions(), 0u);
    ASSERT_TRUE(l.trailing_region());
    EXPECT_EQ(l.trailing_region()->num_pages, 257u);
    EXPECT_EQ(l.header_pages(), 130u);
    EXPECT_EQ(l.len(), 1589248u);
}

TEST(FileLayoutCalc, ExactMultiplesOfARegion) {
    // Widened before multiplying, because (1 << 20) * 4096 is 1 << 32 and would wrap to zero in 32
    // bits.
    const uint64_t u = uint64_t{C} * P;
    const FileLayout three = FileLayout::calculate(3 * u, C, P);
    EXPECT_EQ(three.num_full_regions(), 3u);
    EXPECT_FALSE(three.trailing_region());
    // A single byte beyond three regions costs a whole page, in a trailing region of its own.
    const FileLayout more = FileLayout::calculate(3 * u + 1, C, P);
    EXPECT_EQ(more.num_full_regions(), 3u);
    ASSERT_TRUE(more.trailing_region());
    EXPECT_EQ(more.trailing_region()->num_pages, 1u);
    // A single region keeps its place as the trailing region even when full.
    const FileLayout one = FileLayout::calculate(u, C, P);
    EXPECT_EQ(one.num_full_regions(), 0u);
    EXPECT_EQ(one.trailing_region()->num_pages, C);
}

TEST(FileLayoutCalc, RecalculateGivesTheSameLength) {
    const uint32_t cap = 64;
    const uint32_t h = region_header_pages(512, cap);
    for (uint64_t desired : {512ull, 10ull * 512, 64ull * 512, 65ull * 512, 200ull * 512, 256ull * 512}) {
        const FileLayout l = FileLayout::calculate(desired, cap, 512);
        // Works from the file length alone, header pages included, so it has to find the same
        // split into regions that calculate chose from the usable bytes.
        const FileLayout r = FileLayout::recalculate(l.len(), h, cap, 512);
        EXPECT_EQ(r.len(), l.len()) << desired;
        EXPECT_EQ(r.usable_bytes(), l.usable_bytes()) << desired;
    }
    // A full-capacity trailing region comes back as a full region.
    const FileLayout full_one = FileLayout::calculate(64 * 512, cap, 512);
    const FileLayout back = FileLayout::recalculate(full_one.len(), h, cap, 512);
    EXPECT_EQ(back.num_full_regions(), 1u);
    EXPECT_FALSE(back.trailing_region());
    // A rest shorter than the header pages plus one page is not part of the layout.
    const FileLayout cut = FileLayout::recalculate(full_one.len() + 512, h, cap, 512);
    EXPECT_EQ(cut.len(), full_one.len());
}

TEST(FileLayoutCalc, ReduceLastRegion) {
    FileLayout two = FileLayout::calculate(2ull * C * P, C, P);
    ASSERT_EQ(two.num_full_regions(), 2u);
    // Cutting into a full region turns it into the trailing one; cutting away the rest removes it,
    // and the full region before it stays full.
    two.reduce_last_region(C / 2);
    EXPECT_EQ(two.num_full_regions(), 1u);
    ASSERT_TRUE(two.trailing_region());
    EXPECT_EQ(two.trailing_region()->num_pages, C / 2);
    two.reduce_last_region(C / 2);
    EXPECT_EQ(two.num_regions(), 1u);
    EXPECT_FALSE(two.trailing_region());

    FileLayout again = FileLayout::calculate(2ull * C * P, C, P);
    again.reduce_last_region(C);
    EXPECT_EQ(again.num_regions(), 1u);
}

}  // namespace
}  // namespace tlvd
