// Limits every insert into a table checks before the tree is touched.
#pragma once

#include <cstdint>

#include "error.hpp"

namespace tlvd {

inline constexpr uint64_t MAX_KEY_LENGTH = 3ull << 30;    // 3 GiB
inline constexpr uint64_t MAX_VALUE_LENGTH = 3ull << 30;  // 3 GiB
inline constexpr uint64_t MAX_PAIR_LENGTH = 15ull << 28;  // 3.75 GiB

// The value is checked first, then the key, then both together; the error names the length
// that broke its limit.
StorageResult<void> check_insert_limits(uint64_t key_length, uint64_t value_length);

}  // namespace tlvd
