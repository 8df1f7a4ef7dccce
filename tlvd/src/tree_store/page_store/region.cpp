/*
 * Keeps one buddy allocator per region of the file and, beside them, a tracker that answers which
 * region to try for a block of a given order. The tracker has one bit tree per order with one bit
 * per region, where a set bit means full. Building from a layout or resizing changes allocators
 * and tracker together, so that a region index means the same in both. Both can be written to the
 * file as records, and read_legacy rebuilds them from there, checking the lengths, versions and
 * page counts against the layout before it accepts them.
 */
#include "tree_store/page_store/region.hpp"

#include "tree_store/cached_file.hpp"
#include "tree_store/page_store/allocator_format.hpp"
#include "tree_store/page_store/header.hpp"

#include <common/try.hpp>

#include <algorithm>
#include <limits>

namespace tlvd {

namespace af = allocator_format;

// The trees are indexed by order and share one capacity, which is why capacity() and
// serialized_size() may ask only the first.
RegionTracker::RegionTracker(uint32_t capacity) {
    for (uint32_t k = 0; k < NUM_TRACKER_ORDERS; ++k) order_trackers_.emplace_back(capacity);
}

// A free block of some order can be split into blocks of each lower order, so the lower trees are
// cleared too. For example, mark_free(3, 7) clears bit 7 in trees 0 to 3 and leaves trees 4 to 20
// as they were.
void RegionTracker::mark_free(uint8_t order, uint32_t region) {
    TLVD_ASSERT(order < NUM_TRACKER_ORDERS, "order beyond the region tracker");
    for (uint8_t k = 0; k <= order; ++k) order_trackers_[k].clear(region);
}

// The mirror of mark_free: without a block of this order there can be no larger one, so the higher
// trees are set as well. mark_full(3, 7) sets bit 7 in trees 3 to 20; orders 0 to 2 stay untouched
// because smaller blocks may remain.
void RegionTracker::mark_full(uint8_t order, uint32_t region) {
    TLVD_ASSERT(order < NUM_TRACKER_ORDERS, "order beyond the region tracker");
    for (uint32_t k = order; k < NUM_TRACKER_ORDERS; ++k) order_trackers_[k].set(region);
}

// Looking in one tree is enough, since mark_free has already cleared the lower orders of a region
// that has a larger block. An empty result means that no region is marked as having this order.
std::optional<uint32_t> RegionTracker::find_free(uint8_t order) const {
    TLVD_ASSERT(order < NUM_TRACKER_ORDERS, "order beyond the region tracker");
    return order_trackers_[order].find_first_unset();
}

void RegionTracker::grow() {
    const uint32_t words = static_cast<uint32_t>(order_trackers_[0].leaf().words().size());
    // Counts from the words in the leaf level, not from the capacity: 1000 regions take 16 words
    // of 64 bits, so the new capacity is 2 * 16 * 64 = 2048.
    const uint32_t new_capacity = 2 * words * 64;
    for (auto& old : order_trackers_) {
        BitTree grown(new_capacity);
        // Only clear bits are carried over, which relies on a new BitTree starting with its bits
        // set. The added regions thus count as full until mark_free names them.
        for (uint32_t i = 0; i < old.capacity(); ++i) {
            if (!old.get(i)) grown.clear(i);
        }
        old = std::move(grown);
    }
}

bool RegionTracker::levels_consistent() const {
    return std::all_of(order_trackers_.begin(), order_trackers_.end(),
                       [](const BitTree& t) { return t.levels_consistent(); });
}

size_t RegionTracker::serialized_size() const {
    return af::TRACKER_TREES_OFFSET + NUM_TRACKER_ORDERS * order_trackers_[0].serialized_size();
}

std::vector<uint8_t> RegionTracker::to_bytes() const {
    std::vector<uint8_t> out(af::TRACKER_TREES_OFFSET);
    const size_t one = order_trackers_[0].serialized_size();
    TLVD_ASSERT(one <= std::numeric_limits<uint32_t>::max(), "region tracker record too long");
    write_u32(std::span<uint8_t>(out), af::TRACKER_TREE_COUNT_OFFSET, static_cast<uint32_t>(order_trackers_.size()));
    write_u32(std::span<uint8_t>(out), af::TRACKER_TREE_LENGTH_OFFSET, static_cast<uint32_t>(one));
    for (const auto& t : order_trackers_) {
        // The record stores a single length for all trees, and from_bytes finds tree k at k times
        // that length, so a tree of another length would shift those after it.
        TLVD_ASSERT(t.serialized_size() == one, "region tracker trees differ in length");
        t.to_bytes(out);
    }
    return out;
}

StorageResult<RegionTracker> RegionTracker::from_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() < af::TRACKER_TREES_OFFSET) return corrupted("Region tracker record too short");
    const uint32_t count = read_u32(bytes, af::TRACKER_TREE_COUNT_OFFSET);
    const uint64_t one = read_u32(bytes, af::TRACKER_TREE_LENGTH_OFFSET);
    // The count is compared first, so the product is at most 21 times a 32-bit length and cannot
    // wrap in 64 bits. Bytes after the last tree are accepted, because the record is read from a
    // page that may be longer than it.
    if (count != NUM_TRACKER_ORDERS || one == 0 || af::TRACKER_TREES_OFFSET + count * one > bytes.size()) {
        return corrupted("Region tracker record has bad lengths");
    }
    RegionTracker t;
    uint32_t capacity = 0;
    for (uint32_t k = 0; k < count; ++k) {
        TRY_ASSIGN(tree, BitTree::from_bytes(bytes.subspan(af::TRACKER_TREES_OFFSET + k * one, one)));
        if (k == 0) capacity = tree.capacity();
        // The first tree sets the capacity for the rest; capacity() reports the first tree's value
        // for all orders.
        if (tree.capacity() != capacity) return corrupted("Region tracker trees differ in capacity");
        t.order_trackers_.push_back(std::move(tree));
    }
    return t;
}

