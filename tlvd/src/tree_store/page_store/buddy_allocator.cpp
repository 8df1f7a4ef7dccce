/*
 * Hands out blocks of 2^order base pages, splitting larger free blocks and merging freed ones with
 * their buddies. Each order has a free tree, where a clear bit is a free block, and a bitmap of
 * blocks handed out. take_free_block, claim_block and release_block touch only the free trees, so
 * their callers keep the bitmaps in step. Pages from len_ up to the capacity are neither free nor
 * handed out, and resize moves that border. The state is saved whole, or as runs of handed-out
 * blocks from which the free side is rebuilt.
 */
#include "tree_store/page_store/buddy_allocator.hpp"

#include "tree_store/page_store/allocator_format.hpp"
#include "tree_store/page_store/base.hpp"

#include <common/try.hpp>

#include <bit>
#include <limits>
#include <optional>

namespace tlvd {

namespace af = allocator_format;

namespace {

// Floor of log2, capped: 100 has bit width 7, which gives 6 before the cap. The capacity must be
// at least 1, or the subtraction goes below zero.
uint8_t max_order_for(uint32_t capacity) {
    const auto log2 = static_cast<uint8_t>(std::bit_width(capacity) - 1);
    return log2 < MAX_PAGE_ORDER ? log2 : MAX_PAGE_ORDER;
}

}  // namespace

BuddyAllocator::BuddyAllocator(uint32_t num_pages, uint32_t capacity) {
    TLVD_ASSERT(capacity >= 1 && num_pages <= capacity, "buddy allocator page count beyond its capacity");
    max_order_ = max_order_for(capacity);
    for (uint8_t k = 0; k <= max_order_; ++k) {
        free_trees_.emplace_back(capacity >> k);
        allocated_.emplace_back(capacity >> k, false);
    }
    uint64_t p = 0;
    // Cuts the range into the largest blocks that fit. With a top order of 3, 13 pages become
    // blocks of 8, 4 and 1 at pages 0, 8 and 12.
    for (int k = max_order_; k >= 0; --k) {
        const uint64_t size = uint64_t{1} << k;
        while (p + size <= num_pages) {
            free_trees_[k].clear(static_cast<uint32_t>(p >> k));
            p += size;
        }
    }
    len_ = num_pages;
}

uint32_t BuddyAllocator::capacity() const { return free_trees_[0].capacity(); }

// Takes a free block without marking it handed out. With none at this order it splits one from the
// order above: block 3 there gives 6 to the caller and leaves 7 free. On failure no tree has
// changed.
std::optional<uint32_t> BuddyAllocator::take_free_block(uint8_t order) {
    if (order > max_order_) return std::nullopt;
    BitTree& tree = free_trees_[order];
    if (auto i = tree.find_first_unset()) {
        tree.set(*i);
        return i;
    }
    auto j = take_free_block(static_cast<uint8_t>(order + 1));
    if (!j) return std::nullopt;
    tree.clear(2 * *j + 1);
    return 2 * *j;
}

std::optional<uint32_t> BuddyAllocator::alloc(uint8_t order) {
    auto i = take_free_block(order);
    if (i) allocated_[order].set(*i);
    return i;
}

// Unlike alloc, which splits a larger block only when its own order has none, this compares the
// first free block of each order by position. For one page, with page 5 and pages 2 to 3 free, 5
// is given back and the pair is split: page 2 is returned, page 3 stays free.
std::optional<uint32_t> BuddyAllocator::alloc_lowest(uint8_t order) {
    auto first = take_free_block(order);
    if (!first) return std::nullopt;
    uint32_t best = *first;
    uint8_t best_order = order;
    for (uint8_t h = order + 1; h <= max_order_; ++h) {
        auto g = take_free_block(h);
        if (!g) continue;
        // Block numbers of different orders are not comparable, so both are scaled to units of the
        // requested order.
        if ((uint64_t{*g} << (h - order)) < (uint64_t{best} << (best_order - order))) {
            release_block(best, best_order);
            best = *g;
            best_order = h;
        } else {
            release_block(*g, h);
        }
    }
    for (int o = best_order - 1; o >= order; --o) {
        best *= 2;
        free_trees_[o].clear(best + 1);
    }
    allocated_[order].set(best);
    return best;
}

// Merges upward while the buddy is free. If page 4 is released while 5 and the pair 6 to 7 are
// free, it becomes block 2 of order 1, then block 1 of order 2. The buddy's bit is set on the way,
// or its pages would be on offer at two orders.
void BuddyAllocator::release_block(uint32_t index, uint8_t order) {
    while (order < max_order_) {
        const uint32_t buddy = index ^ 1;
        BitTree& tree = free_trees_[order];
        if (buddy >= tree.capacity() || tree.get(buddy)) {
            tree.clear(index);
            return;
        }
        tree.set(buddy);
        index /= 2;
        ++order;
    }
    free_trees_[max_order_].clear(index);
}

// Takes one given block out of the free trees. The recursion climbs to the free block that
// contains it, then frees the unwanted half at each order on the way back: claiming page 5 out of
// pages 4 to 7 leaves 4 and 6 to 7 free.
void BuddyAllocator::claim_block(uint32_t index, uint8_t order) {
    TLVD_ASSERT(order <= max_order_, "claimed block is not inside a free block");
    BitTree& tree = free_trees_[order];
    if (!tree.get(index)) {
        tree.set(index);
        return;
    }
    claim_block(index / 2, static_cast<uint8_t>(order + 1));
    tree.clear(index ^ 1);
}

void BuddyAllocator::record_alloc(uint32_t index, uint8_t order) {
    TLVD_ASSERT(order <= max_order_, "order beyond the allocator's maximum");
    allocated_[order].set(index);
    claim_block(index, order);
}

// The order must be the one the block was handed out with, since each order has its own bitmap.
void BuddyAllocator::free(uint32_t index, uint8_t order) {
    TLVD_ASSERT(order <= max_order_ && allocated_[order].get(index), "freed page was not handed out");
    allocated_[order].clear(index);
    release_block(index, order);
}

bool BuddyAllocator::is_allocated(uint32_t index, uint8_t order) const {
    if (order > max_order_ || index >= allocated_[order].len()) return false;
    return allocated_[order].get(index);
}

bool BuddyAllocator::is_free_or_inside_free(uint32_t index, uint8_t order) const {
    if (order > max_order_ || index >= free_trees_[order].capacity()) return false;
    // The whole block has to end within len_; 64 bits keep the shift from overflowing.
    if ((uint64_t{index} + 1) << order > len_) return false;
    for (uint8_t o = order; o <= max_order_; ++o) {
        if (!free_trees_[o].get(index >> (o - order))) return true;
    }
    return false;
}

std::optional<uint8_t> BuddyAllocator::highest_free_order() const {
    for (int k = max_order_; k >= 0; --k) {
        if (free_trees_[k].any_unset()) return static_cast<uint8_t>(k);
    }
    return std::nullopt;
}

// Steps back from the last page one free block at a time. With 12 pages, free blocks 8 to 11 and 6
// to 7, and page 5 in use, it counts 4, then 2, and returns 6.
uint32_t BuddyAllocator::trailing_free_pages() const {
    if (len_ == 0) return 0;
    uint64_t p = len_ - 1;
    uint64_t count = 0;
    while (true) {
        std::optional<uint8_t> found;
        for (uint8_t k = 0; k <= max_order_; ++k) {
            if (!free_trees_[k].get(static_cast<uint32_t>(p >> k))) {
                found = k;
                break;
            }
        }
        if (!found) break;
        const uint64_t size = uint64_t{1} << *found;
        count += size;
        // p is the last page of the block just counted, so a size above p means the block began at
        // page 0 and the subtraction would wrap.
        if (size > p) break;
        p -= size;
    }
    return static_cast<uint32_t>(count);
}

// Covers the pages from `from` up to but not including `to` with aligned blocks, first growing in
// size, then shrinking. With a top order of 3, the range 5 to 14 goes as 5, 6 to 7, 8 to 11 and 12
// to 13.
void BuddyAllocator::fill_range(uint64_t from, uint64_t to, bool release) {
    uint64_t p = from;
    while (p < to) {
        // Page 0 suits every alignment; 32 is above any top order and leaves it to the second
        // loop.
        const int o = p == 0 ? 32 : std::countr_zero(p);
        if (o >= max_order_ || p + (uint64_t{1} << o) > to) break;
        const auto idx = static_cast<uint32_t>(p >> o);
        if (release) {
            release_block(idx, static_cast<uint8_t>(o));
        } else {
            claim_block(idx, static_cast<uint8_t>(o));
        }
        p += uint64_t{1} << o;
    }
    for (int o = max_order_; o >= 0; --o) {
        const uint64_t size = uint64_t{1} << o;
        while (p + size <= to) {
            const auto idx = static_cast<uint32_t>(p >> o);
            if (!release) {
                claim_block(idx, static_cast<uint8_t>(o));
            } else if (o == max_order_) {
                free_trees_[o].clear(idx);
            } else {
                release_block(idx, static_cast<uint8_t>(o));
            }
            p += size;
        }
    }
}

// Growing releases the new pages, so they merge with free blocks next to the old end. Shrinking
// claims the cut-off pages, which must all be free, and does not enter them in allocated_.
void BuddyAllocator::resize(uint32_t new_len) {
    TLVD_ASSERT(new_len <= capacity(), "allocator resized beyond its capacity");
    if (new_len > len_) {
        fill_range(len_, new_len, true);
    } else {
        fill_range(new_len, len_, false);
    }
    len_ = new_len;
}

namespace {

// Seven bits a byte, lowest first, with the top bit set on all but the last byte: 300 becomes 0xAC
// 0x02.
void put_varint(std::vector<uint8_t>& out, uint32_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

// Gives none when the bytes run out or the fifth byte still announces another. Five bytes carry 35
// bits, hence the range check.
std::optional<uint32_t> take_varint(std::span<const uint8_t> bytes, size_t& at) {
    uint64_t v = 0;
    for (unsigned shift = 0; shift < 35 && at < bytes.size(); shift += 7) {
        const uint8_t b = bytes[at++];
        v |= uint64_t{b & 0x7Fu} << shift;
        if ((b & 0x80) == 0) {
            if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
            return static_cast<uint32_t>(v);
        }
    }
    return std::nullopt;
}

}  // namespace

// Each order gets a count and then run lengths, free and handed out in turn, starting with free.
// With 5 pages of which 0 and 3 are held, order 0 gives 0, 1, 2, 1. Blocks named by `skip` are
// written as free.
std::vector<uint8_t> BuddyAllocator::handed_out_to_bytes(
    const std::function<bool(uint32_t index, uint8_t order)>& skip) const {
    std::vector<uint8_t> out(af::HANDED_OUT_RUNS_OFFSET);
    write_u32(out, af::HANDED_OUT_LEN_OFFSET, len_);
    uint8_t orders = 0;
    size_t used = out.size();
    for (uint8_t k = 0; k <= max_order_; ++k) {
        const uint32_t blocks = len_ >> k;
        std::vector<uint32_t> runs;
        bool held = false;
        uint32_t run = 0;
        for (uint32_t i = 0; i < blocks; ++i) {
            const bool h = allocated_[k].get(i) && !skip(i, k);
            if (h != held) {
                runs.push_back(run);
                held = h;
                run = 0;
            }
            ++run;
        }
        // A last run of free blocks goes without saying.
        if (held) runs.push_back(run);
        put_varint(out, static_cast<uint32_t>(runs.size()));
        for (uint32_t r : runs) put_varint(out, r);
        if (!runs.empty()) {
            orders = static_cast<uint8_t>(k + 1);
            used = out.size();
        }
    }
    // The orders above the highest one handed out are left out.
    out.resize(used);
    out[af::HANDED_OUT_ORDERS_OFFSET] = orders;
    return out;
}

// Starts with all `len` pages free and takes out each block of the odd runs, so the splits need no
// storing.
StorageResult<BuddyAllocator> BuddyAllocator::from_handed_out(std::span<const uint8_t> bytes, uint32_t capacity) {
    if (bytes.size() < af::HANDED_OUT_RUNS_OFFSET) return corrupted("Handed-out record too short");
    const uint32_t len = read_u32(bytes, af::HANDED_OUT_LEN_OFFSET);
    const uint8_t orders = bytes[af::HANDED_OUT_ORDERS_OFFSET];
    if (len > capacity) return corrupted("Handed-out record beyond the region");
    BuddyAllocator a(len, capacity);
    if (orders > a.max_order_ + 1) return corrupted("Handed-out record of an order beyond the region");
    size_t at = af::HANDED_OUT_RUNS_OFFSET;
    for (uint8_t k = 0; k < orders; ++k) {
        const uint32_t blocks = len >> k;
        const auto count = take_varint(bytes, at);
        if (!count) return corrupted("Handed-out record too short");
        uint64_t i = 0;
        for (uint32_t r = 0; r < *count; ++r) {
            const auto run = take_varint(bytes, at);
            if (!run) return corrupted("Handed-out record too short");
            if (i + *run > blocks) return corrupted("Handed-out record beyond the region");
            if (r % 2 == 1) {
                for (uint64_t j = i; j < i + *run; ++j) {
                    const auto index = static_cast<uint32_t>(j);
                    // Must precede record_alloc, whose claim asserts on an overlap. It also
                    // catches overlaps between orders, such as page 2 and then block 1 of order 1.
                    if (!a.is_free_or_inside_free(index, k)) return corrupted("Handed-out record names a block twice");
                    a.record_alloc(index, k);
                }
            }
            i += *run;
        }
    }
    if (at != bytes.size()) return corrupted("Handed-out record too long");
    return a;
}

// Has to agree with what to_bytes writes. Bits are rounded up to whole words, so 100 blocks take
// 2.
size_t BuddyAllocator::serialized_size_for(uint32_t capacity) {
    const uint8_t m = max_order_for(capacity);
    size_t total = af::allocator_header_size(m);
    for (uint8_t k = 0; k <= m; ++k) {
        const uint32_t c = capacity >> k;
        total +=
            BitTree::serialized_size_for(c) + af::BITMAP_WORDS_OFFSET + af::BITMAP_WORD_SIZE * ((size_t{c} + 63) / 64);
    }
    return total;
}

size_t BuddyAllocator::serialized_size() const {
    size_t total = af::allocator_header_size(max_order_);
    for (const auto& t : free_trees_) total += t.serialized_size();
    for (const auto& a : allocated_) total += a.serialized_size();
    return total;
}

std::vector<uint8_t> BuddyAllocator::to_bytes() const {
    const size_t m1 = size_t{max_order_} + 1;
    std::vector<uint8_t> out(af::allocator_header_size(max_order_));
    out[af::ALLOCATOR_MAX_ORDER_OFFSET] = max_order_;
    write_u32(std::span<uint8_t>(out), af::ALLOCATOR_LEN_OFFSET, len_);
    // An end offset is known only once its part is written. The span is made anew each time
    // because `out` may have moved while growing.
    auto put_end = [&](size_t slot) {
        TLVD_ASSERT(out.size() <= std::numeric_limits<uint32_t>::max(), "allocator record too long");
        write_u32(std::span<uint8_t>(out), af::ALLOCATOR_ENDS_OFFSET + af::END_OFFSET_SIZE * slot,
                  static_cast<uint32_t>(out.size()));
    };
    for (size_t k = 0; k < m1; ++k) {
        free_trees_[k].to_bytes(out);
        put_end(k);
    }
    for (size_t k = 0; k < m1; ++k) {
        allocated_[k].to_bytes(out);
        put_end(m1 + k);
    }
    return out;
}

StorageResult<BuddyAllocator> BuddyAllocator::from_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() < af::ALLOCATOR_ENDS_OFFSET) return corrupted("Allocator record too short");
    BuddyAllocator a;
    a.max_order_ = bytes[af::ALLOCATOR_MAX_ORDER_OFFSET];
    // Checked before the header size is worked out from it.
    if (a.max_order_ > MAX_PAGE_ORDER) return corrupted("Allocator record has a bad maximum order");
    a.len_ = read_u32(bytes, af::ALLOCATOR_LEN_OFFSET);
    const size_t m1 = size_t{a.max_order_} + 1;
    size_t begin = af::allocator_header_size(a.max_order_);
    if (bytes.size() < begin) return corrupted("Allocator record too short");
    for (size_t slot = 0; slot < 2 * m1; ++slot) {
        const size_t end = read_u32(bytes, af::ALLOCATOR_ENDS_OFFSET + af::END_OFFSET_SIZE * slot);
        if (end < begin || end > bytes.size()) return corrupted("Allocator record offsets do not add up");
        auto part = bytes.subspan(begin, end - begin);
        if (slot < m1) {
            TRY_ASSIGN(tree, BitTree::from_bytes(part));
            a.free_trees_.push_back(std::move(tree));
        } else {
            TRY_ASSIGN(bm, WordBitmap::from_bytes(part));
            a.allocated_.push_back(std::move(bm));
        }
        begin = end;
    }
    const uint32_t cap = a.free_trees_[0].capacity();
    // Zero has to be caught before max_order_for, which needs at least 1.
    if (cap == 0 || a.max_order_ != max_order_for(cap) || a.len_ > cap) {
        return corrupted("Allocator record has a bad capacity or length");
    }
    for (size_t k = 0; k < m1; ++k) {
        if (a.free_trees_[k].capacity() != (cap >> k) || a.allocated_[k].len() != (cap >> k)) {
            return corrupted("Allocator record orders do not match its capacity");
        }
    }
    return a;
}

}  // namespace tlvd
