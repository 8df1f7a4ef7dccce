// Byte format of the file header, its two commit slots and the root records they hold. All
// integers are little-endian.
//   header (320): magic 0..9 | flags 9 | zero 10..12 | layout 12..32 | region tracker 32..40 | zero 40..64 |
//                 slot 0 64..192 | slot 1 192..320
//   slot (128):   version 0 | presence of user, system, freed root 1..4 | zero 4..8 | user root 8..40 |
//                 system root 40..72 | freed root 72..104 | transaction id 104..112 | checksum 112..128
//   root (32):    page number 0..8 | page checksum 8..24 | entry count 24..32
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tlvd::header_format {

inline constexpr std::array<uint8_t, 9> MAGIC{'t', 'l', 'v', 'd', 0x1A, 0x0A, 0xA9, 0x0D, 0x0A};

inline constexpr size_t MAGIC_OFFSET = 0;
inline constexpr size_t FLAGS_OFFSET = MAGIC_OFFSET + MAGIC.size();
inline constexpr size_t PAGE_SIZE_OFFSET = 12;
inline constexpr size_t REGION_HEADER_PAGES_OFFSET = 16;
inline constexpr size_t REGION_CAPACITY_OFFSET = 20;
inline constexpr size_t FULL_REGIONS_OFFSET = 24;
inline constexpr size_t TRAILING_DATA_PAGES_OFFSET = 28;
inline constexpr size_t REGION_TRACKER_OFFSET = 32;
inline constexpr size_t SLOTS_OFFSET = 64;
inline constexpr size_t SLOT_SIZE = 128;
inline constexpr size_t NUM_SLOTS = 2;
inline constexpr size_t HEADER_SIZE = SLOTS_OFFSET + NUM_SLOTS * SLOT_SIZE;

// Flag bits of byte FLAGS_OFFSET; the other bits are written 0 and ignored when read.
inline constexpr uint8_t FLAG_PRIMARY_SLOT = 1 << 0;
inline constexpr uint8_t FLAG_RECOVERY_REQUIRED = 1 << 1;
inline constexpr uint8_t FLAG_TWO_PHASE_COMMIT = 1 << 2;

constexpr size_t slot_offset(size_t slot) { return SLOTS_OFFSET + slot * SLOT_SIZE; }

// Within a commit slot.
inline constexpr size_t SLOT_VERSION_OFFSET = 0;
inline constexpr size_t SLOT_PRESENCE_OFFSET = 1;  // one byte per root, in the order of the roots
inline constexpr size_t SLOT_ROOTS_OFFSET = 8;
inline constexpr size_t ROOT_RECORD_SIZE = 32;
inline constexpr size_t NUM_SLOT_ROOTS = 3;
inline constexpr size_t SLOT_TRANSACTION_ID_OFFSET = SLOT_ROOTS_OFFSET + NUM_SLOT_ROOTS * ROOT_RECORD_SIZE;
inline constexpr size_t SLOT_CHECKSUM_OFFSET = SLOT_TRANSACTION_ID_OFFSET + 8;
inline constexpr size_t SLOT_CHECKSUM_SIZE = 16;

// The roots of a slot, in stored order. Stored in the file; never renumber.
enum class SlotRoot : uint8_t { User = 0, System = 1, Freed = 2 };

constexpr size_t slot_presence_offset(SlotRoot root) { return SLOT_PRESENCE_OFFSET + static_cast<size_t>(root); }
constexpr size_t slot_root_offset(SlotRoot root) {
    return SLOT_ROOTS_OFFSET + static_cast<size_t>(root) * ROOT_RECORD_SIZE;
}

// Within a root record.
inline constexpr size_t ROOT_PAGE_OFFSET = 0;
inline constexpr size_t ROOT_CHECKSUM_OFFSET = 8;
inline constexpr size_t ROOT_LENGTH_OFFSET = 24;

static_assert(FLAGS_OFFSET == 9);
static_assert(TRAILING_DATA_PAGES_OFFSET + 4 == REGION_TRACKER_OFFSET);
static_assert(REGION_TRACKER_OFFSET + 8 <= SLOTS_OFFSET);
static_assert(HEADER_SIZE == 320);
static_assert(slot_presence_offset(SlotRoot::Freed) < SLOT_ROOTS_OFFSET);
static_assert(SLOT_TRANSACTION_ID_OFFSET == 104);
static_assert(SLOT_CHECKSUM_OFFSET + SLOT_CHECKSUM_SIZE == SLOT_SIZE);
static_assert(ROOT_LENGTH_OFFSET + 8 == ROOT_RECORD_SIZE);

}  // namespace tlvd::header_format
