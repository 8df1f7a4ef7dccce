// Byte format of the allocator state: region headers and the region-tracker page (format 2), the
// records inside them, and the keys of the "allocator_state" table. All integers are little-endian.
//   region header:  version 0 | zero 1..4 | record length L 4..8 | allocator record 8..8+L
//   tracker record: tree count 0..4 | length of one tree record 4..8 | the trees, order 0 first
//   allocator:      max order M 0 | zero 1..4 | len 4..8 | (M+1) u32 free-tree ends | (M+1) u32 bitmap ends |
//                   free trees, then allocated bitmaps, order 0 first (ends counted from the record start)
//   bit tree:       level count H 0..4 | H u32 level ends, root first | the levels' bitmap records
//   bitmap:         bit count 0..4 | u64 words
//   state key (5):  tag 0 | region 1..5 (tag Region only, else zero)
//   handed out:     page count N 0..4 | order count K 4 | from 5, K run lists, order 0 first, over the N >> k blocks of
//                   order k: a varint run count, then the runs' lengths as varints, alternately free and handed
//                   out, free first (of length 0 when the first block is handed out); blocks after the last run
//                   are free. Varint: 7 bits a byte, low bits first, the high bit set on all bytes but the last.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tlvd::allocator_format {

inline constexpr size_t REGION_HEADER_VERSION_OFFSET = 0;
inline constexpr size_t REGION_HEADER_LENGTH_OFFSET = 4;
inline constexpr size_t REGION_HEADER_RECORD_OFFSET = 8;
inline constexpr uint8_t REGION_HEADER_VERSION = 1;

inline constexpr size_t TRACKER_TREE_COUNT_OFFSET = 0;
inline constexpr size_t TRACKER_TREE_LENGTH_OFFSET = 4;
inline constexpr size_t TRACKER_TREES_OFFSET = 8;

inline constexpr size_t ALLOCATOR_MAX_ORDER_OFFSET = 0;
inline constexpr size_t ALLOCATOR_LEN_OFFSET = 4;
inline constexpr size_t ALLOCATOR_ENDS_OFFSET = 8;
inline constexpr size_t END_OFFSET_SIZE = 4;

// Fixed part of an allocator record of maximum order m: the header and the 2 (m + 1) end offsets.
constexpr size_t allocator_header_size(size_t max_order) {
    return ALLOCATOR_ENDS_OFFSET + 2 * END_OFFSET_SIZE * (max_order + 1);
}

inline constexpr size_t BIT_TREE_HEIGHT_OFFSET = 0;
inline constexpr size_t BIT_TREE_ENDS_OFFSET = 4;
constexpr size_t bit_tree_header_size(size_t height) { return BIT_TREE_ENDS_OFFSET + END_OFFSET_SIZE * height; }

inline constexpr size_t BITMAP_LEN_OFFSET = 0;
inline constexpr size_t BITMAP_WORDS_OFFSET = 4;
inline constexpr size_t BITMAP_WORD_SIZE = 8;

inline constexpr size_t HANDED_OUT_LEN_OFFSET = 0;
inline constexpr size_t HANDED_OUT_ORDERS_OFFSET = 4;
inline constexpr size_t HANDED_OUT_RUNS_OFFSET = 5;

// Keys of the "allocator_state" table.
inline constexpr size_t STATE_KEY_TAG_OFFSET = 0;
inline constexpr size_t STATE_KEY_REGION_OFFSET = 1;
inline constexpr size_t STATE_KEY_SIZE = 5;
inline constexpr size_t STATE_TRANSACTION_ID_SIZE = 8;

// Stored in the file; never renumber.
enum class StateKeyTag : uint8_t { Region = 0, RegionTracker = 1, TransactionId = 2 };
inline constexpr uint8_t HIGHEST_STATE_KEY_TAG = static_cast<uint8_t>(StateKeyTag::TransactionId);

static_assert(REGION_HEADER_LENGTH_OFFSET + 4 == REGION_HEADER_RECORD_OFFSET);
static_assert(TRACKER_TREE_LENGTH_OFFSET + 4 == TRACKER_TREES_OFFSET);
static_assert(ALLOCATOR_LEN_OFFSET + 4 == ALLOCATOR_ENDS_OFFSET);
static_assert(allocator_header_size(0) == 16);
static_assert(bit_tree_header_size(1) == 8);
static_assert(STATE_KEY_REGION_OFFSET + 4 == STATE_KEY_SIZE);

}  // namespace tlvd::allocator_format
