/*
 * Does the arithmetic that turns a file length, or a wanted amount of data space, into regions and
 * those into byte addresses. A layout is a number of equal full regions plus an optional shorter
 * one at the end, and never has zero regions. calculate() starts from the data bytes wanted and
 * recalculate() from a file length, while reduce_last_region() cuts pages off the end. The
 * constructor checks the shape, so the address methods can rely on it.
 */
#include "tree_store/page_store/layout.hpp"

#include "error.hpp"
#include "tree_store/page_store/region.hpp"

#include <limits>

namespace tlvd {

namespace {

// Counts are computed in 64 bits and stored in 32; the assertion stops a value that would lose its
// high bits.
uint32_t checked_u32(uint64_t v, const char* what) {
    TLVD_ASSERT(v <= std::numeric_limits<uint32_t>::max(), what);
    return static_cast<uint32_t>(v);
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

std::string RegionLayout::debug_text() const {
    return "RegionLayout { num_pages: " + std::to_string(num_pages) +
        ", header_pages: " + std::to_string(header_pages) + ", page_size: " + std::to_string(page_size) + " }";
}

FileLayout::FileLayout(uint32_t num_full_regions, RegionLayout full, std::optional<RegionLayout> trailing)
    : num_full_regions_(num_full_regions), full_(full), trailing_(trailing) {
    TLVD_ASSERT(num_regions() >= 1, "a layout has at least one region");
    TLVD_ASSERT(!trailing_ ||
                    (trailing_->header_pages == full_.header_pages && trailing_->page_size == full_.page_size &&
                     trailing_->num_pages >= 1),
                "trailing region differs from the full region layout");
}

// Splits the wanted bytes into whole regions and a remainder rounded up to a page. With regions of
// 100 data pages, a request for 250 pages' worth gives two full regions and a trailing one of 50.
// A request for zero bytes still gets one page.
FileLayout FileLayout::calculate(uint64_t desired_usable_bytes, uint32_t page_capacity, uint32_t page_size) {
    const uint32_t h = region_header_pages(page_size, page_capacity);
    const RegionLayout full{page_capacity, h, page_size};
    const uint64_t u = full.usable_bytes();
    if (desired_usable_bytes <= u) {
        const uint32_t pages = checked_u32(ceil_div(desired_usable_bytes, page_size), "trailing page count");
        return FileLayout(0, full, RegionLayout{pages == 0 ? 1 : pages, h, page_size});
    }
    const uint64_t n = desired_usable_bytes / u;
    const uint64_t rest = desired_usable_bytes - n * u;
    const uint32_t regions = checked_u32(n, "full region count");
    if (rest == 0) return FileLayout(regions, full, std::nullopt);
    const uint32_t pages = checked_u32(ceil_div(rest, page_size), "trailing page count");
    return FileLayout(regions, full, RegionLayout{pages, h, page_size});
}

// Takes off the leading header page, then counts full regions and what is left. With one header
// page and 100 data pages per region, a file of 153 pages gives one full region and a trailing one
// of 50. A remainder without room for the region header and one data page is dropped, so len() can
// come out below file_len.
FileLayout FileLayout::recalculate(uint64_t file_len, uint32_t region_header_pages, uint32_t region_max_data_pages,
                                   uint32_t page_size) {
    uint64_t rest = file_len > page_size ? file_len - page_size : 0;
    const uint64_t full_size = (uint64_t{region_header_pages} + region_max_data_pages) * page_size;
    const RegionLayout full{region_max_data_pages, region_header_pages, page_size};
    const uint32_t regions = checked_u32(rest / full_size, "full region count");
    rest %= full_size;
    std::optional<RegionLayout> trailing;
    if (rest >= (uint64_t{region_header_pages} + 1) * page_size) {
        const uint64_t data = rest - uint64_t{region_header_pages} * page_size;
        trailing = RegionLayout{checked_u32(data / page_size, "trailing page count"), region_header_pages, page_size};
    }
    if (regions == 0 && !trailing) {
        // Too short for any region: give the smallest layout so the caller sees the length mismatch.
        trailing = RegionLayout{1, region_header_pages, page_size};
    }
    return FileLayout(regions, full, trailing);
}

void FileLayout::reduce_last_region(uint32_t pages) {
    if (trailing_) {
        TLVD_ASSERT(pages <= trailing_->num_pages, "reduction larger than the trailing region");
        trailing_->num_pages -= pages;
        if (trailing_->num_pages == 0) trailing_.reset();
    } else {
        TLVD_ASSERT(num_full_regions_ > 0, "reduction of an empty layout");
        // Without a trailing region the last full one is broken up: it leaves the count, and what
        // survives of it becomes the trailing region.
        num_full_regions_ -= 1;
        if (full_.num_pages > pages)
            trailing_ = RegionLayout{full_.num_pages - pages, full_.header_pages, full_.page_size};
    }
    TLVD_ASSERT(num_regions() >= 1, "reduction removed the last region");
}

RegionLayout FileLayout::region_layout(uint32_t r) const {
    TLVD_ASSERT(r < num_regions(), "region index beyond the layout");
    if (r == num_full_regions_) return *trailing_;
    return full_;
}

uint64_t FileLayout::region_base_address(uint32_t r) const {
    TLVD_ASSERT(r < num_regions(), "region index beyond the layout");
    // Every region before r is a full one, so one multiplication finds the start.
    return uint64_t{full_.page_size} + uint64_t{r} * full_.len();
}

uint64_t FileLayout::len() const {
    const uint32_t last = num_regions() - 1;
    return region_base_address(last) + region_layout(last).len();
}

uint64_t FileLayout::usable_bytes() const {
    return uint64_t{num_full_regions_} * full_.usable_bytes() + (trailing_ ? trailing_->usable_bytes() : 0);
}

}  // namespace tlvd
