/*
 * Checks the byte form of commit slots and of the file header, and the choice of the slot to start
 * from. Most tests encode a value with to_bytes, patch single bytes at the header_format offsets
 * and decode the result, which puts states before the decoder that the encoder would not write.
 * Damage shows up at three levels: an unknown slot version fails the decode, a wrong checksum or
 * missing magic number decodes with a flag set, and bad layout fields decode quietly until
 * check_layout_fields is called. pick_valid_slot takes such flags as a RepairInfo and moves the
 * primary index or returns an error.
 */
#include "tree_store/page_store/header.hpp"
#include "tree_store/page_store/header_format.hpp"
#include "tree_store/page_store/region.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tlvd {
namespace header_test {

namespace hdr = header_format;
using hdr::SlotRoot;

FileLayout small_layout() { return FileLayout::calculate(64 * 4096, 1 << 20, 4096); }

TEST(CommitSlotBytes, EmptyVersion2SlotIsZerosAndChecksum) {
    CommitSlot slot;
    const auto b = slot.to_bytes();
    EXPECT_EQ(b[hdr::SLOT_VERSION_OFFSET], 2);
    // Starts at 1 because byte 0 holds the version, the one nonzero byte ahead of the checksum in
    // an empty slot.
    for (size_t i = 1; i < hdr::SLOT_CHECKSUM_OFFSET; ++i) ASSERT_EQ(b[i], 0) << i;
    const Checksum c = xxh3_checksum(std::span<const uint8_t>(b).first(hdr::SLOT_CHECKSUM_OFFSET));
    EXPECT_EQ(read_checksum(b, hdr::SLOT_CHECKSUM_OFFSET), c);

    auto decoded = CommitSlot::from_bytes(b);
    ASSERT_TRUE(decoded);
    // The second member of the decoded pair is true when the checksum does not match, so a damaged
    // slot is still handed to the caller.
    EXPECT_FALSE(decoded->second);
    EXPECT_EQ(decoded->first, slot);
    // Flips one bit in each byte the checksum covers, starting from the intact bytes every time,
    // so a byte left out of the checksum would be named by its index.
    for (size_t i = 0; i < hdr::SLOT_CHECKSUM_OFFSET; ++i) {
        auto damaged = b;
        // Flipping 0x40 in the version byte would turn 2 into 66, an unknown version that fails
        // the decode before the checksum flag can be looked at.
        damaged[i] ^= (i == hdr::SLOT_VERSION_OFFSET ? 0x01 : 0x40);  // version 2 -> 3 stays readable
        auto d = CommitSlot::from_bytes(damaged);
        ASSERT_TRUE(d) << i;
        EXPECT_TRUE(d->second) << "byte " << i;
    }
}

TEST(CommitSlotBytes, RootsRoundTripAndAnyPresenceByteReadsAsPresent) {
    CommitSlot slot;
    slot.version = 3;
    slot.user_root = TreeRoot{PageNumber(3, 5, 2), Checksum{0x1122, 0x3344}, 17};
    slot.freed_root = TreeRoot{PageNumber(0, 9, 0), Checksum{1, 2}, 3};
    slot.transaction_id = 0x0102030405060708;
    auto b = slot.to_bytes();
    EXPECT_EQ(b[hdr::slot_presence_offset(SlotRoot::User)], 1);
    EXPECT_EQ(b[hdr::slot_presence_offset(SlotRoot::System)], 0);
    EXPECT_EQ(b[hdr::slot_presence_offset(SlotRoot::Freed)], 1);
    // The page number packs into 64 bits as index + (region << 20) + (order << 59). For
    // PageNumber(3, 5, 2) that is 5 + 0x300000 + 0x1000000000000000.
    EXPECT_EQ(read_u64(b, hdr::slot_root_offset(SlotRoot::User) + hdr::ROOT_PAGE_OFFSET), 0x1000000000300005u);
    EXPECT_EQ(read_u64(b, hdr::SLOT_TRANSACTION_ID_OFFSET), 0x0102030405060708u);
    auto d = CommitSlot::from_bytes(b);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->first, slot);

