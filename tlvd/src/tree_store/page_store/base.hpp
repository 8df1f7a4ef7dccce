// Shared interface: page numbers, root records, checksums and the page objects handed out by the
// page store (a shared read-only page, and a writable page of the running write transaction).
#pragma once

#include "error.hpp"
#include "tree_store/cached_file.hpp"
#include "tree_store/page_store/xxh3.hpp"

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace tlvd {

using TransactionId = uint64_t;
using SavepointId = uint64_t;

inline constexpr uint32_t DB_HEADER_SIZE = 320;
inline constexpr uint8_t FILE_FORMAT_VERSION2 = 2;
inline constexpr uint8_t FILE_FORMAT_VERSION3 = 3;
inline constexpr uint8_t MAX_PAGE_ORDER = 20;  // orders 0..=20
inline constexpr uint32_t MAX_PAGE_INDEX = 0xFFFFF;

// Where a page read may be answered from: `Latest` sees pages the running write transaction
// buffered; `Committed` skips the write buffer (the page is known to be committed).
enum class ReadSource : uint8_t { Latest, Committed };

// Address of a page: a buddy block of 2^order base pages inside one region.
struct PageNumber {
    uint32_t region = 0;
    uint32_t page_index = 0;
    uint8_t order = 0;

    constexpr PageNumber() = default;
    constexpr PageNumber(uint32_t r, uint32_t i, uint8_t o) : region(r), page_index(i), order(o) {}

    // Stored form: index in bits 0-19, region in bits 20-39, order in bits 59-63.
    constexpr uint64_t to_u64() const {
        return (uint64_t{region} & MAX_PAGE_INDEX) << 20 | (uint64_t{page_index} & MAX_PAGE_INDEX) |
            uint64_t{order} << 59;
    }
    static constexpr PageNumber from_u64(uint64_t v) {
        const auto order = static_cast<uint8_t>(v >> 59);
        const auto region = static_cast<uint32_t>((v >> 20) & MAX_PAGE_INDEX);
        // Orders above 20 only come from damaged bytes; the shift then masks the index to 0.
        const uint32_t mask = order > MAX_PAGE_ORDER ? 0 : (MAX_PAGE_INDEX >> order);
        return {region, static_cast<uint32_t>(v) & mask, order};
    }

    // (start, length) of the page in the file.
    constexpr std::pair<uint64_t, uint64_t> byte_range(uint32_t page_size, uint64_t region_bytes,
                                                       uint64_t region_header_bytes) const {
        const uint64_t len = uint64_t{page_size} << order;
        const uint64_t start =
            uint64_t{page_size} + uint64_t{region} * region_bytes + region_header_bytes + uint64_t{page_index} * len;
        return {start, len};
    }

    // Base pages [first, last] of the region this page covers.
    constexpr uint64_t first_base_page() const { return uint64_t{page_index} << order; }

    std::string to_string() const;
    constexpr auto operator<=>(const PageNumber&) const = default;
};

// A 128-bit checksum, low half first in its stored form.
struct Checksum {
    uint64_t lo = 0;
    uint64_t hi = 0;
    constexpr auto operator<=>(const Checksum&) const = default;
};

// Stands for a page the running write transaction rewrote until its commit computes the checksum.
inline constexpr Checksum PLACEHOLDER_CHECKSUM{999, 0};

// Root record of a tree: 32 bytes wherever stored (page number, checksum, entry count).
struct TreeRoot {
    PageNumber root;
    Checksum checksum;
    uint64_t length = 0;

    static constexpr size_t SERIALIZED_SIZE = 32;
    void to_bytes(std::span<uint8_t, SERIALIZED_SIZE> out) const;
    static TreeRoot from_bytes(std::span<const uint8_t, SERIALIZED_SIZE> in);
    bool operator==(const TreeRoot&) const = default;
};

// What a page read from the file must match: the checksum its parent holds for it, recomputed
// from the page's bytes by the tree's own rule (the tree knows which bytes count). A page the
// running write transaction rewrote has no checksum yet and is not checked.
struct PageCheck {
    using ChecksumOf = StorageResult<Checksum> (*)(std::span<const uint8_t> page, PageNumber number,
                                                   std::optional<uint32_t> key_width,
                                                   std::optional<uint32_t> value_width);
    Checksum expected;
    ChecksumOf checksum_of = nullptr;
    std::optional<uint32_t> key_width;
    std::optional<uint32_t> value_width;
    // When not empty, the 16 stored bytes `expected` is read from, and only if the page has to be
    // loaded: a walk that finds its pages cached does not touch the parents' checksum slots.
    std::span<const uint8_t> stored_expected;

    Checksum expected_checksum() const;
};

// A committed or latest page as read through the page store: immutable and reference counted, so
// it stays readable while any holder keeps it, also after the cache has let it go.
class PageImpl {
public:
    PageImpl(SharedPageBuffer mem, PageNumber number) : mem_(std::move(mem)), number_(number) {}
    std::span<const uint8_t> memory() const { return {mem_->data(), mem_->size()}; }
    PageNumber get_page_number() const { return number_; }
    const SharedPageBuffer& buffer() const { return mem_; }
    SharedPageBuffer take_buffer() && { return std::move(mem_); }

private:
    SharedPageBuffer mem_;
    PageNumber number_;
};

// A page of the running write transaction, lent out of the write buffer for changing in place.
// Dropping it returns the buffer to the write buffer.
class PageMut {
public:
    PageMut(WritablePage page, PageNumber number) : page_(std::move(page)), number_(number) {}
    std::span<const uint8_t> memory() const { return page_.bytes(); }
    std::span<uint8_t> memory_mut() { return page_.bytes_mut(); }
    PageNumber get_page_number() const { return number_; }

private:
    WritablePage page_;
    PageNumber number_;
};

// Little-endian helpers for the store's byte records.
inline uint16_t read_u16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
inline uint32_t read_u32(std::span<const uint8_t> b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
inline uint64_t read_u64(std::span<const uint8_t> b, size_t at) {
    return uint64_t{read_u32(b, at)} | uint64_t{read_u32(b, at + 4)} << 32;
}
inline void write_u16(std::span<uint8_t> b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void write_u32(std::span<uint8_t> b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void write_u64(std::span<uint8_t> b, size_t at, uint64_t v) {
    for (size_t i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void write_checksum(std::span<uint8_t> b, size_t at, Checksum c) {
    write_u64(b, at, c.lo);
    write_u64(b, at + 8, c.hi);
}
inline Checksum read_checksum(std::span<const uint8_t> b, size_t at) { return {read_u64(b, at), read_u64(b, at + 8)}; }

inline Checksum PageCheck::expected_checksum() const {
    return stored_expected.empty() ? expected : read_checksum(stored_expected, 0);
}

}  // namespace tlvd

template <>
struct std::hash<tlvd::PageNumber> {
    size_t operator()(const tlvd::PageNumber& p) const noexcept {
        return std::hash<uint64_t>{}(uint64_t{p.region} << 32 ^ uint64_t{p.page_index} << 5 ^ p.order);
    }
};
