/*
 * Judges whether the bytes of a page can be read as a leaf or a branch, and computes the checksum
 * over the part of it in use. check_page() looks at the header and, when thorough, at each entry's
 * end offset; page_checksum() picks the leaf or branch routine by the type byte. Damage found
 * there comes back as an error that names the page, while page_type() asserts, so it is for pages
 * whose type is already known to be good.
 */
#include "tree_store/btree_base.hpp"

#include <string>

#include "tree_store/page_store/xxh3.hpp"

namespace tlvd {

// ---------------------------------------------------------------------------------------------
// Page checks

namespace {

StorageResult<uint8_t> bad_page(PageNumber number, const std::string& what) {
    return corrupted("Page " + page_text(number) + " corrupted. " + what);
}

// Offsets from `start` on, read from slots at `slots` (or fixed steps), never decreasing and
// ending inside the page; returns the last end.
std::optional<size_t> check_ends(Bytes page, size_t n, size_t start, Width width, size_t slots) {
    // Starting from `start` also rejects a first entry that would end before the data begins. With
    // fixed width 8, start 100 and n = 3 the ends are 108, 116 and 124, and 124 is returned.
    size_t prev = start;
    for (size_t i = 0; i < n; ++i) {
        size_t end = 0;
        if (width) {
            end = start + size_t{*width} * (i + 1);
        } else {
            const size_t at = slots + END_OFFSET_SIZE * i;
            // The slot itself may lie outside a damaged page, so it is tested before it is read.
            if (at + END_OFFSET_SIZE > page.size()) return std::nullopt;
            end = read_u32(page, at);
        }
        if (end < prev || end > page.size()) return std::nullopt;
        prev = end;
    }
    return prev;
}

}  // namespace

StorageResult<uint8_t> check_page(Bytes page, PageNumber number, Width kw, Width vw, bool thorough) {
    // A nonzero kind settles the quick check at once; a thorough one goes on to the offsets
    // regardless.
    if (const uint8_t kind = sound_page_kind(page); kind != 0 && !thorough) return kind;
    // This comes before the type and count are read, which a shorter page might not hold.
    if (page.size() < BRANCH_HEADER_SIZE) return bad_page(number, "Page shorter than its header");
    const uint8_t kind = page[PAGE_TYPE_OFFSET];
    if (kind != LEAF && kind != BRANCH) return bad_page(number, "Unknown page type " + std::to_string(kind));
    const size_t n = read_u16(page, ENTRY_COUNT_OFFSET);
    if (n == 0) return bad_page(number, kind == LEAF ? "Number of pairs is zero" : "Number of keys is zero");
    // The quick check ends with the header, so entry offsets may still be bad. Callers must handle
    // a reader that returns no entry or child.
    if (!thorough) return kind;
    if (kind == LEAF) {
        // The keys' last end is where the values start, so the keys are checked first and their
        // result is the start for the values.
        auto keys_end = check_ends(page, n, leaf_keys_offset(n, kw, vw), kw, leaf_key_end_offset(0));
        if (!keys_end || !check_ends(page, n, *keys_end, vw, leaf_value_ends_offset(n, kw)))
            return bad_page(number, "Entry offsets outside the page");
        return kind;
    }
    const size_t keys_start = branch_keys_offset(n, kw);
    if (keys_start > page.size() || !check_ends(page, n, keys_start, kw, branch_key_end_offset(n, 0)))
        return bad_page(number, "Key offsets outside the page");
    return kind;
}

std::optional<uint64_t> layout_shape(Width kw, Width vw) {
    // A variable side is 0, a fixed one its width plus one; the two largest widths would meet the
    // buffer's own markers.
    constexpr uint32_t LARGEST = UINT32_MAX - 2;
    if ((kw && *kw > LARGEST) || (vw && *vw > LARGEST)) return std::nullopt;
    // Adding one keeps a fixed width of 0 apart from a variable side. Key width 8 with variable
    // values gives 9 in the high half and 0 in the low half; variable keys with value width 16
    // give 0 and 17.
    const uint64_t k = kw ? uint64_t{*kw} + 1 : 0, v = vw ? uint64_t{*vw} + 1 : 0;
    return k << 32 | v;
}

// ---------------------------------------------------------------------------------------------
// Sizes and checksums

Checksum hash_bytes(Bytes b) { return xxh3_checksum(b); }

// Region 2, index 17 and order 3 read as "r2.17/3".
std::string page_text(PageNumber p) {
    return "r" + std::to_string(p.region) + "." + std::to_string(p.page_index) + "/" + std::to_string(p.order);
}

// For a page whose header passed but whose entry or child could not be read, and for one without
// bytes.
StorageError unreadable_page(PageNumber p) {
    return StorageError::corrupted("Page " + page_text(p) + " corrupted. Unreadable entry or child");
}

uint8_t page_type(Bytes page) {
    TLVD_ASSERT(!page.empty(), "page without bytes");
    const uint8_t t = page[PAGE_TYPE_OFFSET];
    TLVD_ASSERT(t == LEAF || t == BRANCH, "page of unknown type in a tree");
    return t;
}

StorageResult<Checksum> leaf_checksum(Bytes page, PageNumber number, Width kw, Width vw) {
    const std::string name = page_text(number);
    if (page.size() < ENTRY_COUNT_END) return corrupted("Leaf page " + name + " corrupted. Number of pairs is zero");
    const size_t n = read_u16(page, ENTRY_COUNT_OFFSET);
    if (n == 0) return corrupted("Leaf page " + name + " corrupted. Number of pairs is zero");
    LeafReader reader(page, kw, vw);
    // The last value's end is the end of the used bytes, so this one offset fixes the range to
    // hash. Earlier offsets are not checked here.
    auto end = reader.value_end(n - 1);
    if (!end)
        return corrupted("Leaf page " + name + " corrupted. Couldn't find offset for pair " + std::to_string(n - 1));
    if (*end > page.size())
        return corrupted("Leaf page " + name + " corrupted. Last offset " + std::to_string(*end) +
                         " beyond end of data " + std::to_string(page.size()));
    // The hash runs from the first header byte to the last value, so unused header bytes count and
    // the bytes after the entries do not.
    return hash_bytes(page.first(*end));
}

StorageResult<Checksum> branch_checksum(Bytes page, PageNumber number, Width kw) {
    const std::string name = page_text(number);
    if (page.size() < ENTRY_COUNT_END) return corrupted("Branch page " + name + " corrupted. Number of keys is zero");
    const size_t n = read_u16(page, ENTRY_COUNT_OFFSET);
    if (n == 0) return corrupted("Branch page " + name + " corrupted. Number of keys is zero");
    size_t end = 0;
    if (kw) {
        // Fixed-width keys have no end offsets to read, so the end follows from the count alone.
        end = branch_size(n, size_t{*kw} * n, kw);
    } else {
        const size_t at = branch_key_end_offset(n, n - 1);
        if (at + END_OFFSET_SIZE > page.size())
            return corrupted("Branch page " + name + " corrupted. Can't find offset for key " + std::to_string(n - 1));
        end = read_u32(page, at);
    }
    // A damaged count or offset can point past the buffer, and first() needs an end within it.
    if (end > page.size())
        return corrupted("Branch page " + name + " corrupted. Last offset " + std::to_string(end) +
                         " beyond end of data " + std::to_string(page.size()));
    return hash_bytes(page.first(end));
}

StorageResult<Checksum> page_checksum(Bytes page, PageNumber number, Width kw, Width vw) {
    // Without bytes there is no type to choose by, so this precedes the reads of page[0].
    if (page.empty()) return std::unexpected(unreadable_page(number));
    if (page[0] == LEAF) return leaf_checksum(page, number, kw, vw);
    if (page[0] == BRANCH) return branch_checksum(page, number, kw);
    return corrupted("Page " + page_text(number) + " has an unknown type " + std::to_string(page[0]));
}

}  // namespace tlvd
