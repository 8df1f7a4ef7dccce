// The key of one revision body in `rev_data`, built, ranged and split only here.
//
//   key = document id | 0x00 | revision text
//
// One document's bodies are the keys in [id 0x00, id 0x01). An id may itself hold NUL, so a key in that
// range can belong to a longer id that continues with NUL; such a key has a second NUL after the first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvikdb {

inline constexpr char REV_DATA_KEY_SEPARATOR = '\0';
// The byte after the separator: the end, excluded, of one id's range.
inline constexpr char REV_DATA_KEY_RANGE_END = '\x01';
static_assert(REV_DATA_KEY_RANGE_END == REV_DATA_KEY_SEPARATOR + 1);

std::string rev_data_key(std::string_view doc_id, std::string_view rev);
// The same key built in `key`, reusing its memory.
void assign_rev_data_key(std::string& key, std::string_view doc_id, std::string_view rev);

struct RevDataKeyRange {
    std::string from;  // included
    std::string to;    // excluded
};
RevDataKeyRange rev_data_key_range(std::string_view doc_id);

// The revision text of a key in `doc_id`'s range; none when the key belongs to a longer id.
std::optional<std::string_view> rev_data_key_rev(std::string_view key, std::string_view doc_id);

}  // namespace dorvikdb
