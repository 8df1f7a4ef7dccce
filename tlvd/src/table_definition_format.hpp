// The table definition record of the table directories, and the type name records inside it.
//
// Definition: kind(1) length(u64) has_root(1) root(32) has_kw(1) kw(u32) has_vw(1) vw(u32)
//             key_align(u32) value_align(u32) K(u32) key type name(K bytes) value type name(rest)
// Type name:  classification(1) UTF-8 name(rest)
// All integers little-endian; a flag byte is 0 for absent, 1 for present.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree_store/page_store/base.hpp"

namespace tlvd {

inline constexpr size_t DEF_KIND_OFFSET = 0;  // TableType
inline constexpr size_t DEF_LENGTH_OFFSET = 1;
inline constexpr size_t DEF_HAS_ROOT_OFFSET = 9;
inline constexpr size_t DEF_ROOT_OFFSET = 10;
inline constexpr size_t DEF_HAS_KEY_WIDTH_OFFSET = DEF_ROOT_OFFSET + TreeRoot::SERIALIZED_SIZE;
inline constexpr size_t DEF_KEY_WIDTH_OFFSET = DEF_HAS_KEY_WIDTH_OFFSET + 1;
inline constexpr size_t DEF_HAS_VALUE_WIDTH_OFFSET = DEF_KEY_WIDTH_OFFSET + 4;
inline constexpr size_t DEF_VALUE_WIDTH_OFFSET = DEF_HAS_VALUE_WIDTH_OFFSET + 1;
inline constexpr size_t DEF_KEY_ALIGNMENT_OFFSET = DEF_VALUE_WIDTH_OFFSET + 4;
inline constexpr size_t DEF_VALUE_ALIGNMENT_OFFSET = DEF_KEY_ALIGNMENT_OFFSET + 4;
inline constexpr size_t DEF_KEY_NAME_LENGTH_OFFSET = DEF_VALUE_ALIGNMENT_OFFSET + 4;
inline constexpr size_t DEF_FIXED_PART = DEF_KEY_NAME_LENGTH_OFFSET + 4;  // the key type name starts here

// Table kinds of the older file format, refused on reading: stored in the file; never renumber.
inline constexpr uint8_t DEF_OLDER_KIND_NORMAL = 1;
inline constexpr uint8_t DEF_OLDER_KIND_MULTIMAP = 2;

inline constexpr size_t TYPE_NAME_CLASSIFICATION_OFFSET = 0;
inline constexpr size_t TYPE_NAME_TEXT_OFFSET = 1;

static_assert(DEF_HAS_KEY_WIDTH_OFFSET == 42 && DEF_HAS_VALUE_WIDTH_OFFSET == 47 && DEF_KEY_NAME_LENGTH_OFFSET == 60);
static_assert(DEF_FIXED_PART == 64);

}  // namespace tlvd
