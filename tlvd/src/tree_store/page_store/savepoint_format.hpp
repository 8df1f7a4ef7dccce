// Byte format of a record of the "persistent_savepoints" table. All integers are little-endian.
//   both versions: version 0 | savepoint id 1..9 | transaction id 9..17 | user root present 17 | user root 18..50
//   version 2:     system root present 50 | system root 51..83 | freed root present 83 | freed root 84..116 |
//                  state count n 116..120 | state length s 120..124 | n regional allocator states of s bytes
#pragma once

#include <cstddef>
#include <cstdint>

namespace tlvd::savepoint_format {

inline constexpr size_t VERSION_OFFSET = 0;
inline constexpr size_t ID_OFFSET = 1;
inline constexpr size_t TRANSACTION_ID_OFFSET = 9;
inline constexpr size_t ROOT_RECORD_SIZE = 32;
// An optional root: one presence byte, then the root record (its bytes are there either way).
inline constexpr size_t OPTIONAL_ROOT_SIZE = 1 + ROOT_RECORD_SIZE;
inline constexpr size_t USER_ROOT_OFFSET = 17;
inline constexpr size_t V3_SIZE = USER_ROOT_OFFSET + OPTIONAL_ROOT_SIZE;

inline constexpr size_t V2_SYSTEM_ROOT_OFFSET = V3_SIZE;
inline constexpr size_t V2_FREED_ROOT_OFFSET = V2_SYSTEM_ROOT_OFFSET + OPTIONAL_ROOT_SIZE;
inline constexpr size_t V2_STATE_COUNT_OFFSET = V2_FREED_ROOT_OFFSET + OPTIONAL_ROOT_SIZE;
inline constexpr size_t V2_STATE_LENGTH_OFFSET = V2_STATE_COUNT_OFFSET + 4;
inline constexpr size_t V2_STATES_OFFSET = V2_STATE_LENGTH_OFFSET + 4;

static_assert(TRANSACTION_ID_OFFSET + 8 == USER_ROOT_OFFSET);
static_assert(V3_SIZE == 50);
static_assert(V2_STATE_COUNT_OFFSET == 116);
static_assert(V2_STATES_OFFSET == 124);

}  // namespace tlvd::savepoint_format
