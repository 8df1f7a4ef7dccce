// B-tree pages (layouts in page_format.hpp): their readers, writers, in-place editors and
// checksums, the builders that write new pages, and the value guards that lend page bytes out.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "tree_store/page_format.hpp"
#include "tree_store/page_store/base.hpp"
#include "tree_store/page_store/page_manager.hpp"
#include "types.hpp"

namespace tlvd {

struct EntryRanges {
    size_t key_start, key_end, value_start, value_end;
};

// Read view over the bytes of a leaf page; never copies and never reads outside the page.
class LeafReader {
public:
    // Inline: a walk makes one per step.
    LeafReader(Bytes page, Width key_width, Width value_width) : page_(page), kw_(key_width), vw_(value_width) {
        TLVD_ASSERT(page.size() >= LEAF_HEADER_SIZE, "leaf page shorter than its header");
        n_ = read_u16(page, ENTRY_COUNT_OFFSET);
    }

    size_t num_pairs() const { return n_; }
    std::optional<size_t> key_start(size_t i) const;
    std::optional<size_t> key_end(size_t i) const;
    std::optional<size_t> value_start(size_t i) const;
    std::optional<size_t> value_end(size_t i) const;
    Bytes key(size_t i) const;
    std::optional<std::pair<Bytes, Bytes>> entry(size_t i) const;
    // Inline below: a scan calls it once per entry.
    std::optional<EntryRanges> entry_ranges(size_t i) const;
    // The same where keys or values are of a fixed width; `i` is below num_pairs().
    std::optional<EntryRanges> fixed_entry_ranges(size_t i) const;
    std::optional<std::pair<size_t, size_t>> value_range(size_t i) const;
    EntryRanges last_entry() const;
    size_t keys_end() const;
    size_t total_length() const;
    size_t keys_length(size_t start, size_t end) const;
    size_t pairs_length(size_t start, size_t end) const;
    // (index, found): the matching entry, or where the query would be inserted.
    std::pair<size_t, bool> position(Bytes query, KeyCompare cmp) const;
    // The value stored under the query: position and value_range in one step.
    struct Lookup {
        enum class Kind : uint8_t { Absent, Found, Unreadable };
        Kind kind;
        size_t value_start, value_end;
    };
    Lookup lookup(Bytes query, KeyCompare cmp) const;

private:
    size_t key_section_start() const { return leaf_keys_offset(n_, kw_, vw_); }
    // End offsets as plain numbers with one flag for all of them, instead of an optional each: the
    // steps that run once per entry (a scan's, a lookup's) then keep them in registers rather than
    // passing each through memory.
    struct PlainEnds {
        const LeafReader& leaf;
        bool readable = true;

        size_t stored(size_t at) {
            if (at + END_OFFSET_SIZE > leaf.page_.size()) {
                readable = false;
                return 0;
            }
            return read_u32(leaf.page_, at);
        }
        size_t key_end(size_t j) {
            return leaf.kw_ ? leaf.key_section_start() + size_t{*leaf.kw_} * (j + 1) : stored(leaf_key_end_offset(j));
        }
        // keys_end: key_end(n - 1), which only values of a fixed width need.
        size_t value_end(size_t j, size_t keys_end) {
            return leaf.vw_ ? keys_end + size_t{*leaf.vw_} * (j + 1)
                            : stored(leaf_value_end_offset(leaf.n_, leaf.kw_, j));
        }
    };