uint32_t region_header_pages(uint32_t page_size, uint32_t region_capacity) {
    const uint64_t len = af::REGION_HEADER_RECORD_OFFSET + BuddyAllocator::serialized_size_for(region_capacity);
    // Rounds up to whole pages: with 4096-byte pages, a length of 5000 gives (5000 + 4095) / 4096
    // = 2. The sum is made in 64 bits and narrowed only after the check.
    const uint64_t pages = (len + page_size - 1) / page_size;
    TLVD_ASSERT(pages <= std::numeric_limits<uint32_t>::max(), "region header page count");
    return static_cast<uint32_t>(pages);
}

namespace {

// Meant for a region that was just created or has just grown, where the new pages guarantee a free
// block; calling it on a full region trips the assertion.
uint8_t highest_free_order(const BuddyAllocator& a) {
    auto h = a.highest_free_order();
    TLVD_ASSERT(h.has_value(), "region allocator without any free block");
    return *h;
}

}  // namespace

RegionAllocators::RegionAllocators(const FileLayout& layout)
    : tracker_(std::max(INITIAL_TRACKER_CAPACITY, layout.num_regions())) {
    const uint32_t capacity = layout.full_region_layout().num_pages;
    for (uint32_t r = 0; r < layout.num_regions(); ++r) {
        // The last region may have fewer pages than a full one, but it gets the full capacity, so
        // resize can later extend it in place.
        BuddyAllocator a(layout.region_layout(r).num_pages, capacity);
        tracker_.mark_free(a.max_order(), r);
        allocators_.push_back(std::move(a));
    }
}

RegionAllocators::RegionAllocators(RegionTracker tracker, std::vector<BuddyAllocator> allocators)
    : tracker_(std::move(tracker)), allocators_(std::move(allocators)) {}

void RegionAllocators::resize(const FileLayout& new_layout) {
    const uint32_t n = new_layout.num_regions();
    const auto m = static_cast<uint32_t>(allocators_.size());
    // The layout needs at least one region, otherwise n - 1 wraps around.
    const uint32_t last_new = new_layout.region_layout(n - 1).num_pages;
    const uint32_t capacity = new_layout.full_region_layout().num_pages;
    if (n == m && last_new == allocators_.back().len()) return;
    // Growing may both extend the old last region and add new ones. Going from two regions to
    // three, region 0 is skipped as unchanged, region 1 is extended to its full length, and region
    // 2 is created.
    if (n > m || (n == m && last_new > allocators_.back().len())) {
        for (uint32_t r = 0; r < n; ++r) {
            const uint32_t pages = new_layout.region_layout(r).num_pages;
            if (r < m) {
                BuddyAllocator& a = allocators_[r];
                TLVD_ASSERT(pages >= a.len(), "region shrinks while the layout grows");
                if (pages == a.len()) continue;
                a.resize(pages);
                tracker_.mark_free(highest_free_order(a), r);
            } else {
                BuddyAllocator a(pages, capacity);
                const uint8_t h = highest_free_order(a);
                // Regions are added one index at a time, so a single doubling makes room for r. It
                // must come before mark_free, which would otherwise address a bit beyond the
                // trees.
                if (r >= tracker_.capacity()) tracker_.grow();
                tracker_.mark_free(h, r);
                allocators_.push_back(std::move(a));
            }
        }
        return;
    }
    // Marking order 0 as full sets the bit in all the trees, so find_free no longer offers a
    // region whose allocator is dropped below. The tracker itself keeps its capacity.
    for (uint32_t r = n; r < m; ++r) tracker_.mark_full(0, r);
    // The vector only gets shorter or keeps its length here, so the filler allocator is never
    // inserted; this overload just needs a value.
    allocators_.resize(n, BuddyAllocator(1, 1));
    if (last_new < allocators_.back().len()) allocators_.back().resize(last_new);
}

