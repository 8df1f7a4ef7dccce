#include "tree_store/btree_base.hpp"

#include <algorithm>
#include <compare>

namespace tlvd {

namespace {

// A slice of the page, or empty when the offsets are not a valid range inside it.
Bytes slice(Bytes page, size_t start, size_t end) {
    if (start > end || end > page.size()) return {};
    return page.subspan(start, end - start);
}

// The probes of a search depend on each other, so their cache misses would come one after the
// other; asking for the searched bytes up front lets the memory system fetch the lines together.
// Forced inline: the compiler takes a function that only prefetches for one without effects and drops its calls.
[[gnu::always_inline]] inline void prefetch(Bytes page, size_t start, size_t end) {
    constexpr size_t LINE = 64, MOST = 64 * LINE;
    end = std::min({end, page.size(), start + MOST});
    for (size_t at = start; at < end; at += LINE) __builtin_prefetch(page.data() + at);
    if (start < end) __builtin_prefetch(page.data() + end - 1);
}

template <class Search>
std::pair<size_t, bool> binary_search(size_t n, Search cmp_at) {
    size_t lo = 0, hi = n;
    while (lo < hi) {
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
    if (cmp == &str_key_compare) return search([](Bytes a, Bytes b) { return bytewise_compare(a, b); });
    return search(cmp);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// LeafReader

std::optional<EntryRanges> LeafReader::fixed_entry_ranges(size_t i) const {
    PlainEnds ends{*this};
    const size_t keys_end = i == 0 || vw_ ? ends.key_end(n_ - 1) : 0;
    const size_t ks = i == 0 ? key_section_start() : ends.key_end(i - 1);
    const size_t ke = ends.key_end(i);
    const size_t vs = i == 0 ? keys_end : ends.value_end(i - 1, keys_end);
    const size_t ve = ends.value_end(i, keys_end);
    if (!ends.readable || ks > ke || ke > page_.size() || vs > ve || ve > page_.size()) return std::nullopt;
    return EntryRanges{ks, ke, vs, ve};
}

std::optional<size_t> LeafReader::key_end(size_t i) const {
    if (i >= n_) return std::nullopt;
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
    const size_t end = ends.value_end(i, vw_ ? ends.key_end(n_ - 1) : 0);
    return ends.readable ? std::optional<size_t>(end) : std::nullopt;
}

std::optional<size_t> LeafReader::value_start(size_t i) const {
    if (i >= n_) return std::nullopt;
    if (i == 0) return key_end(n_ - 1);
    return value_end(i - 1);
}

Bytes LeafReader::key(size_t i) const {
    auto s = key_start(i);
    auto e = key_end(i);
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

size_t LeafReader::keys_end() const { return key_end(n_ - 1).value_or(0); }
size_t LeafReader::total_length() const { return value_end(n_ - 1).value_or(0); }

size_t LeafReader::keys_length(size_t start, size_t end) const {
    if (end == 0) return 0;
    return key_end(end - 1).value_or(0) - key_start(start).value_or(0);
}

size_t LeafReader::pairs_length(size_t start, size_t end) const {
    if (end == 0) return 0;
    return value_end(end - 1).value_or(0) - value_start(start).value_or(0) + keys_length(start, end);
}

std::pair<size_t, bool> LeafReader::position(Bytes query, KeyCompare cmp) const {
    if (n_ > 1) prefetch(page_, 4, keys_end());
    const auto keys = KeySection::of(page_, n_, key_section_start(), kw_, leaf_key_end_offset(0));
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

LeafReader::Lookup LeafReader::lookup(Bytes query, KeyCompare cmp) const {
    const auto [i, found] = position(query, cmp);
    if (!found) return {Lookup::Kind::Absent, 0, 0};
    // value_range(i) in one pass.
    PlainEnds ends{*this};
    const size_t keys_end = ends.key_end(n_ - 1);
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
    if (kw_) return branch_keys_offset(n_, kw_) + size_t{*kw_} * (i + 1);
    const size_t at = branch_key_end_offset(n_, i);
    if (at + END_OFFSET_SIZE > page_.size()) return std::nullopt;
    return read_u32(page_, at);
}

std::optional<Bytes> BranchReader::key(size_t i) const {
    auto e = key_end(i);
    if (!e) return std::nullopt;
    std::optional<size_t> s = i == 0 ? std::optional<size_t>(branch_keys_offset(n_, kw_)) : key_end(i - 1);
    if (!s || *s > *e || *e > page_.size()) return std::nullopt;
    return slice(page_, *s, *e);
}

Checksum BranchReader::child_checksum(size_t i) const { return read_checksum(child_checksum_bytes(i), 0); }

Bytes BranchReader::child_checksum_bytes(size_t i) const {
    TLVD_ASSERT(i <= n_ && branch_checksum_offset(i + 1) <= page_.size(), "child checksum index out of range");
    return page_.subspan(branch_checksum_offset(i), CHILD_CHECKSUM_SIZE);
}

size_t BranchReader::child_index_for_key(Bytes query, KeyCompare cmp) const {
    if (n_ > 1) {
        prefetch(page_, branch_key_end_offset(n_, 0), total_length());
        // The child's number is read the moment the search ends.
        prefetch(page_, branch_child_offset(n_, 0), branch_child_offset(n_, n_ + 1));
    }
    bool readable = true;
    const auto keys = KeySection::of(page_, n_, branch_keys_offset(n_, kw_), kw_, branch_key_end_offset(n_, 0));
    const auto key_at = [&](size_t i, Bytes& out) {
        if (keys) return keys->key(i, out);
        const std::optional<Bytes> k = key(i);
        if (k) out = *k;
        return k.has_value();
    };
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

size_t BranchReader::total_length() const { return n_ == 0 ? 0 : key_end(n_ - 1).value_or(0); }

}  // namespace tlvd