    Bytes page_;
    Width kw_, vw_;
    size_t n_;
};

inline std::optional<EntryRanges> LeafReader::entry_ranges(size_t i) const {
    if (i >= n_) return std::nullopt;
    if (kw_ || vw_) return fixed_entry_ranges(i);
    // Keys and values both of their own lengths, as most tables' are: the entry's four ends lie in two pairs of
    // neighbouring words, the last of them furthest in, so one bound covers every read.
    const size_t value_ends = leaf_value_ends_offset(n_, kw_);
    if (value_ends + END_OFFSET_SIZE * (i + 1) > page_.size()) return std::nullopt;
    const auto end_at = [&](size_t at) -> size_t {
        if constexpr (std::endian::native == std::endian::little) {
            uint32_t v;
            std::memcpy(&v, page_.data() + at, sizeof v);
            return v;
        } else {
            return read_u32(page_, at);
        }
    };
    const size_t ke = end_at(leaf_key_end_offset(i));
    const size_t ve = end_at(value_ends + END_OFFSET_SIZE * i);
    const size_t ks = i == 0 ? value_ends + END_OFFSET_SIZE * n_ : end_at(leaf_key_end_offset(i - 1));
    const size_t vs = i == 0 ? end_at(leaf_key_end_offset(n_ - 1)) : end_at(value_ends + END_OFFSET_SIZE * (i - 1));
    if (ks > ke || ke > page_.size() || vs > ve || ve > page_.size()) return std::nullopt;
    return EntryRanges{ks, ke, vs, ve};
}

class BranchReader {
public:
    BranchReader(Bytes page, Width key_width);

    size_t num_keys() const { return n_; }
    size_t count_children() const { return n_ + 1; }
    std::optional<Bytes> key(size_t i) const;
    std::optional<PageNumber> child_page(size_t i) const {
        const size_t at = branch_child_offset(n_, i);
        if (i > n_ || at + CHILD_PAGE_SIZE > page_.size()) return std::nullopt;
        return PageNumber::from_u64(read_u64(page_, at));
    }
    Checksum child_checksum(size_t i) const;
    // The 16 stored bytes of that checksum.
    Bytes child_checksum_bytes(size_t i) const;
    // First child whose separator is not less than the query (n when all are less).
    std::pair<size_t, PageNumber> child_for_key(Bytes query, KeyCompare cmp) const;
    // The same, or nothing when a separator or the child cannot be read from the page.
    std::optional<std::pair<size_t, PageNumber>> try_child_for_key(Bytes query, KeyCompare cmp) const;
    // Its index alone, or NO_CHILD when a separator on the search's way cannot be read.
    static constexpr size_t NO_CHILD = SIZE_MAX;
    size_t child_index_for_key(Bytes query, KeyCompare cmp) const;
    size_t total_length() const;
    Bytes bytes() const { return page_; }

private:
    std::optional<size_t> key_end(size_t i) const;