    b[hdr::slot_presence_offset(SlotRoot::System)] =
        7;  // system root now reads as present (checksum no longer matches)
    d = CommitSlot::from_bytes(b);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->first.system_root.has_value());
    EXPECT_TRUE(d->second);
}

TEST(CommitSlotBytes, UnknownVersionsAreErrors) {
    CommitSlot slot;
    auto b = slot.to_bytes();
    // The checksum is not recomputed after this change, yet the result is an error and not a slot
    // with the flag set: the version decides first. Version 1 asks for an upgrade, while 9, above
    // the highest known version 3, counts as corruption.
    b[hdr::SLOT_VERSION_OFFSET] = 1;
    auto v1 = CommitSlot::from_bytes(b);
    ASSERT_FALSE(v1);
    EXPECT_EQ(v1.error().kind(), KvDatabaseError::Kind::UpgradeRequired);
    EXPECT_EQ(v1.error().to_string(), "Manual upgrade required. Expected file format version 2, but file is version 1");
    b[hdr::SLOT_VERSION_OFFSET] = 9;
    auto v9 = CommitSlot::from_bytes(b);
    ASSERT_FALSE(v9);
    EXPECT_EQ(v9.error().to_string(), "DB corrupted: Expected file format version <= 3, found 9");
}

TEST(FileHeaderBytes, WithoutMagicDecodesAsInvalidMagicOtherwiseEqual) {
    FileHeader h(small_layout(), PageNumber(0, 7, 0), 2);
    h.primary_slot_mut().transaction_id = 4;
    const auto bytes = h.to_bytes(false);
    for (size_t i = 0; i < hdr::MAGIC.size(); ++i) EXPECT_EQ(bytes[hdr::MAGIC_OFFSET + i], 0);
    auto d = FileHeader::from_bytes(bytes);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->second.invalid_magic_number);
    // Encoding the decoded header again and comparing all bytes covers every stored field without
    // naming them one by one.
    EXPECT_EQ(d->first.to_bytes(false), bytes);
    auto with = FileHeader::from_bytes(h.to_bytes(true));
    ASSERT_TRUE(with);
    EXPECT_FALSE(with->second.invalid_magic_number);
}

TEST(FileHeaderBytes, FlagsByte05SelectsSlotOneWithTwoPhase) {
    FileHeader h(small_layout(), PageNumber(0, 7, 0), 2);
    auto bytes = h.to_bytes(true);
    // 0x05 sets bits 0 and 2 and leaves bit 1 clear. The three expectations on the flags below pin
    // down this combination.
    bytes[hdr::FLAGS_OFFSET] = 0x05;
    // Give slot 1 a distinct id so that the primary is recognisably the slot at offset 192.
    CommitSlot s1;
    s1.transaction_id = 77;
    // Encoding the slot by itself gives it a checksum that matches the new id, which patching the
    // id bytes in place would not.
    const auto sb = s1.to_bytes();
    std::copy(sb.begin(), sb.end(), bytes.begin() + hdr::slot_offset(1));
    auto d = FileHeader::from_bytes(bytes);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->first.primary_index(), 1);
    EXPECT_FALSE(d->first.recovery_required);
    EXPECT_TRUE(d->first.two_phase_commit);
    EXPECT_EQ(d->first.primary_slot().transaction_id, 77u);
}

TEST(FileHeaderBytes, SecondarySlotWithVersionZeroFailsTheDecode) {
    FileHeader h(small_layout(), PageNumber(0, 7, 0), 2);
    auto bytes = h.to_bytes(true);
    // Slot 1 is the secondary in a new header. Its unreadable version fails the whole decode even
    // though the primary is intact, so a bad version is not something pick_valid_slot can work
    // around.
    bytes[hdr::slot_offset(1) + hdr::SLOT_VERSION_OFFSET] = 0;
    auto d = FileHeader::from_bytes(bytes);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().to_string(), "DB corrupted: Expected file format version <= 3, found 0");
}

