// File layout: the header page, then regions of header pages followed by data pages, the last
// region possibly shorter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tlvd {

struct RegionLayout {
    uint32_t num_pages = 0;  // data pages, at least 1
    uint32_t header_pages = 0;
    uint32_t page_size = 0;

    uint64_t len() const { return (uint64_t{header_pages} + num_pages) * page_size; }
    uint64_t usable_bytes() const { return uint64_t{num_pages} * page_size; }
    uint64_t data_section_start() const { return uint64_t{header_pages} * page_size; }
    std::string debug_text() const;
    bool operator==(const RegionLayout&) const = default;
};

class FileLayout {
public:
    FileLayout(uint32_t num_full_regions, RegionLayout full, std::optional<RegionLayout> trailing);

    static FileLayout calculate(uint64_t desired_usable_bytes, uint32_t page_capacity, uint32_t page_size);
    // The layout a file of this length has; the caller checks that its len() equals file_len.
    static FileLayout recalculate(uint64_t file_len, uint32_t region_header_pages, uint32_t region_max_data_pages,
                                  uint32_t page_size);

    void reduce_last_region(uint32_t pages);

    uint32_t num_full_regions() const { return num_full_regions_; }
    const RegionLayout& full_region_layout() const { return full_; }
    const std::optional<RegionLayout>& trailing_region() const { return trailing_; }
    uint32_t num_regions() const { return num_full_regions_ + (trailing_ ? 1 : 0); }
    RegionLayout region_layout(uint32_t r) const;
    uint64_t region_base_address(uint32_t r) const;
    uint64_t len() const;
    uint64_t usable_bytes() const;
    uint32_t page_size() const { return full_.page_size; }
    uint32_t header_pages() const { return full_.header_pages; }
    uint32_t region_capacity() const { return full_.num_pages; }
    bool operator==(const FileLayout&) const = default;

private:
    uint32_t num_full_regions_;
    RegionLayout full_;
    std::optional<RegionLayout> trailing_;
};

}  // namespace tlvd