    Bytes page_;
    Width kw_;
    size_t n_;
};

// The page's type byte, or the corruption that makes it unusable. The quick form checks the type
// and the count; the thorough form also checks that every offset lies inside the page in order,
// which the tree mutation needs before it copies or edits entries.
StorageResult<uint8_t> check_page(Bytes page, PageNumber number, Width kw, Width vw, bool thorough);
// The type byte when the quick form of check_page passes, else 0; inline for the walks.
inline uint8_t sound_page_kind(Bytes page) {
    if (page.size() < BRANCH_HEADER_SIZE) return 0;
    const uint8_t kind = page[PAGE_TYPE_OFFSET];
    if ((kind != LEAF && kind != BRANCH) || read_u16(page, ENTRY_COUNT_OFFSET) == 0) return 0;
    return kind;
}
// The widths a thorough check was made for, as a page buffer records them; nothing for widths
// too large to record (their pages are checked every time).
std::optional<uint64_t> layout_shape(Width kw, Width vw);

Checksum hash_bytes(Bytes b);
// The page number as corruption messages show it: r<region>.<index>/<order>.
std::string page_text(PageNumber p);
// The corruption of a page whose entry or child cannot be read.
StorageError unreadable_page(PageNumber p);
// The type byte of a page this transaction wrote itself, so known to be sound.
uint8_t page_type(Bytes page);
StorageResult<Checksum> leaf_checksum(Bytes page, PageNumber number, Width kw, Width vw);
StorageResult<Checksum> branch_checksum(Bytes page, PageNumber number, Width kw);
// The checksum of a leaf or branch page read from the file, by its type byte.
StorageResult<Checksum> page_checksum(Bytes page, PageNumber number, Width kw, Width vw);
// A tree page read with the checksum its parent (or the root record) holds for it: checked when
// it comes from the file, a corruption error when it does not match.
inline StorageResult<PageImpl> fetch_page(PageStore& mem, PageNumber pn, Checksum expected, ReadSource source, Width kw,
                                          Width vw) {
    return mem.get_page_checked(pn, source, PageCheck{expected, &page_checksum, kw, vw});
}
// Child i of a branch, whose checksum is read from the branch only if the child is loaded; the
// branch's bytes must stay alive for the call.
inline StorageResult<PageImpl> fetch_child(PageStore& mem, const BranchReader& branch, size_t i, PageNumber pn,
                                           ReadSource source, Width kw, Width vw) {
    return mem.get_page_checked(pn, source, PageCheck{{}, &page_checksum, kw, vw, branch.child_checksum_bytes(i)});
}

class LeafPageWriter {
public:
    LeafPageWriter(MutBytes page, Width kw, Width vw, size_t num_pairs, size_t provisioned_key_bytes);
    void append(Bytes key, Bytes value);
    void finish() const;

private:
    MutBytes page_;
    Width kw_, vw_;
    size_t n_, provisioned_;
    size_t written_ = 0;
    size_t key_off_ = 0, value_off_ = 0;
};

class BranchPageWriter {
public:
    BranchPageWriter(MutBytes page, Width kw, size_t num_keys);
    void write_first_child(PageNumber child, Checksum checksum);
    void write_key(Bytes key, PageNumber child, Checksum checksum, size_t i);
    void finish() const;

private:
    MutBytes page_;
    Width kw_;
    size_t n_;
    size_t written_ = 0;
    size_t key_off_ = 0;
};

// In-place changes of a leaf page the running transaction wrote and nobody else holds.
class LeafEditor {
public:
    LeafEditor(MutBytes page, Width kw, Width vw);
    // page_order: the page's order; pages above order 0 only take appends in place.
    static bool fits_in_place(Bytes page, uint8_t page_order, size_t i, bool overwrite, Width kw, Width vw, Bytes key,
                              Bytes value);
    void insert(size_t i, bool overwrite, Bytes key, Bytes value);
    void remove(size_t i);

private:
    MutBytes page_;
    Width kw_, vw_;
};

class BranchEditor {
public:
    explicit BranchEditor(MutBytes page);
    void write_child(size_t i, PageNumber child, Checksum checksum);
    // Writes the branch `old` (a sound copy of this page's entries) with child i replaced by `left`
    // and `separator` and `right` after it: the bytes the builder writes for those entries. The
    // page must hold them; the bytes after them are left as they are.
    void write_split_child(const BranchReader& old, Width kw, size_t i, std::pair<PageNumber, Checksum> left,
                           Bytes separator, std::pair<PageNumber, Checksum> right);

private:
    MutBytes page_;
};

// ---------------------------------------------------------------------------------------------
// Shared state of one write transaction that every tree of it uses.

// The transaction's allocation tracking policy behind the lock its owner shares.
struct PageTracker {
    explicit PageTracker(PageTrackingPolicy p) : policy(std::move(p)) {}
    std::mutex mu;  // guards policy; taken after a FreedPageList::mu, before the page store's locks
    PageTrackingPolicy policy;
};
using SharedPageTracker = std::shared_ptr<PageTracker>;

// Pages the transaction stopped using whose release waits for the commit, in order of appending.
struct FreedPageList {
    // Guards pages; taken before a PageTracker::mu. Two lists are locked together only with
    // std::scoped_lock.
    std::mutex mu;
    std::vector<PageNumber> pages;
};
using SharedFreedPages = std::shared_ptr<FreedPageList>;

// Keeps the owning transaction registered while a view lives; opaque to the tree layer.
using TransactionTicket = std::shared_ptr<const void>;

// ---------------------------------------------------------------------------------------------
// Value guards

// Shared marker a tree keeps while a guard with a pending removal is alive: the tree refuses
// further operations until the guard is gone, because the guard owns the leaf's buffer.
using PendingRemovalFlag = std::shared_ptr<bool>;

struct PendingRemoval {
    size_t index;
    Width key_width;
    Width value_width;
    PendingRemovalFlag flag;
};

class ValueGuard {
public:
    using Holder = std::variant<PageImpl, std::unique_ptr<PageMut>, std::vector<uint8_t>, SharedPageBuffer>;