StorageResult<void> RegionAllocators::write_headers(PageNumber region_tracker, const FileLayout& layout,
                                                    CachedFile& file, uint64_t region_bytes,
                                                    uint64_t region_header_bytes) const {
    const uint32_t page_size = layout.page_size();
    auto [offset, len] = region_tracker.byte_range(page_size, region_bytes, region_header_bytes);
    const auto tracker_bytes = tracker_.to_bytes();
    TLVD_ASSERT(tracker_bytes.size() <= len, "region tracker record longer than its page");
    {
        // The inner scope lets go of the tracker page before the region headers are written.
        TRY_ASSIGN(page, file.write(offset, len, true));
        auto out = page.bytes_mut();
        std::copy(tracker_bytes.begin(), tracker_bytes.end(), out.begin());
    }
    TLVD_ASSERT(allocators_.size() == layout.num_regions(), "allocator count differs from the region count");
    for (uint32_t r = 0; r < layout.num_regions(); ++r) {
        const auto record = allocators_[r].to_bytes();
        TLVD_ASSERT(af::REGION_HEADER_RECORD_OFFSET + record.size() <= region_header_bytes,
                    "allocator record longer than the region header");
        TRY_ASSIGN(page, file.write(layout.region_base_address(r), region_header_bytes, true));
        auto out = page.bytes_mut();
        out[af::REGION_HEADER_VERSION_OFFSET] = af::REGION_HEADER_VERSION;
        write_u32(out, af::REGION_HEADER_LENGTH_OFFSET, static_cast<uint32_t>(record.size()));
        std::copy(record.begin(), record.end(), out.begin() + af::REGION_HEADER_RECORD_OFFSET);
    }
    return {};
}

StorageResult<RegionAllocators> RegionAllocators::read_legacy(const FileHeader& header, CachedFile& file) {
    TLVD_ASSERT(header.primary_slot().version != FILE_FORMAT_VERSION3, "legacy allocator state of a format-3 file");
    const FileLayout layout = header.layout();
    const uint32_t page_size = layout.page_size();
    const uint64_t region_bytes = layout.full_region_layout().len();
    const uint64_t header_bytes = uint64_t{layout.header_pages()} * page_size;
    const PageNumber tracker_page = header.region_tracker();
    // The page number comes from the file and is checked before any read uses it. The order is
    // bounded before the shift, and the index is widened to 64 bits. A page with index 3 and order
    // 2 ends at (3 + 1) << 2 = 16, so its region needs at least 16 pages.
    if (tracker_page.region >= layout.num_regions() || tracker_page.order > MAX_PAGE_ORDER ||
        (uint64_t{tracker_page.page_index} + 1) << tracker_page.order >
            layout.region_layout(tracker_page.region).num_pages) {
        return corrupted("Region tracker page is outside the file layout");
    }
    auto [offset, len] = tracker_page.byte_range(page_size, region_bytes, header_bytes);
    TRY_ASSIGN(tracker_bytes, file.read_uncached(offset, len));
    std::vector<BuddyAllocator> allocators;
    for (uint32_t r = 0; r < layout.num_regions(); ++r) {
        TRY_ASSIGN(bytes, file.read_uncached(layout.region_base_address(r), header_bytes));
        std::span<const uint8_t> b(bytes);
        if (b[af::REGION_HEADER_VERSION_OFFSET] != af::REGION_HEADER_VERSION)
            return corrupted("Region header has an unknown version");
        const uint64_t l = read_u32(b, af::REGION_HEADER_LENGTH_OFFSET);
        // The length must be checked before subspan, which requires the range to lie within the
        // header.
        if (af::REGION_HEADER_RECORD_OFFSET + l > b.size())
            return corrupted("Region header record is longer than the region header");
        TRY_ASSIGN(a, BuddyAllocator::from_bytes(b.subspan(af::REGION_HEADER_RECORD_OFFSET, l)));
        // A record can decode well and still describe another region size; its page indexes would
        // then not fit the layout.
        if (a.capacity() != layout.region_capacity() || a.len() != layout.region_layout(r).num_pages) {
            return corrupted("Region header does not match the file layout");
        }
        allocators.push_back(std::move(a));
    }
    TRY_ASSIGN(tracker, RegionTracker::from_bytes(tracker_bytes));
    // A larger tracker is fine, since its capacity grows ahead of the regions, but a smaller one
    // would have no bit for some of them.
    if (tracker.capacity() < layout.num_regions()) return corrupted("Region tracker is smaller than the layout");
    return RegionAllocators(std::move(tracker), std::move(allocators));
}

// Page numbers read from the file can be wrong, so the range and the free state are tested before
// record_alloc. The tracker is left unchanged.
StorageResult<void> RegionAllocators::mark_allocated(PageNumber page) {
    if (page.region >= allocators_.size() ||
        !allocators_[page.region].is_free_or_inside_free(page.page_index, page.order)) {
        return corrupted("Page " + page.to_string() + " is outside the file or referenced twice");
    }
    allocators_[page.region].record_alloc(page.page_index, page.order);
    return {};
}

std::vector<size_t> RegionAllocators::allocator_sizes() const {
    std::vector<size_t> out;
    for (const auto& a : allocators_) out.push_back(a.serialized_size());
    return out;
}

}  // namespace tlvd
