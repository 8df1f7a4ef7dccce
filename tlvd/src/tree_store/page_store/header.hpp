// File header (the first 320 bytes): magic, flags, layout, region-tracker page and two commit
// slots, in memory. The bytes are laid out in header_format.hpp.
#pragma once

#include "error.hpp"
#include "tree_store/page_store/base.hpp"
#include "tree_store/page_store/header_format.hpp"
#include "tree_store/page_store/layout.hpp"

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <utility>

namespace tlvd {

static_assert(header_format::HEADER_SIZE == DB_HEADER_SIZE);
static_assert(header_format::ROOT_RECORD_SIZE == TreeRoot::SERIALIZED_SIZE);

struct CommitSlot {
    uint8_t version = FILE_FORMAT_VERSION2;
    std::optional<TreeRoot> user_root;
    std::optional<TreeRoot> system_root;
    std::optional<TreeRoot> freed_root;
    TransactionId transaction_id = 0;

    std::array<uint8_t, header_format::SLOT_SIZE> to_bytes() const;
    // (slot, corrupted) or the error for a version this store cannot read.
    static std::expected<std::pair<CommitSlot, bool>, KvDatabaseError> from_bytes(std::span<const uint8_t> bytes);
    bool operator==(const CommitSlot&) const = default;
};

struct RepairInfo {
    bool invalid_magic_number = false;
    bool primary_corrupted = false;
    bool secondary_corrupted = false;
};

class FileHeader {
public:
    FileHeader(FileLayout layout, PageNumber region_tracker, uint8_t version);

    std::array<uint8_t, DB_HEADER_SIZE> to_bytes(bool include_magic) const;
    static std::expected<std::pair<FileHeader, RepairInfo>, KvDatabaseError> from_bytes(std::span<const uint8_t> bytes);

    const CommitSlot& primary_slot() const { return slots_[primary_]; }
    const CommitSlot& secondary_slot() const { return slots_[1 - primary_]; }
    CommitSlot& primary_slot_mut() { return slots_[primary_]; }
    CommitSlot& secondary_slot_mut() { return slots_[1 - primary_]; }
    const CommitSlot& slot(size_t i) const { return slots_[i]; }
    uint8_t primary_index() const { return primary_; }
    void swap_primary_slot() { primary_ = static_cast<uint8_t>(1 - primary_); }

    // The layout fields come from the file: they are checked before layout() may be called.
    StorageResult<void> check_layout_fields() const;
    uint32_t page_size() const { return page_size_; }
    FileLayout layout() const;
    void set_layout(const FileLayout& layout);
    PageNumber region_tracker() const;
    void set_region_tracker(PageNumber page);

    StorageResult<void> pick_valid_slot(const RepairInfo& info);

    bool recovery_required = false;
    bool two_phase_commit = true;

private:
    FileHeader() = default;
    uint8_t primary_ = 0;
    uint32_t page_size_ = 0;
    uint32_t region_header_pages_ = 0;
    uint32_t region_max_data_pages_ = 0;
    uint32_t full_regions_ = 0;
    uint32_t trailing_region_data_pages_ = 0;
    PageNumber region_tracker_;
    std::array<CommitSlot, 2> slots_{};
};

}  // namespace tlvd