    static ValueGuard shared_page(PageImpl page, size_t offset, size_t len);
    static ValueGuard owned(std::vector<uint8_t> bytes);
    static ValueGuard shared_buffer(SharedPageBuffer buf, size_t offset, size_t len);
    static ValueGuard with_pending_removal(PageMut page, size_t offset, size_t len, PendingRemoval removal);

    ValueGuard(ValueGuard&& other) noexcept
        : holder_(std::move(other.holder_)),
          offset_(other.offset_),
          len_(other.len_),
          removal_(std::move(other.removal_)) {
        other.removal_.reset();
    }
    ValueGuard& operator=(ValueGuard&& other) noexcept;
    ValueGuard(const ValueGuard&) = delete;
    ~ValueGuard();

    Bytes value_bytes() const;
    std::optional<std::string_view> value_str() const { return decode_str(value_bytes()); }
    std::optional<uint64_t> value_u64() const { return decode_u64(value_bytes()); }
    bool has_pending_removal() const { return removal_.has_value(); }
    // The shared page buffer the bytes live in, when the guard only reads one; lets a caller keep the bytes
    // alive without holding the guard itself.
    SharedPageBuffer page_buffer() const;

private:
    template <class T>
    ValueGuard(std::in_place_type_t<T> kind, T&& h, size_t off, size_t len)
        : holder_(kind, std::move(h)), offset_(off), len_(len) {}
    void release();

    Holder holder_;
    size_t offset_ = 0;
    size_t len_ = 0;
    std::optional<PendingRemoval> removal_;
};

// Writable view over a value just stored in an uncommitted leaf.
class ValueGuardMut {
public:
    ValueGuardMut(PageMut page, size_t offset, size_t len) : page_(std::move(page)), offset_(offset), len_(len) {}
    MutBytes value_mut() { return page_.memory_mut().subspan(offset_, len_); }
    Bytes value_bytes() const { return page_.memory().subspan(offset_, len_); }
    size_t offset() const { return offset_; }
    size_t length() const { return len_; }
    PageNumber page_number() const { return page_.get_page_number(); }

private:
    PageMut page_;
    size_t offset_, len_;
};

// ---------------------------------------------------------------------------------------------
// Builders

struct BuiltSplit {
    PageMut left;
    std::vector<uint8_t> separator;
    PageMut right;
};

class LeafBuilder {
public:
    LeafBuilder(PageStore& mem, SharedPageTracker tracker, size_t capacity, Width kw, Width vw);
    void push(Bytes key, Bytes value);
    void push_all_except(const LeafReader& leaf, std::optional<size_t> except);
    size_t len() const { return entries_.size(); }
    bool should_split() const;
    StorageResult<PageMut> build();
    StorageResult<BuiltSplit> build_split();
    // Where entry i lands after build_split: (in right page, index there).
    std::pair<bool, size_t> split_position(size_t i) const;

private:
    size_t split_point() const;
    StorageResult<PageMut> write(size_t from, size_t to);

    PageStore& mem_;
    SharedPageTracker tracker_;
    std::vector<std::pair<Bytes, Bytes>> entries_;
    Width kw_, vw_;
    size_t key_bytes_ = 0, value_bytes_ = 0;
};

class BranchBuilder {
public:
    BranchBuilder(PageStore& mem, SharedPageTracker tracker, size_t child_capacity, Width kw);
    void push_child(PageNumber page, Checksum checksum);
    void push_key(Bytes key);
    void push_all(const BranchReader& branch);
    void replace_child(size_t i, PageNumber page, Checksum checksum);
    size_t num_children() const { return children_.size(); }
    std::pair<PageNumber, Checksum> child(size_t i) const { return children_[i]; }
    bool should_split() const;
    StorageResult<PageMut> build();
    StorageResult<BuiltSplit> build_split();

private:
    StorageResult<PageMut> write(size_t first_child, size_t last_key_excl, size_t first_key, size_t key_bytes);

    PageStore& mem_;
    SharedPageTracker tracker_;
    std::vector<std::pair<PageNumber, Checksum>> children_;
    std::vector<Bytes> keys_;
    Width kw_;
    size_t key_bytes_ = 0;
};

}  // namespace tlvd
