/*
 * Reads, checks, hashes, builds and edits the bytes of tree pages. A leaf is laid out as header,
 * key ends, value ends, keys, values; a branch as header, child checksums, child page numbers, key
 * ends, keys. Ends are offsets from the start of the page and are stored for variable widths
 * alone. The builders gather entries, pick a split point if needed, allocate under the tracker's
 * lock and fill the page through a writer, while the editors change a writable page in place.
 * Checksums stop at the last used byte, so they must be taken after the edits.
 */
#include "tree_store/btree_base.hpp"

#include <common/try.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "tree_store/page_store/xxh3.hpp"

namespace tlvd {

namespace {

// A slice of the page, or empty when the offsets are not a valid range inside it.
Bytes slice(Bytes page, size_t start, size_t end) {
    // Checking start against end first keeps the subtraction below from wrapping. The empty result
    // looks the same as an entry of length zero, so callers that must tell them apart check the
    // offsets themselves.
    if (start > end || end > page.size()) return {};
    return page.subspan(start, end - start);
}

void move_bytes(MutBytes page, size_t from, size_t to, size_t len) {
    // Source and target usually overlap when a region shifts by a few bytes, hence memmove and not
    // memcpy.
    if (len != 0 && from != to) std::memmove(page.data() + to, page.data() + from, len);
}

void copy_in(MutBytes page, size_t at, Bytes src) {
    // An empty span may have a null data pointer, which memcpy must not be given even for a length
    // of zero.
    if (!src.empty()) std::memcpy(page.data() + at, src.data(), src.size());
}

// A new page's buffer is not zeroed (a reused one may even hold an old page); the unused header bytes
// are hashed and the bytes after the entries are stored, so they are zeroed to keep a new page a
// function of its entries alone. The writers fill every other byte below `used`.
void zero_unwritten(PageMut& page, size_t header_size, size_t used) {
    auto b = page.memory_mut();
    TLVD_ASSERT(used >= header_size && used <= b.size(), "page entries outside the page");
    b[UNUSED_HEADER_BYTE_OFFSET] = 0;
    std::memset(b.data() + ENTRY_COUNT_END, 0, header_size - ENTRY_COUNT_END);
    std::memset(b.data() + used, 0, b.size() - used);
}

// Adds `delta` to the `count` end offsets stored one after another from `at` on.
void shift_ends(MutBytes page, size_t at, size_t count, size_t delta) {
    TLVD_ASSERT(at + END_OFFSET_SIZE * count <= page.size(), "end offsets outside the page");
    uint8_t* p = page.data() + at;
    for (size_t j = 0; j < count; ++j, p += END_OFFSET_SIZE) {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        // Offsets are little-endian on the page, so a big-endian host swaps before and after the
        // addition. The memcpy calls allow for offsets that are not aligned.
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        v += static_cast<uint32_t>(delta);
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        std::memcpy(p, &v, sizeof v);
    }
}

// The probes of a search depend on each other, so their cache misses would come one after the
// other; asking for the searched bytes up front lets the memory system fetch the lines together.
void prefetch(Bytes page, size_t start, size_t end) {
    constexpr size_t LINE = 64, MOST = 64 * LINE;
    // At most 64 lines of 64 bytes, 4096 bytes from the start, are asked for, however long the
    // range is.
    end = std::min({end, page.size(), start + MOST});
    for (size_t at = start; at < end; at += LINE) __builtin_prefetch(page.data() + at);
    // When the start is not on a line boundary, the steps can miss the last line. From 60 to 130
    // they touch 60 and 124, while byte 129 lies in the line that begins at 128.
    if (start < end) __builtin_prefetch(page.data() + end - 1);
}

// cmp_at orders the query against the entry at an index, negative when the query comes first. The
// result is the index and true on a match, otherwise the insertion point and false. For keys 10,
// 20, 30 and query 25, the probes are 1 and then 2, and the answer is 2, false.
template <class Search>
std::pair<size_t, bool> binary_search(size_t n, Search cmp_at) {
    size_t lo = 0, hi = n;
    while (lo < hi) {
        // The average rounded down, without a sum that could overflow: for 2 and 5 it is 0 + (7 >>
        // 1) = 3.
        const size_t mid = (lo & hi) + ((lo ^ hi) >> 1);
        const auto c = cmp_at(mid);
        if (c < 0) {
            hi = mid;
        } else if (c > 0) {
            lo = mid + 1;
        } else {
            return {mid, true};
        }
    }
    return {lo, false};
}

// The keys of a page read straight from its key-end offsets once the array of them is known to lie
// inside the page: a search then costs a load or two per probe instead of a checked lookup of each
// end. A key whose offsets make no range inside the page is unreadable, as the checked lookups
// find it.
class KeySection {
public:
    // Nothing when the page cannot hold the end offsets of its n keys.
    static std::optional<KeySection> of(Bytes page, size_t n, size_t keys_start, Width kw, size_t ends_at) {
        // This covers the array of ends, not what the ends say; key() checks each key's range when
        // it is asked for. Fixed-width keys have no such array.
        if (!kw && ends_at + END_OFFSET_SIZE * n > page.size()) return std::nullopt;
        return KeySection(page, keys_start, kw, ends_at);
    }

    // False when the key is unreadable.
    bool key(size_t i, Bytes& out) const {
        size_t s = 0, e = 0;
        if (fixed_) {
            s = start_ + width_ * i;
            e = s + width_;
        } else {
            e = read_u32(page_, ends_ + END_OFFSET_SIZE * i);
            // A key starts where the one before it ends, and key 0 at the start of the section.
            // With a start of 40 and ends 43 and 48, key 1 is bytes 43 to 47.
            s = i == 0 ? start_ : read_u32(page_, ends_ + END_OFFSET_SIZE * (i - 1));
        }
        if (s > e || e > page_.size()) return false;
        out = page_.subspan(s, e - s);
        return true;
    }

private:
    KeySection(Bytes page, size_t keys_start, Width kw, size_t ends_at)
        : page_(page), start_(keys_start), fixed_(kw.has_value()), width_(kw.value_or(0)), ends_(ends_at) {}

