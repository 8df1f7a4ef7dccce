#include "tree_store/page_store/header.hpp"

#include "tree_store/page_store/region.hpp"
#include "tree_store/page_store/xxh3.hpp"

#include <algorithm>
#include <string>

namespace tlvd {

namespace {

constexpr size_t SLOT_CHECKSUM_OFFSET = 112;
constexpr std::array<size_t, 3> ROOT_OFFSETS{8, 40, 72};

void put_root(std::span<uint8_t> slot, size_t which, const std::optional<TreeRoot>& root) {
    if (!root) return;
    slot[1 + which] = 1;
    root->to_bytes(slot.subspan(ROOT_OFFSETS[which]).first<TreeRoot::SERIALIZED_SIZE>());
}

std::optional<TreeRoot> get_root(std::span<const uint8_t> slot, size_t which) {
    if (slot[1 + which] == 0) return std::nullopt;
    return TreeRoot::from_bytes(slot.subspan(ROOT_OFFSETS[which]).first<TreeRoot::SERIALIZED_SIZE>());
}

}  // namespace

std::array<uint8_t, TRANSACTION_SLOT_SIZE> CommitSlot::to_bytes() const {
    TLVD_ASSERT(version == FILE_FORMAT_VERSION2 || version == FILE_FORMAT_VERSION3, "commit slot version");
    std::array<uint8_t, TRANSACTION_SLOT_SIZE> out{};
    std::span<uint8_t> b(out);
    b[0] = version;
    put_root(b, 0, user_root);
    put_root(b, 1, system_root);
    put_root(b, 2, freed_root);
    write_u64(b, 104, transaction_id);
    write_checksum(b, SLOT_CHECKSUM_OFFSET, xxh3_checksum(b.first(SLOT_CHECKSUM_OFFSET)));
    return out;
}

std::expected<std::pair<CommitSlot, bool>, KvDatabaseError> CommitSlot::from_bytes(std::span<const uint8_t> b) {
    TLVD_ASSERT(b.size() >= TRANSACTION_SLOT_SIZE, "commit slot bytes too short");
    const uint8_t version = b[0];
    if (version == 1) return std::unexpected(KvDatabaseError::upgrade_required(1));
    if (version != FILE_FORMAT_VERSION2 && version != FILE_FORMAT_VERSION3) {
        return std::unexpected(KvDatabaseError(
            StorageError::corrupted("Expected file format version <= " + std::to_string(FILE_FORMAT_VERSION3) +
                                    ", found " + std::to_string(version))));
    }
    const bool corrupted_slot = xxh3_checksum(b.first(SLOT_CHECKSUM_OFFSET)) != read_checksum(b, SLOT_CHECKSUM_OFFSET);
    CommitSlot slot;
    slot.version = version;
    slot.user_root = get_root(b, 0);
    slot.system_root = get_root(b, 1);
    slot.freed_root = get_root(b, 2);
    slot.transaction_id = read_u64(b, 104);
    return std::pair{slot, corrupted_slot};
}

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

std::array<uint8_t, DB_HEADER_SIZE> FileHeader::to_bytes(bool include_magic) const {
    std::array<uint8_t, DB_HEADER_SIZE> out{};
    std::span<uint8_t> b(out);
    if (include_magic) std::copy(MAGICNUMBER.begin(), MAGICNUMBER.end(), out.begin());
    b[9] = static_cast<uint8_t>(primary_ | (recovery_required ? 2 : 0) | (two_phase_commit ? 4 : 0));
    write_u32(b, 12, page_size_);
    write_u32(b, 16, region_header_pages_);
    write_u32(b, 20, region_max_data_pages_);
    write_u32(b, 24, full_regions_);
    write_u32(b, 28, trailing_region_data_pages_);
    write_u64(b, 32, region_tracker_.to_u64());
    for (size_t i = 0; i < 2; ++i) {
        const auto slot = slots_[i].to_bytes();
        std::copy(slot.begin(), slot.end(), out.begin() + 64 + static_cast<ptrdiff_t>(i * TRANSACTION_SLOT_SIZE));
    }
    return out;
}

std::expected<std::pair<FileHeader, RepairInfo>, KvDatabaseError> FileHeader::from_bytes(std::span<const uint8_t> b) {
    TLVD_ASSERT(b.size() >= DB_HEADER_SIZE, "header bytes too short");
    RepairInfo info;
    info.invalid_magic_number = !std::equal(MAGICNUMBER.begin(), MAGICNUMBER.end(), b.begin());
    FileHeader h;
    h.primary_ = b[9] & 1;
    h.recovery_required = (b[9] & 2) != 0;
    h.two_phase_commit = (b[9] & 4) != 0;
    h.page_size_ = read_u32(b, 12);
    h.region_header_pages_ = read_u32(b, 16);
    h.region_max_data_pages_ = read_u32(b, 20);
    h.full_regions_ = read_u32(b, 24);
    h.trailing_region_data_pages_ = read_u32(b, 28);
    h.region_tracker_ = PageNumber::from_u64(read_u64(b, 32));
    std::array<bool, 2> corrupted_slot{};
    for (size_t i = 0; i < 2; ++i) {
        auto slot = CommitSlot::from_bytes(b.subspan(64 + i * TRANSACTION_SLOT_SIZE, TRANSACTION_SLOT_SIZE));
        if (!slot) return std::unexpected(std::move(slot.error()));
        h.slots_[i] = slot->first;
        corrupted_slot[i] = slot->second;
    }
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

void FileHeader::set_layout(const FileLayout& layout) {
    TLVD_ASSERT(layout.page_size() == page_size_ && layout.header_pages() == region_header_pages_ &&
                    layout.region_capacity() == region_max_data_pages_,
                "new layout changes the full region layout");
    full_regions_ = layout.num_full_regions();
    trailing_region_data_pages_ = layout.trailing_region() ? layout.trailing_region()->num_pages : 0;
}

PageNumber FileHeader::region_tracker() const {
    TLVD_ASSERT(primary_slot().version != FILE_FORMAT_VERSION3, "region tracker page of a format-3 file");
    return region_tracker_;
}

void FileHeader::set_region_tracker(PageNumber page) {
    TLVD_ASSERT(primary_slot().version != FILE_FORMAT_VERSION3, "region tracker page of a format-3 file");
    region_tracker_ = page;
}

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
    if (!info.secondary_corrupted && secondary_slot().transaction_id > primary_slot().transaction_id) {
        swap_primary_slot();
    }
    return {};
}

}  // namespace tlvd

namespace tlvd {

StorageResult<void> FileHeader::check_layout_fields() const {
    if (page_size_ < DB_HEADER_SIZE || (page_size_ & (page_size_ - 1)) != 0) {
        return corrupted("Invalid page size " + std::to_string(page_size_));
    }
    if (region_max_data_pages_ == 0 || region_max_data_pages_ > (uint32_t{1} << MAX_PAGE_ORDER)) {
        return corrupted("Invalid region capacity " + std::to_string(region_max_data_pages_));
    }
    if (region_header_pages_ != region_header_pages(page_size_, region_max_data_pages_)) {
        return corrupted("Region header size does not match the region capacity");
    }
    if (trailing_region_data_pages_ > region_max_data_pages_ ||
        (full_regions_ == 0 && trailing_region_data_pages_ == 0) || full_regions_ > MAX_PAGE_INDEX + 1) {
        return corrupted("Invalid region counts in the file header");
    }
    return {};
}

}  // namespace tlvd
