// B-tree page layouts, shared by the page writers, readers, editors, checks and tests.
//
// Leaf (n pairs):   type(1) unused(1) n(u16) [key ends u32 x n] [value ends u32 x n] keys values
// Branch (n keys):  type(1) unused(1) n(u16) unused(4) child checksums(16 x (n+1))
//                   child pages(u64 x (n+1)) [key ends u32 x n] keys
// An array of end offsets exists only for a side of variable width. All integers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tlvd {

// Page type byte: stored in the file; never renumber.
inline constexpr uint8_t LEAF = 1;
inline constexpr uint8_t BRANCH = 2;

// A side's fixed byte width, or nothing when its entries vary in length and carry end offsets.
using Width = std::optional<uint32_t>;

inline constexpr size_t PAGE_TYPE_OFFSET = 0;
inline constexpr size_t UNUSED_HEADER_BYTE_OFFSET = 1;  // zero, and hashed with the page
inline constexpr size_t ENTRY_COUNT_OFFSET = 2;         // u16: the pairs of a leaf, the keys of a branch
inline constexpr size_t ENTRY_COUNT_END = ENTRY_COUNT_OFFSET + sizeof(uint16_t);
inline constexpr size_t MAX_ENTRIES = 0xFFFF;
inline constexpr size_t LEAF_HEADER_SIZE = ENTRY_COUNT_END;
inline constexpr size_t BRANCH_HEADER_SIZE = 8;
inline constexpr size_t END_OFFSET_SIZE = 4;  // u32: where one key or value ends
inline constexpr size_t CHILD_CHECKSUM_SIZE = 16;
inline constexpr size_t CHILD_PAGE_SIZE = 8;  // u64 page number

// Bytes of end offsets one entry of a side carries.
constexpr size_t end_offset_size(Width w) { return w ? 0 : END_OFFSET_SIZE; }

// Leaf of n pairs.
constexpr size_t leaf_pair_overhead(Width kw, Width vw) { return end_offset_size(kw) + end_offset_size(vw); }
constexpr size_t leaf_key_end_offset(size_t i) { return LEAF_HEADER_SIZE + END_OFFSET_SIZE * i; }
constexpr size_t leaf_value_ends_offset(size_t n, Width kw) { return LEAF_HEADER_SIZE + end_offset_size(kw) * n; }
constexpr size_t leaf_value_end_offset(size_t n, Width kw, size_t i) {
    return leaf_value_ends_offset(n, kw) + END_OFFSET_SIZE * i;
}
constexpr size_t leaf_keys_offset(size_t n, Width kw, Width vw) {
    return LEAF_HEADER_SIZE + leaf_pair_overhead(kw, vw) * n;
}
constexpr size_t leaf_size(size_t n, size_t pair_bytes, Width kw, Width vw) {
    return leaf_keys_offset(n, kw, vw) + pair_bytes;
}

// Branch of n keys and n + 1 children.
constexpr size_t branch_checksum_offset(size_t i) { return BRANCH_HEADER_SIZE + CHILD_CHECKSUM_SIZE * i; }
constexpr size_t branch_child_offset(size_t n, size_t i) { return branch_checksum_offset(n + 1) + CHILD_PAGE_SIZE * i; }
constexpr size_t branch_key_end_offset(size_t n, size_t i) {
    return branch_child_offset(n, n + 1) + END_OFFSET_SIZE * i;
}
constexpr size_t branch_keys_offset(size_t n, Width kw) {
    return branch_key_end_offset(n, 0) + end_offset_size(kw) * n;
}
constexpr size_t branch_size(size_t n, size_t key_bytes, Width kw) { return branch_keys_offset(n, kw) + key_bytes; }

static_assert(BRANCH_HEADER_SIZE >= ENTRY_COUNT_END);
static_assert(branch_key_end_offset(1, 0) == 8 + 24 * 2);
static_assert(branch_size(3, 10, std::nullopt) == 32 + 28 * 3 + 10);
static_assert(branch_size(3, 10, 8) == 32 + 24 * 3 + 10);
static_assert(leaf_size(2, 10, std::nullopt, std::nullopt) == 4 + 8 * 2 + 10);
static_assert(leaf_size(2, 10, 4, 4) == 4 + 10);

}  // namespace tlvd