    Bytes page_;
    size_t start_;
    bool fixed_;
    size_t width_;
    size_t ends_;  // of the end offsets, when not fixed
};

// Runs `search` with the key order: the store's byte order inline, any other through its pointer.
template <class Search>
auto with_order(KeyCompare cmp, Search&& search) {
    // The search is compiled once for each order, and both versions must return the same type
    // because the function has a single deduced return type.
    if (cmp == &str_key_compare) return search([](Bytes a, Bytes b) { return bytewise_compare(a, b); });
    return search(cmp);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// LeafReader

LeafReader::LeafReader(Bytes page, Width kw, Width vw) : page_(page), kw_(kw), vw_(vw) {
    TLVD_ASSERT(page.size() >= LEAF_HEADER_SIZE, "leaf page shorter than its header");
    // The count is taken as stored. Nothing here compares it with the page size; the lookups below
    // deal with offsets that cannot be read.
    n_ = read_u16(page, ENTRY_COUNT_OFFSET);
}

std::optional<size_t> LeafReader::key_end(size_t i) const {
    if (i >= n_) return std::nullopt;
    // PlainEnds notes in `readable` whether its reads worked, so the flag has to be looked at
    // after the call and before the offset is used.
    PlainEnds ends{*this};
    const size_t end = ends.key_end(i);
    return ends.readable ? std::optional<size_t>(end) : std::nullopt;
}

std::optional<size_t> LeafReader::key_start(size_t i) const {
    if (i >= n_) return std::nullopt;
    if (i == 0) return key_section_start();
    return key_end(i - 1);
}

std::optional<size_t> LeafReader::value_end(size_t i) const {
    if (i >= n_) return std::nullopt;
    PlainEnds ends{*this};
    // Fixed-width values are placed by counting from the end of the last key, so that end is
    // needed first. Stored value ends are already page offsets and need no base, hence the 0.
    const size_t end = ends.value_end(i, vw_ ? ends.key_end(n_ - 1) : 0);
    return ends.readable ? std::optional<size_t>(end) : std::nullopt;
}

std::optional<size_t> LeafReader::value_start(size_t i) const {
    if (i >= n_) return std::nullopt;
    // Values follow the keys without a gap, so the first value begins where the last key ends.
    // LeafPageWriter::finish() upholds this for new pages.
    if (i == 0) return key_end(n_ - 1);
    return value_end(i - 1);
}

Bytes LeafReader::key(size_t i) const {
    auto s = key_start(i);
    auto e = key_end(i);
    // An unreadable key comes back empty, and position() relies on the same rule in its faster
    // path.
    if (!s || !e) return {};
    return slice(page_, *s, *e);
}

std::optional<std::pair<Bytes, Bytes>> LeafReader::entry(size_t i) const {
    auto r = entry_ranges(i);
    if (!r) return std::nullopt;
    return std::pair{slice(page_, r->key_start, r->key_end), slice(page_, r->value_start, r->value_end)};
}

std::optional<std::pair<size_t, size_t>> LeafReader::value_range(size_t i) const {
    auto s = value_start(i), e = value_end(i);
    if (!s || !e) return std::nullopt;
    return std::pair{*s, *e};
}

EntryRanges LeafReader::last_entry() const {
    auto r = n_ == 0 ? std::nullopt : entry_ranges(n_ - 1);
    TLVD_ASSERT(r.has_value(), "leaf without a readable last entry");
    return *r;
}

// In an empty leaf n_ - 1 wraps to a huge index, key_end() refuses it and the result is 0. An
// unreadable end gives 0 as well.
size_t LeafReader::keys_end() const { return key_end(n_ - 1).value_or(0); }
size_t LeafReader::total_length() const { return value_end(n_ - 1).value_or(0); }

size_t LeafReader::keys_length(size_t start, size_t end) const {
    // The range is half open, and an end of 0 would make end - 1 wrap.
    if (end == 0) return 0;
    return key_end(end - 1).value_or(0) - key_start(start).value_or(0);
}

// Counts key and value bytes of entries start to end - 1 without their end offsets. Keys of 3 and
// 5 bytes with values of 10 and 20 give 30 + 8 = 38.
size_t LeafReader::pairs_length(size_t start, size_t end) const {
    if (end == 0) return 0;
    return value_end(end - 1).value_or(0) - value_start(start).value_or(0) + keys_length(start, end);
}

std::pair<size_t, bool> LeafReader::position(Bytes query, KeyCompare cmp) const {
    if (n_ > 1) prefetch(page_, 4, keys_end());
    const auto keys = KeySection::of(page_, n_, key_section_start(), kw_, leaf_key_end_offset(0));
    // When the array of key ends runs past the page, the search falls back to key(), which checks
    // each lookup by itself. Both paths treat unreadable keys alike, so they give the same
    // position.
    if (!keys) {
        return with_order(
            cmp, [&](auto order) { return binary_search(n_, [&](size_t mid) { return order(query, key(mid)); }); });
    }
    // An unreadable key compares as the empty key, as key() gives it.
    return with_order(cmp, [&](auto order) {
        return binary_search(n_, [&](size_t mid) {
            Bytes k;
            if (!keys->key(mid, k)) k = {};
            return order(query, k);
        });
    });
}

// Tells a missing key from a key whose value offsets cannot be used, so that damage is not
// reported as absence. The offsets of a found value count from the start of the page.
LeafReader::Lookup LeafReader::lookup(Bytes query, KeyCompare cmp) const {
    const auto [i, found] = position(query, cmp);
    if (!found) return {Lookup::Kind::Absent, 0, 0};
    // value_range(i) in one pass.
    PlainEnds ends{*this};
    const size_t keys_end = ends.key_end(n_ - 1);
    // The end of the keys doubles as the start of value 0; any later value starts at the end of
    // the one before it.
    const size_t start = i == 0 ? keys_end : ends.value_end(i - 1, keys_end);
    const size_t end = ends.value_end(i, keys_end);
    if (!ends.readable || start > page_.size() || end > page_.size()) return {Lookup::Kind::Unreadable, 0, 0};
    return {Lookup::Kind::Found, start, end};
}

// ---------------------------------------------------------------------------------------------
// BranchReader

BranchReader::BranchReader(Bytes page, Width kw) : page_(page), kw_(kw) {
    TLVD_ASSERT(page.size() >= BRANCH_HEADER_SIZE, "branch page shorter than its header");
    n_ = read_u16(page, ENTRY_COUNT_OFFSET);
}

std::optional<size_t> BranchReader::key_end(size_t i) const {
    if (i >= n_) return std::nullopt;
    // Fixed-width ends are computed from the index. With 8-byte keys, key 2 ends 24 bytes after
    // the start of the keys.
    if (kw_) return branch_keys_offset(n_, kw_) + size_t{*kw_} * (i + 1);
    const size_t at = branch_key_end_offset(n_, i);
    if (at + END_OFFSET_SIZE > page_.size()) return std::nullopt;
    return read_u32(page_, at);
}

// Unlike LeafReader::key, this keeps an unreadable key apart from an empty one: a separator
// wrongly taken as empty would send a search to the wrong child.
std::optional<Bytes> BranchReader::key(size_t i) const {
    auto e = key_end(i);
    if (!e) return std::nullopt;
    std::optional<size_t> s = i == 0 ? std::optional<size_t>(branch_keys_offset(n_, kw_)) : key_end(i - 1);
    if (!s || *s > *e || *e > page_.size()) return std::nullopt;
    return slice(page_, *s, *e);
}

Checksum BranchReader::child_checksum(size_t i) const { return read_checksum(child_checksum_bytes(i), 0); }

Bytes BranchReader::child_checksum_bytes(size_t i) const {
    // A branch of n keys has n + 1 children, so i may equal n_. The offset of slot i + 1 is where
    // slot i ends, which makes this the bounds check for the slot.
    TLVD_ASSERT(i <= n_ && branch_checksum_offset(i + 1) <= page_.size(), "child checksum index out of range");
    return page_.subspan(branch_checksum_offset(i), CHILD_CHECKSUM_SIZE);
}

size_t BranchReader::child_index_for_key(Bytes query, KeyCompare cmp) const {
    if (n_ > 1) {
        prefetch(page_, branch_key_end_offset(n_, 0), total_length());
        // The child's number is read the moment the search ends.
        prefetch(page_, branch_child_offset(n_, 0), branch_child_offset(n_, n_ + 1));
    }
    // The comparison has no way to report an error, so it notes one here. Answering "equal" stops
    // the search at once, and the index it yields is then dropped in favour of NO_CHILD.
    bool readable = true;
    const auto keys = KeySection::of(page_, n_, branch_keys_offset(n_, kw_), kw_, branch_key_end_offset(n_, 0));
    const auto key_at = [&](size_t i, Bytes& out) {
        if (keys) return keys->key(i, out);
        const std::optional<Bytes> k = key(i);
        if (k) out = *k;
        return k.has_value();
    };
    // A match on separator i leads to child i, so a separator is the largest key its left child
    // may hold. With separators 10 and 20, query 20 goes to child 1 and query 21 to child 2, the
    // last.
    const size_t idx = with_order(cmp, [&](auto order) {
        return binary_search(n_,
                             [&](size_t mid) {
                                 Bytes k;
                                 if (!key_at(mid, k)) {
                                     readable = false;
                                     return std::strong_ordering::equal;
                                 }
                                 return order(query, k);
                             })
            .first;
    });
    return readable ? idx : NO_CHILD;
}

std::optional<std::pair<size_t, PageNumber>> BranchReader::try_child_for_key(Bytes query, KeyCompare cmp) const {
    const size_t idx = child_index_for_key(query, cmp);
    auto child = idx == NO_CHILD ? std::nullopt : child_page(idx);
    if (!child) return std::nullopt;
    return std::pair{idx, *child};
}

std::pair<size_t, PageNumber> BranchReader::child_for_key(Bytes query, KeyCompare cmp) const {
    auto r = try_child_for_key(query, cmp);
    TLVD_ASSERT(r.has_value(), "unreadable branch separator or child");
    return *r;
}

// Keys are the last region of a branch, so the end of the last key is the used size of the page.
size_t BranchReader::total_length() const { return n_ == 0 ? 0 : key_end(n_ - 1).value_or(0); }

// ---------------------------------------------------------------------------------------------
// Page checks

namespace {

StorageResult<uint8_t> bad_page(PageNumber number, const std::string& what) {
    return corrupted("Page " + page_text(number) + " corrupted. " + what);
}

// Offsets from `start` on, read from slots at `slots` (or fixed steps), never decreasing and
// ending inside the page; returns the last end.
std::optional<size_t> check_ends(Bytes page, size_t n, size_t start, Width width, size_t slots) {
    // Equal neighbours pass, since an entry may be empty. From a start of 40 on a 60-byte page,
    // ends 43, 43, 50 are accepted and give 50, while 43, 41 are refused.
    size_t prev = start;
    for (size_t i = 0; i < n; ++i) {
        size_t end = 0;
        if (width) {
            end = start + size_t{*width} * (i + 1);
        } else {
            const size_t at = slots + END_OFFSET_SIZE * i;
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
    // A page the quick test accepts is returned at once. One it rejects goes through the steps
    // below, which find the message that fits.
    if (const uint8_t kind = sound_page_kind(page); kind != 0 && !thorough) return kind;
    if (page.size() < BRANCH_HEADER_SIZE) return bad_page(number, "Page shorter than its header");
    const uint8_t kind = page[PAGE_TYPE_OFFSET];
    if (kind != LEAF && kind != BRANCH) return bad_page(number, "Unknown page type " + std::to_string(kind));
    const size_t n = read_u16(page, ENTRY_COUNT_OFFSET);
    if (n == 0) return bad_page(number, kind == LEAF ? "Number of pairs is zero" : "Number of keys is zero");
    // Without `thorough`, the page type and a nonzero count are enough; the offsets stay unchecked
    // and readers must still cope with bad ones.
    if (!thorough) return kind;
    if (kind == LEAF) {
        // The end of the last key is also the start of the values, so the result of the first
        // check is the starting point of the second.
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
    // Adding one keeps a fixed width of 0 apart from a variable side. Keys of width 8 with
    // variable values give 9 << 32; with values of width 16, the low half becomes 17.
    const uint64_t k = kw ? uint64_t{*kw} + 1 : 0, v = vw ? uint64_t{*vw} + 1 : 0;
    return k << 32 | v;
}

// ---------------------------------------------------------------------------------------------
// Sizes and checksums

Checksum hash_bytes(Bytes b) { return xxh3_checksum(b); }

std::string page_text(PageNumber p) {
    // Region 0, index 5, order 1 reads as "r0.5/1".
    return "r" + std::to_string(p.region) + "." + std::to_string(p.page_index) + "/" + std::to_string(p.order);
}

StorageError unreadable_page(PageNumber p) {
    return StorageError::corrupted("Page " + page_text(p) + " corrupted. Unreadable entry or child");
}

uint8_t page_type(Bytes page) {
    TLVD_ASSERT(!page.empty(), "page without bytes");
    const uint8_t t = page[PAGE_TYPE_OFFSET];
    // A wrong type fails an assertion here, so pages that may be damaged should go through
    // check_page() or page_checksum(), which return an error instead.
    TLVD_ASSERT(t == LEAF || t == BRANCH, "page of unknown type in a tree");
    return t;
}

StorageResult<Checksum> leaf_checksum(Bytes page, PageNumber number, Width kw, Width vw) {
    const std::string name = page_text(number);
    // The size is checked before the count is read, since the count itself lies in these first
    // bytes.
    if (page.size() < ENTRY_COUNT_END) return corrupted("Leaf page " + name + " corrupted. Number of pairs is zero");
    const size_t n = read_u16(page, ENTRY_COUNT_OFFSET);
    if (n == 0) return corrupted("Leaf page " + name + " corrupted. Number of pairs is zero");
    LeafReader reader(page, kw, vw);
    auto end = reader.value_end(n - 1);
    if (!end)
        return corrupted("Leaf page " + name + " corrupted. Couldn't find offset for pair " + std::to_string(n - 1));
    if (*end > page.size())
        return corrupted("Leaf page " + name + " corrupted. Last offset " + std::to_string(*end) +
                         " beyond end of data " + std::to_string(page.size()));
    // The hash runs from the first byte of the page to the end of the last value. Leftover bytes
    // beyond that, such as those a removal leaves behind, do not affect it.
    return hash_bytes(page.first(*end));
}

StorageResult<Checksum> branch_checksum(Bytes page, PageNumber number, Width kw) {
    const std::string name = page_text(number);
    if (page.size() < ENTRY_COUNT_END) return corrupted("Branch page " + name + " corrupted. Number of keys is zero");
    const size_t n = read_u16(page, ENTRY_COUNT_OFFSET);
    if (n == 0) return corrupted("Branch page " + name + " corrupted. Number of keys is zero");
    size_t end = 0;
    if (kw) {
        // Fixed-width keys have no stored end, so the used size follows from the count alone:
        // three 8-byte keys make 24 key bytes plus the header and slots.
        end = branch_size(n, size_t{*kw} * n, kw);
    } else {
        const size_t at = branch_key_end_offset(n, n - 1);
        if (at + END_OFFSET_SIZE > page.size())
            return corrupted("Branch page " + name + " corrupted. Can't find offset for key " + std::to_string(n - 1));
        end = read_u32(page, at);
    }
    if (end > page.size())
        return corrupted("Branch page " + name + " corrupted. Last offset " + std::to_string(end) +
                         " beyond end of data " + std::to_string(page.size()));
    // The hashed range includes the children's checksums, which ties a branch's checksum to the
    // whole subtree below it.
    return hash_bytes(page.first(end));
}

// For callers that do not know the kind of page beforehand: the first byte picks the hash, and an
// unknown type is reported as corruption.
StorageResult<Checksum> page_checksum(Bytes page, PageNumber number, Width kw, Width vw) {
    if (page.empty()) return std::unexpected(unreadable_page(number));
    if (page[0] == LEAF) return leaf_checksum(page, number, kw, vw);
    if (page[0] == BRANCH) return branch_checksum(page, number, kw);
    return corrupted("Page " + page_text(number) + " has an unknown type " + std::to_string(page[0]));
}

// ---------------------------------------------------------------------------------------------
// Writers

LeafPageWriter::LeafPageWriter(MutBytes page, Width kw, Width vw, size_t num_pairs, size_t provisioned_key_bytes)
    : page_(page), kw_(kw), vw_(vw), n_(num_pairs), provisioned_(provisioned_key_bytes) {
    TLVD_ASSERT(n_ >= 1 && n_ <= MAX_ENTRIES, "leaf entry count out of range");
    page_[PAGE_TYPE_OFFSET] = LEAF;
    write_u16(page_, ENTRY_COUNT_OFFSET, static_cast<uint16_t>(n_));
    key_off_ = leaf_keys_offset(n_, kw_, vw_);
    // Keys and values are written side by side by two cursors, so the total key size must be known
    // at the start. If the keys begin at 100 and take 12 bytes, the values begin at 112.
    value_off_ = key_off_ + provisioned_;
    TLVD_ASSERT(value_off_ <= page_.size(), "leaf keys do not fit the page");
}

// Entries get their index from the order of the calls and are not sorted here, so they must come
// in key order for searches to work.
void LeafPageWriter::append(Bytes key, Bytes value) {
    TLVD_ASSERT(written_ < n_, "more leaf entries than announced");
    TLVD_ASSERT(!kw_ || key.size() == *kw_, "key of the wrong fixed width");
    TLVD_ASSERT(!vw_ || value.size() == *vw_, "value of the wrong fixed width");
    TLVD_ASSERT(key_off_ + key.size() <= leaf_keys_offset(n_, kw_, vw_) + provisioned_,
                "leaf keys exceed the provisioned bytes");
    TLVD_ASSERT(value_off_ + value.size() <= page_.size(), "leaf values do not fit the page");
    copy_in(page_, key_off_, key);
    key_off_ += key.size();
    // Written after the cursor has moved on, so the stored offset is the end of this key, which is
    // also the start of the next.
    if (!kw_) write_u32(page_, leaf_key_end_offset(written_), static_cast<uint32_t>(key_off_));
    copy_in(page_, value_off_, value);
    value_off_ += value.size();
    if (!vw_) write_u32(page_, leaf_value_end_offset(n_, kw_, written_), static_cast<uint32_t>(value_off_));
    ++written_;
}

void LeafPageWriter::finish() const {
    TLVD_ASSERT(written_ == n_, "fewer leaf entries than announced");
    // Readers take the end of the last key as the start of the first value. Had fewer key bytes
    // arrived than announced, the values would sit further on than readers expect.
    TLVD_ASSERT(key_off_ == leaf_keys_offset(n_, kw_, vw_) + provisioned_,
                "leaf keys differ from the provisioned bytes");
}

BranchPageWriter::BranchPageWriter(MutBytes page, Width kw, size_t num_keys) : page_(page), kw_(kw), n_(num_keys) {
    TLVD_ASSERT(n_ >= 1 && n_ <= MAX_ENTRIES, "branch key count out of range");
    page_[PAGE_TYPE_OFFSET] = BRANCH;
    write_u16(page_, ENTRY_COUNT_OFFSET, static_cast<uint16_t>(n_));
    key_off_ = branch_keys_offset(n_, kw_);
}

// The leftmost child has no key of its own, so it is written apart from the others; write_key()
// handles the remaining children.
void BranchPageWriter::write_first_child(PageNumber child, Checksum checksum) {
    write_checksum(page_, branch_checksum_offset(0), checksum);
    write_u64(page_, branch_child_offset(n_, 0), child.to_u64());
}

void BranchPageWriter::write_key(Bytes key, PageNumber child, Checksum checksum, size_t i) {
    // Keys are packed behind one moving cursor, so they have to arrive in index order. Key i
    // brings child i + 1, the one to its right.
    TLVD_ASSERT(i < n_ && i == written_, "branch keys written out of order");
    TLVD_ASSERT(!kw_ || key.size() == *kw_, "separator of the wrong fixed width");
    TLVD_ASSERT(key_off_ + key.size() <= page_.size(), "branch keys do not fit the page");
    write_checksum(page_, branch_checksum_offset(i + 1), checksum);
    write_u64(page_, branch_child_offset(n_, i + 1), child.to_u64());
    copy_in(page_, key_off_, key);
    key_off_ += key.size();
    if (!kw_) write_u32(page_, branch_key_end_offset(n_, i), static_cast<uint32_t>(key_off_));
    ++written_;
}

// Counts the keys alone; the caller has to make the write_first_child() call itself.
void BranchPageWriter::finish() const { TLVD_ASSERT(written_ == n_, "fewer branch keys than announced"); }

// ---------------------------------------------------------------------------------------------
// Editors

LeafEditor::LeafEditor(MutBytes page, Width kw, Width vw) : page_(page), kw_(kw), vw_(vw) {
    TLVD_ASSERT(page.size() >= LEAF_HEADER_SIZE && page[PAGE_TYPE_OFFSET] == LEAF,
                "leaf editor on a page that is not a leaf");
}

bool LeafEditor::fits_in_place(Bytes page, uint8_t page_order, size_t i, bool overwrite, Width kw, Width vw, Bytes key,
                               Bytes value) {
    LeafReader r(page, kw, vw);
    TLVD_ASSERT(r.num_pairs() > 0, "leaf without entries");
    const auto used = static_cast<int64_t>(r.total_length());
    const int64_t free = static_cast<int64_t>(page.size()) - used;
    const auto add = static_cast<int64_t>(key.size() + value.size());
    // The old pair's bytes count as free space. With 96 bytes free, replacing a pair of 50 bytes
    // by one of 120 needs 70 more and fits. The arithmetic is signed because a shorter pair gives
    // a negative need.
    if (overwrite) return add - static_cast<int64_t>(r.pairs_length(i, i + 1)) <= free;
    // On a leaf of higher order just an append, where i equals the count, is done in place; an
    // insert further down would have to shift the entries behind it.
    if (page_order > 0 && i < r.num_pairs()) return false;
    // A new pair also needs its end offsets, one for each side of variable width, while an
    // overwrite reuses the ones it has.
    return add + static_cast<int64_t>(leaf_pair_overhead(kw, vw)) <= free;
}

// Space is not checked here: callers ask fits_in_place() first. An overwrite replaces the value
// and leaves the key bytes as they are.
void LeafEditor::insert(size_t i, bool overwrite, Bytes key, Bytes value) {
    LeafReader r(page_, kw_, vw_);
    const size_t n = r.num_pairs();
    const bool kv = !kw_, vv = !vw_;
    if (overwrite) {
        TLVD_ASSERT(i < n, "overwrite index out of range");
        auto [vs, ve] = *r.value_range(i);
        const size_t total = r.total_length();
        const size_t old_len = ve - vs;
        // The values behind move first; copying a longer value before that would overwrite the
        // start of the next one.
        move_bytes(page_, ve, vs + value.size(), total - ve);
        copy_in(page_, vs, value);
        if (vv && value.size() != old_len) {
            for (size_t j = i; j < n; ++j) {
                const size_t at = leaf_value_end_offset(n, kw_, j);
                // From entry i on, each end moves by the change in length. For a shorter value the
                // difference wraps, and the cast to 32 bits brings it right again: an end of 100
                // with a value going from 10 to 7 bytes becomes 97.
                write_u32(page_, at, static_cast<uint32_t>(read_u32(page_, at) + value.size() - old_len));
            }
        }
        return;
    }
    TLVD_ASSERT(i <= n && n < MAX_ENTRIES, "insert index out of range");
    const size_t klen = key.size(), vlen = value.size();
    const size_t s = leaf_pair_overhead(kw_, vw_);
    const size_t s_key = end_offset_size(kw_);
    // Old region boundaries.
    const size_t ke_base = leaf_key_end_offset(0), ve_base = leaf_value_ends_offset(n, kw_);
    const size_t keys_base = leaf_keys_offset(n, kw_, vw_);
    // The positions are all read before the first move, because the reader looks at the same bytes
    // and would see half-moved offsets later. An append has no entry i, so it uses the ends of the
    // two sections.
    const size_t key_i = i < n ? *r.key_start(i) : (n == 0 ? keys_base : r.keys_end());
    const size_t keys_end = n == 0 ? keys_base : r.keys_end();
    const size_t val_i = i < n ? *r.value_start(i) : (n == 0 ? keys_end : r.total_length());
    const size_t total = n == 0 ? keys_end : r.total_length();
    // Back to front so that nothing is overwritten before it moves.
    move_bytes(page_, val_i, val_i + s + klen + vlen, total - val_i);
    // Each region moves by the size of all new pieces in front of it. With two variable sides (8
    // bytes of offsets), a 3-byte key and a 5-byte value, values from i on move by 16, keys from i
    // on and earlier values by 11, and earlier keys by 8.
    copy_in(page_, val_i + s + klen, value);
    move_bytes(page_, key_i, key_i + s + klen, val_i - key_i);
    copy_in(page_, key_i + s, key);
    const size_t ve_i = ve_base + end_offset_size(vw_) * i;
    // Takes the value ends from i on together with the keys before i, as both lie behind the new
    // key end and the new value end.
    move_bytes(page_, ve_i, ve_i + s, key_i - ve_i);
    const size_t ke_i = ke_base + s_key * i;
    // Key ends from i on and value ends before i make room for the one new key end.
    move_bytes(page_, ke_i, ke_i + s_key, ve_i - ke_i);
    write_u16(page_, ENTRY_COUNT_OFFSET, static_cast<uint16_t>(n + 1));
    if (kv) {
        // The bytes have moved but the stored ends still describe the old places. Keys before i
        // moved by the offsets alone, later ones by the new key as well.
        shift_ends(page_, leaf_key_end_offset(0), i, s);
        shift_ends(page_, leaf_key_end_offset(i + 1), n - i, s + klen);
        write_u32(page_, leaf_key_end_offset(i), static_cast<uint32_t>(key_i + s + klen));
    }
    if (vv) {
        // The value ends now have to be found with a count of n + 1, as the key ends in front of
        // them have grown. Values before i also lie behind the new key, so they shift by its
        // length too.
        shift_ends(page_, leaf_value_end_offset(n + 1, kw_, 0), i, s + klen);
        shift_ends(page_, leaf_value_end_offset(n + 1, kw_, i + 1), n - i, s + klen + vlen);
        write_u32(page_, leaf_value_end_offset(n + 1, kw_, i), static_cast<uint32_t>(val_i + s + klen + vlen));
    }
}

void LeafEditor::remove(size_t i) {
    LeafReader r(page_, kw_, vw_);
    const size_t n = r.num_pairs();
    // The last entry cannot be removed in place, since a leaf with a count of zero is rejected by
    // check_page() and leaf_checksum().
    TLVD_ASSERT(i < n && n > 1, "leaf removal out of range");
    const bool kv = !kw_, vv = !vw_;
    const size_t s = leaf_pair_overhead(kw_, vw_);
    const size_t s_key = end_offset_size(kw_), s_value = end_offset_size(vw_);
    // Read in full before the moves, which overwrite the offsets it comes from.
    const auto e = *r.entry_ranges(i);
    const size_t klen = e.key_end - e.key_start, vlen = e.value_end - e.value_start;
    const size_t total = r.total_length();
    const size_t ke_next = leaf_key_end_offset(0) + s_key * (i + 1);
    const size_t ve_base = leaf_value_ends_offset(n, kw_);
    const size_t ve_next = ve_base + s_value * (i + 1);
    // Front to back: each region moves down over the gap the removed pieces leave.
    move_bytes(page_, ke_next, ke_next - s_key, ve_base + s_value * i - ke_next);
    // Value ends behind i and the keys before i close the gap of both removed end offsets.
    move_bytes(page_, ve_next, ve_next - s, e.key_start - ve_next);
    // Keys behind i and values before i also close the gap of the removed key; the values behind
    // i, next, close that of the removed value too.
    move_bytes(page_, e.key_end, e.key_end - s - klen, e.value_start - e.key_end);
    move_bytes(page_, e.value_end, e.value_end - s - klen - vlen, total - e.value_end);
    write_u16(page_, ENTRY_COUNT_OFFSET, static_cast<uint16_t>(n - 1));
    if (kv) {
        for (size_t j = 0; j + 1 < n; ++j) {
            const size_t at = leaf_key_end_offset(j);
            // j is an index after the removal, so entries from i on are those that stood behind
            // the removed one. For 8 bytes of offsets and a 3-byte key, earlier key ends drop by 8
            // and later ones by 11.
            const size_t d = j < i ? s : s + klen;
            write_u32(page_, at, static_cast<uint32_t>(read_u32(page_, at) - d));
        }
    }
    if (vv) {
        for (size_t j = 0; j + 1 < n; ++j) {
            const size_t at = leaf_value_end_offset(n - 1, kw_, j);
            const size_t d = j < i ? s + klen : s + klen + vlen;
            write_u32(page_, at, static_cast<uint32_t>(read_u32(page_, at) - d));
        }
    }
}

BranchEditor::BranchEditor(MutBytes page) : page_(page) {
    TLVD_ASSERT(page.size() >= BRANCH_HEADER_SIZE && page[PAGE_TYPE_OFFSET] == BRANCH,
                "branch editor on a page that is not a branch");
}

void BranchEditor::write_child(size_t i, PageNumber child, Checksum checksum) {
    const size_t n = read_u16(page_, ENTRY_COUNT_OFFSET);
    TLVD_ASSERT(i <= n, "branch child index out of range");
    write_checksum(page_, branch_checksum_offset(i), checksum);
    // Page numbers and checksums have a fixed size, so a child can be replaced without moving
    // anything else in the page.
    write_u64(page_, branch_child_offset(n, i), child.to_u64());
}

// Writes into this page a copy of `old` in which child i has become two children with a separator
// between them. Children A, B, C with keys 10, 20 and B split at 15 give A, B1, B2, C with keys
// 10, 15, 20. `old` must view another buffer, since the header and slots are overwritten while it
// is still being copied from.
void BranchEditor::write_split_child(const BranchReader& old, Width kw, size_t i, std::pair<PageNumber, Checksum> left,
                                     Bytes separator, std::pair<PageNumber, Checksum> right) {
    const Bytes src = old.bytes();
    const size_t n = old.num_keys(), m = n + 1;
    TLVD_ASSERT(i <= n && m <= MAX_ENTRIES, "split child index out of range");
    TLVD_ASSERT(!kw || separator.size() == *kw, "separator of the wrong fixed width");
    const size_t keys_from = branch_keys_offset(n, kw), keys_to = branch_keys_offset(m, kw);
    // total_length() counts from the start of the page, so the header and slots are taken off to
    // leave the key bytes.
    const size_t key_bytes = old.total_length() - keys_from;
    size_t split_at = 0;  // bytes of the separators before key i
    if (i > 0) {
        const auto before = old.key(i - 1);
        TLVD_ASSERT(before.has_value(), "unreadable branch separator");
        // The end of key i - 1, measured from the start of the keys. For keys of 3, 4 and 5 bytes
        // and i = 2 this is 7.
        split_at = static_cast<size_t>(before->data() + before->size() - src.data()) - keys_from;
    }
    TLVD_ASSERT(branch_size(m, key_bytes + separator.size(), kw) <= page_.size(), "split branch outside its page");
    const auto copy = [&](size_t to, size_t from, size_t len) {
        if (len != 0) std::memcpy(page_.data() + to, src.data() + from, len);
    };
    page_[PAGE_TYPE_OFFSET] = BRANCH;
    page_[UNUSED_HEADER_BYTE_OFFSET] = 0;
    write_u16(page_, ENTRY_COUNT_OFFSET, static_cast<uint16_t>(m));
    std::memset(page_.data() + ENTRY_COUNT_END, 0, BRANCH_HEADER_SIZE - ENTRY_COUNT_END);
    // Children and their checksums: those before i, the two halves, those after i.
    copy(branch_checksum_offset(0), branch_checksum_offset(0), CHILD_CHECKSUM_SIZE * i);
    write_checksum(page_, branch_checksum_offset(i), left.second);
    write_checksum(page_, branch_checksum_offset(i + 1), right.second);
    // Children behind i shift by one slot, since two now stand where one did.
    copy(branch_checksum_offset(i + 2), branch_checksum_offset(i + 1), CHILD_CHECKSUM_SIZE * (n - i));
    copy(branch_child_offset(m, 0), branch_child_offset(n, 0), CHILD_PAGE_SIZE * i);
    write_u64(page_, branch_child_offset(m, i), left.first.to_u64());
    write_u64(page_, branch_child_offset(m, i + 1), right.first.to_u64());
    copy(branch_child_offset(m, i + 2), branch_child_offset(n, i + 1), CHILD_PAGE_SIZE * (n - i));
    // Separators: the new one goes in as key i, every key moves with the larger header.
    copy(keys_to, keys_from, split_at);
    if (!separator.empty()) std::memcpy(page_.data() + keys_to + split_at, separator.data(), separator.size());
    // Keys from i on follow the new separator, keeping their order.
    copy(keys_to + split_at + separator.size(), keys_from + split_at, key_bytes - split_at);
    if (kw) return;
    copy(branch_key_end_offset(m, 0), branch_key_end_offset(n, 0), END_OFFSET_SIZE * i);
    copy(branch_key_end_offset(m, i + 1), branch_key_end_offset(n, i), END_OFFSET_SIZE * (n - i));
    // Old ends still count from the smaller header. Those before i grow by the difference between
    // the two key starts, later ones by the separator's length as well.
    shift_ends(page_, branch_key_end_offset(m, 0), i, keys_to - keys_from);
    shift_ends(page_, branch_key_end_offset(m, i + 1), n - i, keys_to - keys_from + separator.size());
    write_u32(page_, branch_key_end_offset(m, i), static_cast<uint32_t>(keys_to + split_at + separator.size()));
}

// ---------------------------------------------------------------------------------------------
// ValueGuard

ValueGuard ValueGuard::shared_page(PageImpl page, size_t offset, size_t len) {
    TLVD_ASSERT(offset + len <= page.memory().size(), "guard outside its page");
    return ValueGuard(std::in_place_type<PageImpl>, std::move(page), offset, len);
}

ValueGuard ValueGuard::owned(std::vector<uint8_t> bytes) {
    // Taken before the vector is moved into the guard, when its size would no longer be reliable.
    const size_t len = bytes.size();
    return ValueGuard(std::in_place_type<std::vector<uint8_t>>, std::move(bytes), 0, len);
}

ValueGuard ValueGuard::shared_buffer(SharedPageBuffer buf, size_t offset, size_t len) {
    TLVD_ASSERT(buf && offset + len <= buf->size(), "guard outside its buffer");
    return ValueGuard(std::in_place_type<SharedPageBuffer>, std::move(buf), offset, len);
}

// Lends out a removed value while its entry is still in the leaf; the entry itself is taken out in
// release(). The flag set here makes WritableBtree::ready() refuse work on that tree until then,
// which keeps the remembered index valid.
ValueGuard ValueGuard::with_pending_removal(PageMut page, size_t offset, size_t len, PendingRemoval removal) {
    TLVD_ASSERT(offset + len <= page.memory().size(), "guard outside its page");
    ValueGuard g(std::in_place_type<std::unique_ptr<PageMut>>, std::make_unique<PageMut>(std::move(page)), offset, len);
    if (removal.flag) *removal.flag = true;
    g.removal_ = std::move(removal);
    return g;
}

ValueGuard& ValueGuard::operator=(ValueGuard&& other) noexcept {
    if (this != &other) {
        // Finishes a removal this guard still owes before its page is replaced by the other
        // guard's.
        release();
        holder_ = std::move(other.holder_);
        offset_ = other.offset_;
        len_ = other.len_;
        removal_ = std::move(other.removal_);
        // A moved-from optional still counts as set. Without the reset, the other guard's
        // destructor would try the removal again on a page it no longer holds.
        other.removal_.reset();
    }
    return *this;
}

ValueGuard::~ValueGuard() { release(); }

void ValueGuard::release() {
    if (!removal_) return;
    auto* page = std::get_if<std::unique_ptr<PageMut>>(&holder_);
    TLVD_ASSERT(page != nullptr && *page, "pending removal without a writable page");
    // The leaf is edited before the flag is cleared, so the tree does not accept work while the
    // entry is half removed. Clearing removal_ afterwards makes a second call do nothing.
    LeafEditor(page->get()->memory_mut(), removal_->key_width, removal_->value_width).remove(removal_->index);
    if (removal_->flag) *removal_->flag = false;
    removal_.reset();
    page->reset();  // gives the buffer back to the write buffer
}

SharedPageBuffer ValueGuard::page_buffer() const {
    // A leaf with a pending removal will still change, so its buffer is not offered for sharing.
    // Owned bytes have no page buffer and give null as well.
    if (removal_) return nullptr;
    if (const auto* page = std::get_if<PageImpl>(&holder_)) return page->buffer();
    if (const auto* buffer = std::get_if<SharedPageBuffer>(&holder_)) return *buffer;
    return nullptr;
}

Bytes ValueGuard::value_bytes() const {
    // The span points into whatever the guard holds, so it must not be used after the guard is
    // released or assigned to.
    return std::visit(
        [&](const auto& h) -> Bytes {
            using T = std::decay_t<decltype(h)>;
            if constexpr (std::is_same_v<T, PageImpl>) {
                return h.memory().subspan(offset_, len_);
            } else if constexpr (std::is_same_v<T, std::unique_ptr<PageMut>>) {
                return h->memory().subspan(offset_, len_);
            } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
                return Bytes(h).subspan(offset_, len_);
            } else {
                return h->bytes().subspan(offset_, len_);
            }
        },
        holder_);
}

// ---------------------------------------------------------------------------------------------
// LeafBuilder

LeafBuilder::LeafBuilder(PageStore& mem, SharedPageTracker tracker, size_t capacity, Width kw, Width vw)
    : mem_(mem), tracker_(std::move(tracker)), kw_(kw), vw_(vw) {
    entries_.reserve(capacity);
}

void LeafBuilder::push(Bytes key, Bytes value) {
    // The running sums let should_split() and split_point() work without going over the entries
    // for the total. Entries are kept in the order pushed, so callers push them in key order.
    key_bytes_ += key.size();
    value_bytes_ += value.size();
    entries_.emplace_back(key, value);
}

void LeafBuilder::push_all_except(const LeafReader& leaf, std::optional<size_t> except) {
    for (size_t i = 0; i < leaf.num_pairs(); ++i) {
        // The excepted entry is left out entirely, as when an entry is being removed from the
        // leaf.
        if (except && *except == i) continue;
        auto e = leaf.entry(i);
        TLVD_ASSERT(e.has_value(), "unreadable leaf entry");
        push(e->first, e->second);
    }
}

bool LeafBuilder::should_split() const {
    // A single entry is kept whole however large it is; write() then asks for a page big enough
    // for it.
    return entries_.size() >= 2 && leaf_size(entries_.size(), key_bytes_ + value_bytes_, kw_, vw_) > mem_.page_size();
}

// Finds how many entries go left so that the halves are about equal in bytes. Pairs of 10, 10, 50
// and 10 bytes have a half of 40; the sum passes it at the third, so three go left and one right.
// The loop stops before the last entry, which leaves at least one for the right page.
size_t LeafBuilder::split_point() const {
    const size_t half = (key_bytes_ + value_bytes_) / 2;
    size_t sum = 0, d = 0;
    for (size_t i = 0; i + 1 < entries_.size(); ++i) {
        sum += entries_[i].first.size() + entries_[i].second.size();
        d = i + 1;
        if (sum >= half) break;
    }
    return d;
}

std::pair<bool, size_t> LeafBuilder::split_position(size_t i) const {
    const size_t d = split_point();
    // Maps an index in the unsplit list to its page: with three entries on the left, entry 3
    // becomes entry 0 of the right page.
    return i < d ? std::pair{false, i} : std::pair{true, i - d};
}

// The caller holds the tracker's lock.
StorageResult<PageMut> LeafBuilder::write(size_t from, size_t to) {
    size_t kb = 0, vb = 0;
    for (size_t i = from; i < to; ++i) {
        kb += entries_[i].first.size();
        vb += entries_[i].second.size();
    }
    const size_t used = leaf_size(to - from, kb + vb, kw_, vw_);
    TRY_ASSIGN(page, mem_.allocate_to_fill(used, tracker_->policy));
    // Must come before the writer, which sets the header fields and entries that this leaves
    // alone.
    zero_unwritten(page, LEAF_HEADER_SIZE, used);
    LeafPageWriter w(page.memory_mut(), kw_, vw_, to - from, kb);
    for (size_t i = from; i < to; ++i) w.append(entries_[i].first, entries_[i].second);
    w.finish();
    return page;
}

StorageResult<PageMut> LeafBuilder::build() {
    TLVD_ASSERT(!entries_.empty(), "leaf built without entries");
    std::lock_guard lock(tracker_->mu);
    return write(0, entries_.size());
}

StorageResult<BuiltSplit> LeafBuilder::build_split() {
    TLVD_ASSERT(entries_.size() >= 2, "leaf split of fewer than two entries");
    const size_t d = split_point();
    // Held across both writes, since write() expects its caller to have the lock.
    std::lock_guard lock(tracker_->mu);
    TRY_ASSIGN(left, write(0, d));
    TRY_ASSIGN(right, write(d, entries_.size()));
    // The separator is the left page's last key, in line with child_index_for_key(), which sends a
    // match to the left. It is copied into the result, so it does not depend on the pages the
    // entries came from.
    const Bytes sep = entries_[d - 1].first;
    return BuiltSplit{std::move(left), std::vector<uint8_t>(sep.begin(), sep.end()), std::move(right)};
}

// ---------------------------------------------------------------------------------------------
// BranchBuilder

BranchBuilder::BranchBuilder(PageStore& mem, SharedPageTracker tracker, size_t child_capacity, Width kw)
    : mem_(mem), tracker_(std::move(tracker)), kw_(kw) {
    children_.reserve(child_capacity);
    // Keys number one less than children; the test stops 0 - 1 from wrapping into a huge
    // reservation.
    keys_.reserve(child_capacity == 0 ? 0 : child_capacity - 1);
}

void BranchBuilder::push_child(PageNumber page, Checksum checksum) { children_.emplace_back(page, checksum); }

void BranchBuilder::push_key(Bytes key) {
    key_bytes_ += key.size();
    keys_.push_back(key);
}

void BranchBuilder::push_all(const BranchReader& branch) {
    for (size_t i = 0; i < branch.count_children(); ++i) {
        auto child = branch.child_page(i);
        TLVD_ASSERT(child.has_value(), "unreadable branch child");
        push_child(*child, branch.child_checksum(i));
        // The last child has no key to its right.
        if (i < branch.num_keys()) {
            auto key = branch.key(i);
            TLVD_ASSERT(key.has_value(), "unreadable branch separator");
            push_key(*key);
        }
    }
}

void BranchBuilder::replace_child(size_t i, PageNumber page, Checksum checksum) {
    TLVD_ASSERT(i < children_.size(), "replaced child out of range");
    // The separators around the child stay as they are, so the new page must cover the same range
    // of keys.
    children_[i] = {page, checksum};
}

bool BranchBuilder::should_split() const {
    // A split gives one key away to the parent and needs at least one for each half, hence three.
    // A branch with fewer keys stays whole even when it is larger than a page.
    return keys_.size() >= 3 && branch_size(keys_.size(), key_bytes_, kw_) > mem_.page_size();
}

// Writes keys [first_key, last_key_excl) with children first_child.. ; the caller holds the lock.
StorageResult<PageMut> BranchBuilder::write(size_t first_child, size_t last_key_excl, size_t first_key,
                                            size_t key_bytes) {
    const size_t n = last_key_excl - first_key;
    const size_t used = branch_size(n, key_bytes, kw_);
    TRY_ASSIGN(page, mem_.allocate_to_fill(used, tracker_->policy));
    zero_unwritten(page, BRANCH_HEADER_SIZE, used);
    BranchPageWriter w(page.memory_mut(), kw_, n);
    w.write_first_child(children_[first_child].first, children_[first_child].second);
    for (size_t i = 0; i < n; ++i) {
        // Child first_child is already written, so key i pairs with the child after it; n keys use
        // n + 1 children in all.
        const auto& c = children_[first_child + 1 + i];
        w.write_key(keys_[first_key + i], c.first, c.second, i);
    }
    w.finish();
    return page;
}

StorageResult<PageMut> BranchBuilder::build() {
    TLVD_ASSERT(!keys_.empty() && children_.size() == keys_.size() + 1,
                "branch built with mismatched children and keys");
    std::lock_guard lock(tracker_->mu);
    return write(0, keys_.size(), 0, key_bytes_);
}

StorageResult<BuiltSplit> BranchBuilder::build_split() {
    const size_t n = keys_.size();
    TLVD_ASSERT(n >= 3 && children_.size() == n + 1, "branch split needs three keys");
    // Splits by number of keys, not by bytes as leaves do. With 4 keys, d is 2: keys 0 and 1 go
    // left with children 0 to 2, key 2 goes up, and key 3 goes right with children 3 and 4.
    const size_t d = n / 2;
    size_t left_bytes = 0;
    for (size_t i = 0; i < d; ++i) left_bytes += keys_[i].size();
    // Unlike a leaf split, where the separator also stays in the left page, this key is in neither
    // half, so its bytes are taken off the right page's total below.
    const Bytes sep = keys_[d];
    std::lock_guard lock(tracker_->mu);
    TRY_ASSIGN(left, write(0, d, 0, left_bytes));
    TRY_ASSIGN(right, write(d + 1, n, d + 1, key_bytes_ - left_bytes - sep.size()));
    return BuiltSplit{std::move(left), std::vector<uint8_t>(sep.begin(), sep.end()), std::move(right)};
}

}  // namespace tlvd
