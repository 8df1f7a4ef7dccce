/*
 * Turns the file header and its two commit slots into bytes and back, and settles which slot is
 * current. FileHeader::from_bytes decodes the fields and notes damage in a RepairInfo; only an
 * unreadable slot version makes it return an error. check_layout_fields then tests the sizes that
 * layout builds on, and pick_valid_slot uses the RepairInfo to choose the primary. The slots keep
 * their places, as a swap changes only the index primary_.
 */
#include "tree_store/page_store/header.hpp"

#include "tree_store/page_store/region.hpp"
#include "tree_store/page_store/xxh3.hpp"

#include <common/try.hpp>

#include <algorithm>
#include <string>

namespace tlvd {

namespace hdr = header_format;

namespace {

using hdr::SlotRoot;

// An absent root writes nothing, so the caller must pass a zeroed slot for its presence byte to
// read as 0.
void put_root(std::span<uint8_t> slot, SlotRoot which, const std::optional<TreeRoot>& root) {
    if (!root) return;
    slot[hdr::slot_presence_offset(which)] = 1;
    root->to_bytes(slot.subspan(hdr::slot_root_offset(which)).first<TreeRoot::SERIALIZED_SIZE>());
}

std::optional<TreeRoot> get_root(std::span<const uint8_t> slot, SlotRoot which) {
    if (slot[hdr::slot_presence_offset(which)] == 0) return std::nullopt;
    return TreeRoot::from_bytes(slot.subspan(hdr::slot_root_offset(which)).first<TreeRoot::SERIALIZED_SIZE>());
}

Checksum slot_checksum(std::span<const uint8_t> slot) { return xxh3_checksum(slot.first(hdr::SLOT_CHECKSUM_OFFSET)); }

}  // namespace

std::array<uint8_t, header_format::SLOT_SIZE> CommitSlot::to_bytes() const {
    TLVD_ASSERT(version == FILE_FORMAT_VERSION2 || version == FILE_FORMAT_VERSION3, "commit slot version");
    std::array<uint8_t, hdr::SLOT_SIZE> out{};
    std::span<uint8_t> b(out);
    b[hdr::SLOT_VERSION_OFFSET] = version;
    put_root(b, SlotRoot::User, user_root);
    put_root(b, SlotRoot::System, system_root);
    put_root(b, SlotRoot::Freed, freed_root);
    write_u64(b, hdr::SLOT_TRANSACTION_ID_OFFSET, transaction_id);
    // Comes last because the checksum covers all the bytes before it, the first 112 of the slot.
    write_checksum(b, hdr::SLOT_CHECKSUM_OFFSET, slot_checksum(b));
    return out;
}

// A checksum mismatch comes back as a flag beside the decoded slot, not as an error, so that the
// other slot can still be used. The roots and transaction id of a flagged slot are not to be
// relied on.
std::expected<std::pair<CommitSlot, bool>, KvDatabaseError> CommitSlot::from_bytes(std::span<const uint8_t> b) {
    TLVD_ASSERT(b.size() >= hdr::SLOT_SIZE, "commit slot bytes too short");
    const uint8_t version = b[hdr::SLOT_VERSION_OFFSET];
    // The version is judged before the checksum: version 1 asks for an upgrade whatever the
    // checksum says.
    if (version == 1) return std::unexpected(KvDatabaseError::upgrade_required(1));
    if (version != FILE_FORMAT_VERSION2 && version != FILE_FORMAT_VERSION3) {
        return std::unexpected(KvDatabaseError(
            StorageError::corrupted("Expected file format version <= " + std::to_string(FILE_FORMAT_VERSION3) +
                                    ", found " + std::to_string(version))));
    }
    const bool corrupted_slot = slot_checksum(b) != read_checksum(b, hdr::SLOT_CHECKSUM_OFFSET);
    CommitSlot slot;
    slot.version = version;
    slot.user_root = get_root(b, SlotRoot::User);
    slot.system_root = get_root(b, SlotRoot::System);
    slot.freed_root = get_root(b, SlotRoot::Freed);
    slot.transaction_id = read_u64(b, hdr::SLOT_TRANSACTION_ID_OFFSET);
    return std::pair{slot, corrupted_slot};
}

// Slot 0 starts as primary, and both slots are without roots at transaction 0. A missing trailing
// region is stored as 0 pages, which layout turns back into none.
FileHeader::FileHeader(FileLayout layout, PageNumber region_tracker, uint8_t version) {
    page_size_ = layout.page_size();
    region_header_pages_ = layout.header_pages();
    region_max_data_pages_ = layout.region_capacity();
    full_regions_ = layout.num_full_regions();
    trailing_region_data_pages_ = layout.trailing_region() ? layout.trailing_region()->num_pages : 0;
    region_tracker_ = region_tracker;
    recovery_required = false;
    two_phase_commit = true;
    for (auto& s : slots_) s = CommitSlot{version, std::nullopt, std::nullopt, std::nullopt, 0};
}

// Without the magic its bytes stay zero, and from_bytes then reports invalid_magic_number.
std::array<uint8_t, DB_HEADER_SIZE> FileHeader::to_bytes(bool include_magic) const {
    std::array<uint8_t, DB_HEADER_SIZE> out{};
    std::span<uint8_t> b(out);
    if (include_magic) std::copy(hdr::MAGIC.begin(), hdr::MAGIC.end(), out.begin() + hdr::MAGIC_OFFSET);
    // With slot 1 primary, no recovery needed and two-phase commit on, the byte is 1 + 4 = 5.
    b[hdr::FLAGS_OFFSET] = static_cast<uint8_t>((primary_ == 1 ? hdr::FLAG_PRIMARY_SLOT : 0) |
                                                (recovery_required ? hdr::FLAG_RECOVERY_REQUIRED : 0) |
                                                (two_phase_commit ? hdr::FLAG_TWO_PHASE_COMMIT : 0));
    write_u32(b, hdr::PAGE_SIZE_OFFSET, page_size_);
    write_u32(b, hdr::REGION_HEADER_PAGES_OFFSET, region_header_pages_);
    write_u32(b, hdr::REGION_CAPACITY_OFFSET, region_max_data_pages_);
    write_u32(b, hdr::FULL_REGIONS_OFFSET, full_regions_);
    write_u32(b, hdr::TRAILING_DATA_PAGES_OFFSET, trailing_region_data_pages_);
    write_u64(b, hdr::REGION_TRACKER_OFFSET, region_tracker_.to_u64());
    for (size_t i = 0; i < hdr::NUM_SLOTS; ++i) {
        const auto slot = slots_[i].to_bytes();
        std::copy(slot.begin(), slot.end(), out.begin() + static_cast<ptrdiff_t>(hdr::slot_offset(i)));
    }
    return out;
}

// A wrong magic is only noted and the layout numbers are taken as they stand, but an unreadable
// version in either slot, even the secondary, ends the load.
std::expected<std::pair<FileHeader, RepairInfo>, KvDatabaseError> FileHeader::from_bytes(std::span<const uint8_t> b) {
    TLVD_ASSERT(b.size() >= DB_HEADER_SIZE, "header bytes too short");
    RepairInfo info;
    info.invalid_magic_number = !std::equal(hdr::MAGIC.begin(), hdr::MAGIC.end(), b.begin() + hdr::MAGIC_OFFSET);
    FileHeader h;
    const uint8_t flags = b[hdr::FLAGS_OFFSET];
    h.primary_ = (flags & hdr::FLAG_PRIMARY_SLOT) != 0 ? 1 : 0;
    h.recovery_required = (flags & hdr::FLAG_RECOVERY_REQUIRED) != 0;
    h.two_phase_commit = (flags & hdr::FLAG_TWO_PHASE_COMMIT) != 0;
    h.page_size_ = read_u32(b, hdr::PAGE_SIZE_OFFSET);
    h.region_header_pages_ = read_u32(b, hdr::REGION_HEADER_PAGES_OFFSET);
    h.region_max_data_pages_ = read_u32(b, hdr::REGION_CAPACITY_OFFSET);
    h.full_regions_ = read_u32(b, hdr::FULL_REGIONS_OFFSET);
    h.trailing_region_data_pages_ = read_u32(b, hdr::TRAILING_DATA_PAGES_OFFSET);
    h.region_tracker_ = PageNumber::from_u64(read_u64(b, hdr::REGION_TRACKER_OFFSET));
    std::array<bool, hdr::NUM_SLOTS> corrupted_slot{};
    for (size_t i = 0; i < hdr::NUM_SLOTS; ++i) {
        TRY_ASSIGN(slot, CommitSlot::from_bytes(b.subspan(hdr::slot_offset(i), hdr::SLOT_SIZE)));
        h.slots_[i] = slot.first;
        corrupted_slot[i] = slot.second;
    }
    // Damage is found by slot position but reported by role. The roles are those in the stored
    // flags, so the two values no longer fit the header after swap_primary_slot.
    info.primary_corrupted = corrupted_slot[h.primary_];
    info.secondary_corrupted = corrupted_slot[1 - h.primary_];
    return std::pair{std::move(h), info};
}

FileLayout FileHeader::layout() const {
    const RegionLayout full{region_max_data_pages_, region_header_pages_, page_size_};
    std::optional<RegionLayout> trailing;
    if (trailing_region_data_pages_ != 0)
        trailing = RegionLayout{trailing_region_data_pages_, region_header_pages_, page_size_};
    return FileLayout(full_regions_, full, trailing);
}

// Only the two region counts may change; the other sizes have no setter and must match.
void FileHeader::set_layout(const FileLayout& layout) {
    TLVD_ASSERT(layout.page_size() == page_size_ && layout.header_pages() == region_header_pages_ &&
                    layout.region_capacity() == region_max_data_pages_,
                "new layout changes the full region layout");
    full_regions_ = layout.num_full_regions();
    trailing_region_data_pages_ = layout.trailing_region() ? layout.trailing_region()->num_pages : 0;
}

// The format is read from the primary slot, so a swap can change whether this call is allowed.
// to_bytes writes the field directly, for either format.
PageNumber FileHeader::region_tracker() const {
    TLVD_ASSERT(primary_slot().version != FILE_FORMAT_VERSION3, "region tracker page of a format-3 file");
    return region_tracker_;
}

void FileHeader::set_region_tracker(PageNumber page) {
    TLVD_ASSERT(primary_slot().version != FILE_FORMAT_VERSION3, "region tracker page of a format-3 file");
    region_tracker_ = page;
}

// Changes only primary_ in memory. Under two-phase commit a corrupted primary is an error even
// when the secondary is good; otherwise the secondary takes its place.
StorageResult<void> FileHeader::pick_valid_slot(const RepairInfo& info) {
    if (two_phase_commit) {
        if (info.primary_corrupted) return corrupted("Primary is corrupted despite 2-phase commit");
        return {};
    }
    if (info.primary_corrupted) {
        if (info.secondary_corrupted) return corrupted("Both commit slots are corrupted");
        swap_primary_slot();
        return {};
    }
    // The newer commit wins: with the primary at 7 and the secondary at 8 they swap, while equal
    // ids keep the primary. The id of a corrupted secondary means nothing, so it is not compared.
    if (!info.secondary_corrupted && secondary_slot().transaction_id > primary_slot().transaction_id) {
        swap_primary_slot();
    }
    return {};
}

}  // namespace tlvd

namespace tlvd {

StorageResult<void> FileHeader::check_layout_fields() const {
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0. Zero would pass
    // that test too, but the lower bound stops it, and 512 is the smallest size accepted.
    if (page_size_ < DB_HEADER_SIZE || (page_size_ & (page_size_ - 1)) != 0) {
        return corrupted("Invalid page size " + std::to_string(page_size_));
    }
    if (region_max_data_pages_ == 0 || region_max_data_pages_ > (uint32_t{1} << MAX_PAGE_ORDER)) {
        return corrupted("Invalid region capacity " + std::to_string(region_max_data_pages_));
    }
    // Computed only now, when page size and capacity are known to be in range.
    if (region_header_pages_ != region_header_pages(page_size_, region_max_data_pages_)) {
        return corrupted("Region header size does not match the region capacity");
    }
    // A trailing region may not exceed a full one, and a file with no region at all is refused.
    if (trailing_region_data_pages_ > region_max_data_pages_ ||
        (full_regions_ == 0 && trailing_region_data_pages_ == 0) || full_regions_ > MAX_PAGE_INDEX + 1) {
        return corrupted("Invalid region counts in the file header");
    }
    return {};
}

}  // namespace tlvd
