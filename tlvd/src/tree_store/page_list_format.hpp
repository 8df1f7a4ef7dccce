// The page-list records of the system tables and the freed tree.
//
// Key:   transaction id(u64) chunk index(u64)
// Value: count(u16) page numbers(u64 x count), written into a value of a fixed capacity
// All integers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tlvd {

inline constexpr size_t PAGE_LIST_KEY_ID_OFFSET = 0;
inline constexpr size_t PAGE_LIST_KEY_INDEX_OFFSET = 8;
inline constexpr size_t PAGE_LIST_KEY_SIZE = 16;

inline constexpr size_t PAGE_LIST_COUNT_OFFSET = 0;
inline constexpr size_t PAGE_LIST_PAGES_OFFSET = 2;
inline constexpr size_t PAGE_LIST_ENTRY_SIZE = 8;

constexpr size_t page_list_entry_offset(size_t i) { return PAGE_LIST_PAGES_OFFSET + PAGE_LIST_ENTRY_SIZE * i; }
// The bytes of a value that holds up to `capacity` pages.
constexpr size_t page_list_bytes(size_t capacity) { return page_list_entry_offset(capacity); }

static_assert(page_list_bytes(400) == 2 + 8 * 400);

}  // namespace tlvd
