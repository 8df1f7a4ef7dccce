// Binary buddy allocator over the base pages of one region. Its record is laid out in
// allocator_format.hpp.
#pragma once

#include "error.hpp"
#include "tree_store/page_store/bitmap.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tlvd {

class BuddyAllocator {
public:
    BuddyAllocator(uint32_t num_pages, uint32_t capacity);

    std::optional<uint32_t> alloc(uint8_t order);
    std::optional<uint32_t> alloc_lowest(uint8_t order);
    void record_alloc(uint32_t index, uint8_t order);
    void free(uint32_t index, uint8_t order);
    void resize(uint32_t new_len);

    // Whether block `index` of `order` is handed out as one page.
    bool is_allocated(uint32_t index, uint8_t order) const;
    // Whether the block or one that contains it is a free block (it could be claimed).
    bool is_free_or_inside_free(uint32_t index, uint8_t order) const;
    // Highest order with a free block; none when nothing is free.
    std::optional<uint8_t> highest_free_order() const;
    // Number of free base pages at the end of the managed range (for shrinking the file).
    uint32_t trailing_free_pages() const;

    uint32_t len() const { return len_; }
    uint8_t max_order() const { return max_order_; }
    uint32_t capacity() const;
    const BitTree& free_tree(uint8_t order) const { return free_trees_[order]; }

    static size_t serialized_size_for(uint32_t capacity);
    size_t serialized_size() const;
    std::vector<uint8_t> to_bytes() const;
    static StorageResult<BuddyAllocator> from_bytes(std::span<const uint8_t> bytes);
    // Only the blocks handed out, but for those `skip` names (see allocator_format.hpp): a few bits a page,
    // where the whole record is as long as the region could grow.
    std::vector<uint8_t> handed_out_to_bytes(const std::function<bool(uint32_t index, uint8_t order)>& skip) const;
    static StorageResult<BuddyAllocator> from_handed_out(std::span<const uint8_t> bytes, uint32_t capacity);
    bool operator==(const BuddyAllocator&) const = default;

private:
    BuddyAllocator() = default;
    std::optional<uint32_t> take_free_block(uint8_t order);
    void release_block(uint32_t index, uint8_t order);
    void claim_block(uint32_t index, uint8_t order);
    void fill_range(uint64_t from, uint64_t to, bool release);

    std::vector<WordBitmap> allocated_;
    std::vector<BitTree> free_trees_;
    uint32_t len_ = 0;
    uint8_t max_order_ = 0;
};

}  // namespace tlvd
