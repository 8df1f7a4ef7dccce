/*
 * Gathers the entries of a leaf, or the children and keys of a branch, and then writes them into
 * newly allocated pages. The caller pushes in key order, since nothing here sorts, asks
 * should_split(), and calls build() for one page or build_split() for two pages and the key that
 * separates them. Byte totals are kept up while pushing, so the split test needs no pass over the
 * entries. build() and build_split() take the tracker's lock once and hold it over each write()
 * they make.
 */
#include "tree_store/btree_base.hpp"

#include <common/try.hpp>

#include <cstring>
#include <mutex>

namespace tlvd {

namespace {

// A new page's buffer is not zeroed (a reused one may even hold an old page); the unused header bytes
// are hashed and the bytes after the entries are stored, so they are zeroed to keep a new page a
// function of its entries alone. The writers fill every other byte below `used`.
void zero_unwritten(PageMut& page, size_t header_size, size_t used) {
    auto b = page.memory_mut();
    // The last memset's length is unsigned: a `used` beyond the buffer would wrap to a huge count.
    TLVD_ASSERT(used >= header_size && used <= b.size(), "page entries outside the page");
    b[UNUSED_HEADER_BYTE_OFFSET] = 0;
    std::memset(b.data() + ENTRY_COUNT_END, 0, header_size - ENTRY_COUNT_END);
    std::memset(b.data() + used, 0, b.size() - used);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// LeafBuilder

LeafBuilder::LeafBuilder(PageStore& mem, SharedPageTracker tracker, size_t capacity, Width kw, Width vw)
    : mem_(mem), tracker_(std::move(tracker)), kw_(kw), vw_(vw) {
    entries_.reserve(capacity);
}

void LeafBuilder::push(Bytes key, Bytes value) {
    key_bytes_ += key.size();
    value_bytes_ += value.size();
    entries_.emplace_back(key, value);
}

// `except` is an index in the source leaf; the entries after it move down by one in the builder,
// and nullopt takes them all.
void LeafBuilder::push_all_except(const LeafReader& leaf, std::optional<size_t> except) {
    for (size_t i = 0; i < leaf.num_pairs(); ++i) {
        if (except && *except == i) continue;
        auto e = leaf.entry(i);
        TLVD_ASSERT(e.has_value(), "unreadable leaf entry");
        push(e->first, e->second);
    }
}

// A lone entry cannot be divided, so it never asks for a split even when it exceeds the page size;
// build() then requests a page for its full size.
bool LeafBuilder::should_split() const {
    return entries_.size() >= 2 && leaf_size(entries_.size(), key_bytes_ + value_bytes_, kw_, vw_) > mem_.page_size();
}

// Index of the first entry of the right half, chosen by bytes and not by count. Entries of 10, 10,
// 10 and 30 bytes give half = 30, reached at i = 2, so d = 3. The loop stops before the last
// entry, so with two or more entries neither half is empty: sizes 5 and 100 give d = 1.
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

// Tells where entry i lands after build_split(): the flag is true for the right page, and the
// index counts within that page. With d = 3, entry 2 gives {false, 2} and entry 4 gives {true, 1}.
std::pair<bool, size_t> LeafBuilder::split_position(size_t i) const {
    const size_t d = split_point();
    return i < d ? std::pair{false, i} : std::pair{true, i - d};
}

// The caller holds the tracker's lock.
StorageResult<PageMut> LeafBuilder::write(size_t from, size_t to) {
    // The running totals cover the whole builder, so a half has to sum its own range. The key
    // total is also needed alone, because the values start where the keys end.
    size_t kb = 0, vb = 0;
    for (size_t i = from; i < to; ++i) {
        kb += entries_[i].first.size();
        vb += entries_[i].second.size();
    }
    const size_t used = leaf_size(to - from, kb + vb, kw_, vw_);
    TRY_ASSIGN(page, mem_.allocate_to_fill(used, tracker_->policy));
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
    std::lock_guard lock(tracker_->mu);
    TRY_ASSIGN(left, write(0, d));
    TRY_ASSIGN(right, write(d, entries_.size()));
    // The separator is the left page's last key, which also stays in that leaf: a child's keys are
    // at most its separator, so a search for this very key goes left.
    const Bytes sep = entries_[d - 1].first;
    return BuiltSplit{std::move(left), std::vector<uint8_t>(sep.begin(), sep.end()), std::move(right)};
}

// ---------------------------------------------------------------------------------------------
// BranchBuilder

BranchBuilder::BranchBuilder(PageStore& mem, SharedPageTracker tracker, size_t child_capacity, Width kw)
    : mem_(mem), tracker_(std::move(tracker)), kw_(kw) {
    children_.reserve(child_capacity);
    // A branch has one key fewer than children; the test for zero keeps the unsigned subtraction
    // from wrapping.
    keys_.reserve(child_capacity == 0 ? 0 : child_capacity - 1);
}

void BranchBuilder::push_child(PageNumber page, Checksum checksum) { children_.emplace_back(page, checksum); }

void BranchBuilder::push_key(Bytes key) {
    key_bytes_ += key.size();
    keys_.push_back(key);
}

// Alternates child and key, and the last child comes without a key, which leaves the one extra
// child that build() asserts.
void BranchBuilder::push_all(const BranchReader& branch) {
    for (size_t i = 0; i < branch.count_children(); ++i) {
        auto child = branch.child_page(i);
        TLVD_ASSERT(child.has_value(), "unreadable branch child");
        push_child(*child, branch.child_checksum(i));
        if (i < branch.num_keys()) {
            auto key = branch.key(i);
            TLVD_ASSERT(key.has_value(), "unreadable branch separator");
            push_key(*key);
        }
    }
}

// Only the pointer and its checksum change. The neighbouring keys stay, so the new child must
// still fit between them.
void BranchBuilder::replace_child(size_t i, PageNumber page, Checksum checksum) {
    TLVD_ASSERT(i < children_.size(), "replaced child out of range");
    children_[i] = {page, checksum};
}

// Three keys are the fewest that can split: one moves up and each half keeps one.
bool BranchBuilder::should_split() const {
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
    // n keys need n + 1 children: the first is written alone, then each key goes in with the child
    // on its right.
    w.write_first_child(children_[first_child].first, children_[first_child].second);
    for (size_t i = 0; i < n; ++i) {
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
    // The middle key goes up to the parent and stays in neither half, unlike a leaf's separator.
    // With n = 5, d = 2: the left page gets keys 0-1 and children 0-2, the right page keys 3-4 and
    // children 3-5.
    const size_t d = n / 2;
    size_t left_bytes = 0;
    for (size_t i = 0; i < d; ++i) left_bytes += keys_[i].size();
    const Bytes sep = keys_[d];
    std::lock_guard lock(tracker_->mu);
    TRY_ASSIGN(left, write(0, d, 0, left_bytes));
    TRY_ASSIGN(right, write(d + 1, n, d + 1, key_bytes_ - left_bytes - sep.size()));
    return BuiltSplit{std::move(left), std::vector<uint8_t>(sep.begin(), sep.end()), std::move(right)};
}

}  // namespace tlvd
