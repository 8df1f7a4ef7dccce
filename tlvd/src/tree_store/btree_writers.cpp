/*
 * Lays out and edits leaf and branch pages directly in their bytes. The two page writers fill a
 * new page front to back: the counts are fixed at construction, entries are added in order, and
 * finish() checks that what was announced has arrived. The editors change a page that already
 * holds entries, moving whole regions and then correcting the stored end offsets. Those ends are
 * positions in the page, not lengths, so whenever an array or a key grows, every end behind it has
 * to shift too. Fixed-width keys or values store no ends.
 */
#include "tree_store/btree_base.hpp"

#include <bit>
#include <cstring>

namespace tlvd {

namespace {

// The ranges may overlap, hence memmove; an equal from and to, as when a fixed width adds no end
// offset, costs nothing.
void move_bytes(MutBytes page, size_t from, size_t to, size_t len) {
    if (len != 0 && from != to) std::memmove(page.data() + to, page.data() + from, len);
}

void copy_in(MutBytes page, size_t at, Bytes src) {
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!src.empty()) std::memcpy(page.data() + at, src.data(), src.size());
}

// Adds `delta` to the `count` end offsets stored one after another from `at` on.
void shift_ends(MutBytes page, size_t at, size_t count, size_t delta) {
    TLVD_ASSERT(at + END_OFFSET_SIZE * count <= page.size(), "end offsets outside the page");
    uint8_t* p = page.data() + at;
    for (size_t j = 0; j < count; ++j, p += END_OFFSET_SIZE) {
        uint32_t v;
        // Ends are stored little-endian and p need not be aligned, so each goes through memcpy and
        // is swapped on big-endian machines.
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        v += static_cast<uint32_t>(delta);
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        std::memcpy(p, &v, sizeof v);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writers

LeafPageWriter::LeafPageWriter(MutBytes page, Width kw, Width vw, size_t num_pairs, size_t provisioned_key_bytes)
    : page_(page), kw_(kw), vw_(vw), n_(num_pairs), provisioned_(provisioned_key_bytes) {
    TLVD_ASSERT(n_ >= 1 && n_ <= MAX_ENTRIES, "leaf entry count out of range");
    page_[PAGE_TYPE_OFFSET] = LEAF;
    write_u16(page_, ENTRY_COUNT_OFFSET, static_cast<uint16_t>(n_));
    // Two cursors let keys and values be written in one pass. With keys starting at 100 and 30
    // provisioned key bytes, values start at 130.
    key_off_ = leaf_keys_offset(n_, kw_, vw_);
    value_off_ = key_off_ + provisioned_;
    TLVD_ASSERT(value_off_ <= page_.size(), "leaf keys do not fit the page");
}

void LeafPageWriter::append(Bytes key, Bytes value) {
    TLVD_ASSERT(written_ < n_, "more leaf entries than announced");
    TLVD_ASSERT(!kw_ || key.size() == *kw_, "key of the wrong fixed width");
    TLVD_ASSERT(!vw_ || value.size() == *vw_, "value of the wrong fixed width");
    // A key past this limit would run into the values already written behind the keys.
    TLVD_ASSERT(key_off_ + key.size() <= leaf_keys_offset(n_, kw_, vw_) + provisioned_,
                "leaf keys exceed the provisioned bytes");
    TLVD_ASSERT(value_off_ + value.size() <= page_.size(), "leaf values do not fit the page");
    copy_in(page_, key_off_, key);
    key_off_ += key.size();
    // Written after the cursor has advanced, so it is the end of the key. With keys from 100 and
    // values from 130, a first pair of 10 and 5 bytes stores the ends 110 and 135.
    if (!kw_) write_u32(page_, leaf_key_end_offset(written_), static_cast<uint32_t>(key_off_));
    copy_in(page_, value_off_, value);
    value_off_ += value.size();
    if (!vw_) write_u32(page_, leaf_value_end_offset(n_, kw_, written_), static_cast<uint32_t>(value_off_));
    ++written_;
}

void LeafPageWriter::finish() const {
    TLVD_ASSERT(written_ == n_, "fewer leaf entries than announced");
    // Values were placed right behind the provisioned bytes, so shorter keys would leave a gap in
    // front of the first value.
    TLVD_ASSERT(key_off_ == leaf_keys_offset(n_, kw_, vw_) + provisioned_,
                "leaf keys differ from the provisioned bytes");
}

BranchPageWriter::BranchPageWriter(MutBytes page, Width kw, size_t num_keys) : page_(page), kw_(kw), n_(num_keys) {
    TLVD_ASSERT(n_ >= 1 && n_ <= MAX_ENTRIES, "branch key count out of range");
    page_[PAGE_TYPE_OFFSET] = BRANCH;
    write_u16(page_, ENTRY_COUNT_OFFSET, static_cast<uint16_t>(n_));
    key_off_ = branch_keys_offset(n_, kw_);
}

// Child 0 has no separator in front of it, so it is written apart from write_key. Its place
// depends only on the key count, so it may come before or after the keys.
void BranchPageWriter::write_first_child(PageNumber child, Checksum checksum) {
    write_checksum(page_, branch_checksum_offset(0), checksum);
    write_u64(page_, branch_child_offset(n_, 0), child.to_u64());
}

void BranchPageWriter::write_key(Bytes key, PageNumber child, Checksum checksum, size_t i) {
    // Separators are packed at a running cursor, so they must come in index order. Key i brings
    // child i + 1: a page with two keys has three children.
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

void BranchPageWriter::finish() const { TLVD_ASSERT(written_ == n_, "fewer branch keys than announced"); }

// ---------------------------------------------------------------------------------------------
// Editors

LeafEditor::LeafEditor(MutBytes page, Width kw, Width vw) : page_(page), kw_(kw), vw_(vw) {
    // The size is tested first, so that the type byte is read only from a page long enough to have
    // one.
    TLVD_ASSERT(page.size() >= LEAF_HEADER_SIZE && page[PAGE_TYPE_OFFSET] == LEAF,
                "leaf editor on a page that is not a leaf");
}

bool LeafEditor::fits_in_place(Bytes page, uint8_t page_order, size_t i, bool overwrite, Width kw, Width vw, Bytes key,
                               Bytes value) {
    LeafReader r(page, kw, vw);
    TLVD_ASSERT(r.num_pairs() > 0, "leaf without entries");
    const auto used = static_cast<int64_t>(r.total_length());
    // Signed, because an overwrite with a smaller pair needs a negative amount of room and must
    // pass even on a full page.
    const int64_t free = static_cast<int64_t>(page.size()) - used;
    const auto add = static_cast<int64_t>(key.size() + value.size());
    // Only the growth counts. With 96 bytes free, replacing a pair of length 50 by 140 bytes needs
    // 90 more and fits.
    if (overwrite) return add - static_cast<int64_t>(r.pairs_length(i, i + 1)) <= free;
    // On a page of order above 0 only an insert at the end can pass, however much room is free.
    // Overwrites have already been answered.
    if (page_order > 0 && i < r.num_pairs()) return false;
    return add + static_cast<int64_t>(leaf_pair_overhead(kw, vw)) <= free;
}

// With overwrite set, only the value of entry i is replaced and the key argument is not used.
// Otherwise the pair becomes entry i and later entries move up by one. The caller must have made
// sure of the room, as fits_in_place does.
void LeafEditor::insert(size_t i, bool overwrite, Bytes key, Bytes value) {
    LeafReader r(page_, kw_, vw_);
    const size_t n = r.num_pairs();
    const bool kv = !kw_, vv = !vw_;
    if (overwrite) {
        TLVD_ASSERT(i < n, "overwrite index out of range");
        auto [vs, ve] = *r.value_range(i);
        const size_t total = r.total_length();
        const size_t old_len = ve - vs;
        // The tail moves before the new value is copied in, or a longer value would overwrite the
        // one behind it.
        move_bytes(page_, ve, vs + value.size(), total - ve);
        copy_in(page_, vs, value);
        if (vv && value.size() != old_len) {
            for (size_t j = i; j < n; ++j) {
                const size_t at = leaf_value_end_offset(n, kw_, j);
                // Value i and those after it now end elsewhere. Adding before subtracting keeps
                // the unsigned result from passing below zero: an end of 135 becomes 138 when 5
                // bytes grow to 8.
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
    // All positions are taken before the first move, because r reads the page being changed.
    // Inserting at n uses the end of each region; in an empty leaf both points fall together at
    // the start of the keys.
    const size_t key_i = i < n ? *r.key_start(i) : (n == 0 ? keys_base : r.keys_end());
    const size_t keys_end = n == 0 ? keys_base : r.keys_end();
    const size_t val_i = i < n ? *r.value_start(i) : (n == 0 ? keys_end : r.total_length());
    const size_t total = n == 0 ? keys_end : r.total_length();
    // Back to front so that nothing is overwritten before it moves.
    move_bytes(page_, val_i, val_i + s + klen + vlen, total - val_i);
    copy_in(page_, val_i + s + klen, value);
    move_bytes(page_, key_i, key_i + s + klen, val_i - key_i);
    copy_in(page_, key_i + s, key);
    const size_t ve_i = ve_base + end_offset_size(vw_) * i;
    move_bytes(page_, ve_i, ve_i + s, key_i - ve_i);
    const size_t ke_i = ke_base + s_key * i;
    move_bytes(page_, ke_i, ke_i + s_key, ve_i - ke_i);
    write_u16(page_, ENTRY_COUNT_OFFSET, static_cast<uint16_t>(n + 1));
    if (kv) {
        // Earlier keys moved only by the new end slots, later ones by the new key as well.
        // Inserting 3 bytes at index 1 between keys ending at 20 and 25, with s = 8, gives 28, 31
        // and 36. Slot i holds leftover bytes and is written outright.
        shift_ends(page_, leaf_key_end_offset(0), i, s);
        shift_ends(page_, leaf_key_end_offset(i + 1), n - i, s + klen);
        write_u32(page_, leaf_key_end_offset(i), static_cast<uint32_t>(key_i + s + klen));
    }
    if (vv) {
        // All keys lie in front of the values, so even values before i moved by klen. The offsets
        // use n + 1 because the key ends grew by one slot.
        shift_ends(page_, leaf_value_end_offset(n + 1, kw_, 0), i, s + klen);
        shift_ends(page_, leaf_value_end_offset(n + 1, kw_, i + 1), n - i, s + klen + vlen);
        write_u32(page_, leaf_value_end_offset(n + 1, kw_, i), static_cast<uint32_t>(val_i + s + klen + vlen));
    }
}

void LeafEditor::remove(size_t i) {
    LeafReader r(page_, kw_, vw_);
    const size_t n = r.num_pairs();
    // The last remaining entry cannot be removed here; a leaf keeps at least one.
    TLVD_ASSERT(i < n && n > 1, "leaf removal out of range");
    const bool kv = !kw_, vv = !vw_;
    const size_t s = leaf_pair_overhead(kw_, vw_);
    const size_t s_key = end_offset_size(kw_), s_value = end_offset_size(vw_);
    // Copied out before the moves, which overwrite the ends they are derived from.
    const auto e = *r.entry_ranges(i);
    const size_t klen = e.key_end - e.key_start, vlen = e.value_end - e.value_start;
    const size_t total = r.total_length();
    const size_t ke_next = leaf_key_end_offset(0) + s_key * (i + 1);
    const size_t ve_base = leaf_value_ends_offset(n, kw_);
    const size_t ve_next = ve_base + s_value * (i + 1);
    // Front to back: each region moves down over the gap the removed pieces leave.
    move_bytes(page_, ke_next, ke_next - s_key, ve_base + s_value * i - ke_next);
    move_bytes(page_, ve_next, ve_next - s, e.key_start - ve_next);
    move_bytes(page_, e.key_end, e.key_end - s - klen, e.value_start - e.key_end);
    move_bytes(page_, e.value_end, e.value_end - s - klen - vlen, total - e.value_end);
    write_u16(page_, ENTRY_COUNT_OFFSET, static_cast<uint16_t>(n - 1));
    if (kv) {
        // Slots from i on now hold the end of the following old entry. Removing the 3-byte key
        // from ends 28, 31 and 36 with s = 8 leaves 28 - 8 = 20 and 36 - 11 = 25.
        for (size_t j = 0; j + 1 < n; ++j) {
            const size_t at = leaf_key_end_offset(j);
            const size_t d = j < i ? s : s + klen;
            write_u32(page_, at, static_cast<uint32_t>(read_u32(page_, at) - d));
        }
    }
    if (vv) {
        for (size_t j = 0; j + 1 < n; ++j) {
            // The value ends already lie where a leaf of n - 1 entries has them.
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
    // Equality is allowed: n keys separate n + 1 children.
    TLVD_ASSERT(i <= n, "branch child index out of range");
    write_checksum(page_, branch_checksum_offset(i), checksum);
    write_u64(page_, branch_child_offset(n, i), child.to_u64());
}

// Writes into this page a copy of old in which child i is replaced by left and right, with
// separator between them as key i. Children A B C split at 1 become A L R C. The two pages must
// not share memory, since old is read until the end.
void BranchEditor::write_split_child(const BranchReader& old, Width kw, size_t i, std::pair<PageNumber, Checksum> left,
                                     Bytes separator, std::pair<PageNumber, Checksum> right) {
    const Bytes src = old.bytes();
    const size_t n = old.num_keys(), m = n + 1;
    TLVD_ASSERT(i <= n && m <= MAX_ENTRIES, "split child index out of range");
    TLVD_ASSERT(!kw || separator.size() == *kw, "separator of the wrong fixed width");
    const size_t keys_from = branch_keys_offset(n, kw), keys_to = branch_keys_offset(m, kw);
    const size_t key_bytes = old.total_length() - keys_from;
    size_t split_at = 0;  // bytes of the separators before key i
    if (i > 0) {
        // Taking the end of the previous key from its span works for fixed and variable widths
        // alike.
        const auto before = old.key(i - 1);
        TLVD_ASSERT(before.has_value(), "unreadable branch separator");
        split_at = static_cast<size_t>(before->data() + before->size() - src.data()) - keys_from;
    }
    // Checked before the first byte is written.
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
    // Skips old child i, whose place the two halves have taken.
    copy(branch_checksum_offset(i + 2), branch_checksum_offset(i + 1), CHILD_CHECKSUM_SIZE * (n - i));
    // The start of the child array depends on the key count, so source and target use n and m.
    copy(branch_child_offset(m, 0), branch_child_offset(n, 0), CHILD_PAGE_SIZE * i);
    write_u64(page_, branch_child_offset(m, i), left.first.to_u64());
    write_u64(page_, branch_child_offset(m, i + 1), right.first.to_u64());
    copy(branch_child_offset(m, i + 2), branch_child_offset(n, i + 1), CHILD_PAGE_SIZE * (n - i));
    // Separators: the new one goes in as key i, every key moves with the larger header.
    copy(keys_to, keys_from, split_at);
    if (!separator.empty()) std::memcpy(page_.data() + keys_to + split_at, separator.data(), separator.size());
    copy(keys_to + split_at + separator.size(), keys_from + split_at, key_bytes - split_at);
    if (kw) return;
    copy(branch_key_end_offset(m, 0), branch_key_end_offset(n, 0), END_OFFSET_SIZE * i);
    // Old end i belongs to the key that is now i + 1.
    copy(branch_key_end_offset(m, i + 1), branch_key_end_offset(n, i), END_OFFSET_SIZE * (n - i));
    // With keys starting at 130 instead of 100, a 5-byte separator put in at 1 turns the ends 110
    // and 118 into 140, 145 and 153.
    shift_ends(page_, branch_key_end_offset(m, 0), i, keys_to - keys_from);
    shift_ends(page_, branch_key_end_offset(m, i + 1), n - i, keys_to - keys_from + separator.size());
    write_u32(page_, branch_key_end_offset(m, i), static_cast<uint32_t>(keys_to + split_at + separator.size()));
}

}  // namespace tlvd