// One row of the table: what pick_valid_slot is given and what must come of it. `swapped` is read
// only when `error` is null.
struct PickCase {
    bool two_phase;
    bool primary_corrupted;
    bool secondary_corrupted;
    uint64_t primary_id;
    uint64_t secondary_id;
    const char* error;  // nullptr: success
    bool swapped;
};

TEST(PickValidSlot, Table) {
    // Without two-phase commit, an intact secondary wins if its id is higher (11 against 10) or if
    // the primary is corrupted, even with the lower id 9; a tie keeps the primary. With two-phase
    // commit the primary stays although the secondary has id 11, and a corrupted primary is an
    // error instead of a reason to fall back.
    const PickCase cases[] = {
        {false, false, false, 10, 11, nullptr, true},
        {false, false, false, 10, 10, nullptr, false},
        {false, false, false, 10, 9, nullptr, false},
        {false, false, true, 10, 11, nullptr, false},
        {false, true, false, 10, 9, nullptr, true},
        {false, true, true, 10, 9, "DB corrupted: Both commit slots are corrupted", false},
        {true, false, false, 10, 11, nullptr, false},
        {true, false, true, 10, 11, nullptr, false},
        {true, true, false, 10, 11, "DB corrupted: Primary is corrupted despite 2-phase commit", false},
    };
    for (const auto& c : cases) {
        // pick_valid_slot changes the header it is called on, so each row needs a new one whose
        // primary index is 0.
        FileHeader h(small_layout(), PageNumber(0, 7, 0), 2);
        h.two_phase_commit = c.two_phase;
        h.primary_slot_mut().transaction_id = c.primary_id;
        h.secondary_slot_mut().transaction_id = c.secondary_id;
        auto r = h.pick_valid_slot(RepairInfo{false, c.primary_corrupted, c.secondary_corrupted});
        SCOPED_TRACE(::testing::Message() << c.two_phase << c.primary_corrupted << c.secondary_corrupted << " "
                                          << c.primary_id << "/" << c.secondary_id);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), c.error);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(h.primary_index(), c.swapped ? 1 : 0);
        }
    }
}

TEST(FileHeaderBytes, DamagedLayoutFieldsAreCorruptionNotACrash) {
    FileHeader h(small_layout(), PageNumber(0, 7, 0), 2);
    const auto good = h.to_bytes(true);
    const std::vector<std::pair<size_t, uint32_t>> damage = {{hdr::PAGE_SIZE_OFFSET, 1000},
                                                             {hdr::REGION_HEADER_PAGES_OFFSET, 1},
                                                             {hdr::REGION_CAPACITY_OFFSET, 0},
                                                             {hdr::FULL_REGIONS_OFFSET, 0}};
    for (auto [at, value] : damage) {
        auto bytes = good;
        write_u32(bytes, at, value);
        // Zero full regions can still leave a partial trailing region, so its page count must be
        // cleared too before the layout is truly empty.
        if (at == hdr::FULL_REGIONS_OFFSET) write_u32(bytes, hdr::TRAILING_DATA_PAGES_OFFSET, 0);  // no region at all
        auto d = FileHeader::from_bytes(bytes);
        // from_bytes lets these values through. Code that relies on the layout has to call
        // check_layout_fields first.
        ASSERT_TRUE(d);
        auto check = d->first.check_layout_fields();
        ASSERT_FALSE(check) << at;
        EXPECT_EQ(check.error().kind(), StorageError::Kind::Corrupted);
    }
    // The control case: undamaged bytes pass, so the failures above come from the patched field
    // alone.
    auto d = FileHeader::from_bytes(good);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->first.check_layout_fields());
}

}  // namespace header_test
}  // namespace tlvd
