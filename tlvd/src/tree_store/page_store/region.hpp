// Per-region allocators and the region tracker (which regions may have a free block of an order).
// Their bytes (region headers, the region-tracker record) are laid out in allocator_format.hpp.
#pragma once

#include "error.hpp"
#include "tree_store/page_store/base.hpp"
#include "tree_store/page_store/bitmap.hpp"
#include "tree_store/page_store/buddy_allocator.hpp"
#include "tree_store/page_store/layout.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tlvd {

class CachedFile;
class FileHeader;

inline constexpr uint32_t NUM_TRACKER_ORDERS = 21;
inline constexpr uint32_t INITIAL_TRACKER_CAPACITY = 1000;

class RegionTracker {
public:
    explicit RegionTracker(uint32_t capacity);

    void mark_free(uint8_t order, uint32_t region);
    void mark_full(uint8_t order, uint32_t region);
    std::optional<uint32_t> find_free(uint8_t order) const;
    uint32_t capacity() const { return order_trackers_[0].capacity(); }
    bool levels_consistent() const;
    // Doubles the capacity (rounded to whole words), keeping every clear bit.
    void grow();

    size_t serialized_size() const;
    std::vector<uint8_t> to_bytes() const;
    static StorageResult<RegionTracker> from_bytes(std::span<const uint8_t> bytes);
    bool operator==(const RegionTracker&) const = default;

private:
    RegionTracker() = default;
    std::vector<BitTree> order_trackers_;
};

uint32_t region_header_pages(uint32_t page_size, uint32_t region_capacity);

class RegionAllocators {
public:
    explicit RegionAllocators(const FileLayout& layout);
    RegionAllocators(RegionTracker tracker, std::vector<BuddyAllocator> allocators);

    void resize(const FileLayout& new_layout);
    StorageResult<void> write_headers(PageNumber region_tracker, const FileLayout& layout, CachedFile& file,
                                      uint64_t region_bytes, uint64_t region_header_bytes) const;
    static StorageResult<RegionAllocators> read_legacy(const FileHeader& header, CachedFile& file);
    std::vector<size_t> allocator_sizes() const;
    // Hands out a page that a tree or page list names; one outside the regions, or one that overlaps a page
    // already handed out, is corruption.
    StorageResult<void> mark_allocated(PageNumber page);

    RegionTracker& tracker() { return tracker_; }
    const RegionTracker& tracker() const { return tracker_; }
    std::vector<BuddyAllocator>& allocators() { return allocators_; }
    const std::vector<BuddyAllocator>& allocators() const { return allocators_; }
    bool operator==(const RegionAllocators&) const = default;

private:
    RegionTracker tracker_;
    std::vector<BuddyAllocator> allocators_;
};

}  // namespace tlvd
