/*
 * Inserts, removes and overwrites entries of a B-tree by walking down from root_ to one leaf and
 * handing an outcome back up through the recursion. Each level turns its child's outcome into one
 * of its own: a new page number, a split to absorb, or a page too small to stand alone. Pages are
 * normally rebuilt as new ones and the old ones released; a page of this transaction that nobody
 * else reads may be edited where it lies. Pages written here carry PLACEHOLDER_CHECKSUM. Before
 * recursing, insert and remove check each page's layout, and root_ is replaced only after the walk
 * has succeeded.
 */
#include "tree_store/btree_mutate.hpp"

#include <common/try.hpp>

#include <cstring>

namespace tlvd {

namespace {

// Pages read from the file may be damaged: they are checked before the mutation relies on them,
// once while they stay cached.
StorageResult<uint8_t> checked_kind(const PageImpl& page, const TreeSpec& spec) {
    // The mark for a passed check lives on the buffer, so it goes when the buffer goes, and a page
    // read again gets the thorough check again.
    const PageBuffer& buffer = *page.buffer();
    const std::optional<uint64_t> shape = layout_shape(spec.key_width, spec.value_width);
    // The mark belongs to one pair of widths: a buffer checked for other widths, or widths that
    // have no shape, are checked thoroughly. Otherwise check_page still runs, just not in its
    // thorough form.
    const bool thorough = !shape || !buffer.layout_sound_for(*shape);
    TRY_ASSIGN(kind, check_page(page.memory(), page.get_page_number(), spec.key_width, spec.value_width, thorough));
    // Reached only when check_page succeeded, since TRY_ASSIGN returns on failure; a damaged page
    // is therefore never marked.
    if (thorough && shape) buffer.set_layout_sound_for(*shape);
    return kind;
}

// Entries of a branch the mutation already checked thoroughly.
Bytes separator_at(const BranchReader& branch, size_t i) {
    auto s = branch.key(i);
    // A missing key here means a broken precondition, not bad input: callers must have passed the
    // page through checked_kind first.
    TLVD_ASSERT(s.has_value(), "unreadable branch separator");
    return *s;
}

PageNumber child_at(const BranchReader& branch, size_t i) {
    auto p = branch.child_page(i);
    TLVD_ASSERT(p.has_value(), "unreadable branch child");
    return *p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

struct MutateHelper::Split {
    // The greatest key of the left page: keys up to and including it belong left, greater ones to
    // `page`.
    std::vector<uint8_t> separator;
    // The right page. The left one travels in InsertOutcome::page.
    PageNumber page;
    Checksum checksum;
};

// What a subtree reports after an insert. `page` and `checksum` replace the child's slot in the
// parent; when `split` is set, the parent must also add its separator and right page directly
// after that slot. `previous` is set only when the key existed, which is how insert knows whether
// the tree grew.
struct MutateHelper::InsertOutcome {
    PageNumber page;
    Checksum checksum;
    std::optional<Split> split;
    ValueGuardMut inserted;
    std::optional<ValueGuard> previous;
};

// What a subtree reports after a removal. Whole and BranchUnderfull name a written page,
// BranchCollapsed names the single child that is left, and the two leaf kinds leave `page` and
// `checksum` unset because no replacement leaf has been written yet.
struct MutateHelper::DeleteOutcome {
    enum class Kind : uint8_t { Whole, LeafEmptied, LeafUnderfull, BranchUnderfull, BranchCollapsed };
    Kind kind = Kind::Whole;
    PageNumber page;
    Checksum checksum;
    SharedPageBuffer buffer;  // LeafUnderfull: the old leaf's bytes
    size_t removed = 0;       // LeafUnderfull: the removed entry

    // Also the answer for a key that was not found: the unchanged page and checksum, paired with
    // an empty value.
    static DeleteOutcome whole(PageNumber p, Checksum c) { return {Kind::Whole, p, c, nullptr, 0}; }
};

// A child merged with its sibling: one page, or two and the separator between them.
struct MutateHelper::Merged {
    // In key order. `separator` has a meaning only when there are two pages.
    std::vector<std::pair<PageNumber, Checksum>> pages;
    std::vector<uint8_t> separator;
};

LeafBuilder MutateHelper::leaf_builder(size_t capacity) const {
    return LeafBuilder(mem_, tracker_, capacity, spec_.key_width, spec_.value_width);
}
BranchBuilder MutateHelper::branch_builder(size_t capacity) const {
    return BranchBuilder(mem_, tracker_, capacity, spec_.key_width);
}

// In place only for pages of this transaction that no guard or range still reads: an edit must
// never change bytes a live guard lends out.
bool MutateHelper::dirty(PageNumber page) const { return modify_ && mem_.uncommitted(page); }

// The page handle passed in is itself one of the two holders allowed. A third, such as a guard on
// an earlier value, sends the caller down the copying path.
bool MutateHelper::editable(const PageImpl& page, bool dirty) const { return dirty && page.buffer().use_count() <= 2; }

// conditional_free for a page whose dirtiness the caller already asked.
void MutateHelper::release(PageNumber page, bool dirty) {
    // `dirty` must come from dirty(page): a page that is not of this transaction has to go to
    // freed_, where its number is only recorded, instead of being freed at once.
    if (dirty) {
        free_now(page);
    } else {
        freed_.push_back(page);
    }
}

void MutateHelper::free_now(PageNumber page) {
    // The tracker's mutex covers the free because mem_.free is given the tracker's policy, which
    // is shared state.
    std::lock_guard lock(tracker_->mu);
    mem_.free(page, tracker_->policy);
}

void MutateHelper::conditional_free(PageNumber page) {
    // Without in-place changes even a page of this transaction is only listed, matching dirty(),
    // which is false for every page in that mode.
    if (!modify_) {
        freed_.push_back(page);
        return;
    }
    std::lock_guard lock(tracker_->mu);
    if (!mem_.free_if_uncommitted(page, tracker_->policy)) freed_.push_back(page);
}

// ---------------------------------------------------------------------------------------------
// Insert

StorageResult<std::pair<std::optional<ValueGuard>, ValueGuardMut>> MutateHelper::insert(Bytes key, Bytes value) {
    // The first entry makes the root a leaf of its own, with length 1.
    if (!root_) {
        auto b = leaf_builder(1);
        b.push(key, value);
        TRY_ASSIGN(page, b.build());
        const PageNumber pn = page.get_page_number();
        const size_t start = *LeafReader(page.memory(), spec_.key_width, spec_.value_width).value_start(0);
        root_ = TreeRoot{pn, PLACEHOLDER_CHECKSUM, 1};
        return std::pair{std::optional<ValueGuard>{}, ValueGuardMut(std::move(page), start, value.size())};
    }
    TRY_ASSIGN(root_page, fetch(root_->root, root_->checksum));
    // Assume the path runs down the tree's right edge; insert_branch clears this at the first step
    // that does not take the last child. It must be set anew for each insert, as insert_leaf
    // relies on it to recognise an append.
    rightmost_ = true;
    TRY_ASSIGN(out, insert_helper(std::move(root_page), root_->checksum, key, value));
    // Replacing a value leaves the length alone: 7 entries stay 7 when `previous` is set and
    // become 8 when it is not.
    TreeRoot next{out.page, out.checksum, root_->length + (out.previous ? 0 : 1)};
    // The root itself split and has no parent to absorb it, so a new branch over both halves
    // becomes the root and the tree grows one level.
    if (out.split) {
        auto b = branch_builder(2);
        b.push_child(out.page, out.checksum);
        b.push_key(out.split->separator);
        b.push_child(out.split->page, out.split->checksum);
        TRY_ASSIGN(branch, b.build());
        next.root = branch.get_page_number();
        next.checksum = PLACEHOLDER_CHECKSUM;
    }
    // Set last, after everything that can fail: an error above returns with the old root still
    // recorded.
    root_ = next;
    return std::pair{std::move(out.previous), std::move(out.inserted)};
}

StorageResult<MutateHelper::InsertOutcome> MutateHelper::insert_helper(PageImpl page, Checksum checksum, Bytes key,
                                                                       Bytes value) {
    TRY_ASSIGN(kind, checked_kind(page, spec_));
    if (kind == LEAF) return insert_leaf(std::move(page), checksum, key, value);
    return insert_branch(std::move(page), key, value);
}

StorageResult<MutateHelper::InsertOutcome> MutateHelper::insert_leaf(PageImpl page, Checksum checksum, Bytes key,
                                                                     Bytes value) {
    const Width kw = spec_.key_width, vw = spec_.value_width;
    const PageNumber pn = page.get_page_number();
    LeafReader leaf(page.memory(), kw, vw);
    const size_t n = leaf.num_pairs();
    TLVD_ASSERT(n > 0, "leaf without entries");
    // `pos` is the entry's index when found, else the index the key would take; n means past the
    // last entry.
    const auto [pos, found] = leaf.position(key, spec_.compare);

    // A leaf whose single entry fills a page is never copied: the new key gets a leaf of its own. So
    // does a key past the end of the tree's last leaf when that leaf is full: keys that come in
    // order leave full leaves behind them instead of halves that nothing fills again.
    const bool fills_alone = n == 1 && leaf.total_length() >= mem_.page_size();
    // With 4096-byte pages and a full last leaf holding keys 1 to 50, inserting 51 keeps that leaf
    // as it is, puts 51 in a fresh leaf and reports 50 as the separator. An even split would leave
    // two half-full leaves instead.
    const bool appends_past_full = rightmost_ && pos == n &&
        leaf_size(n + 1, leaf.pairs_length(0, n) + key.size() + value.size(), kw, vw) > mem_.page_size();
    // Only for new keys: replacing an existing one must change the leaf that holds it, or the key
    // would appear twice.
    if (!found && (fills_alone || appends_past_full)) {
        auto b = leaf_builder(1);
        b.push(key, value);
        TRY_ASSIGN(fresh, b.build());
        const PageNumber fresh_pn = fresh.get_page_number();
        const size_t start = *LeafReader(fresh.memory(), kw, vw).value_start(0);
        ValueGuardMut inserted(std::move(fresh), start, value.size());
        // Position 0 comes only from the fills_alone case. The fresh leaf goes to the left, its
        // one key is the separator, and the old leaf becomes the right page with its old checksum,
        // as its bytes did not change.
        if (pos == 0) {
            const Bytes k = key;
            return InsertOutcome{
                fresh_pn, PLACEHOLDER_CHECKSUM, Split{{k.begin(), k.end()}, pn, checksum}, std::move(inserted), {}};
        }
        // The old leaf stays the left page, untouched and not released, so its number and checksum
        // go back as they came.
        const Bytes old_key = leaf.key(n - 1);
        return InsertOutcome{pn,
                             checksum,
                             Split{{old_key.begin(), old_key.end()}, fresh_pn, PLACEHOLDER_CHECKSUM},
                             std::move(inserted),
                             {}};
    }

    // Asked once and kept: the same answer decides below whether the old page is edited, freed at
    // once or only listed.
    const bool is_dirty = dirty(pn);
    if (editable(page, is_dirty) &&
        LeafEditor::fits_in_place(page.memory(), pn.order, pos, found, kw, vw, key, value)) {
        // The old value has to be copied out, since the edit overwrites the bytes a shared guard
        // would point to. It must also happen before the handle is dropped, because `leaf` reads
        // through it.
        std::optional<ValueGuard> previous;
        if (found) {
            auto [vs, ve] = *leaf.value_range(pos);
            const Bytes old = page.memory().subspan(vs, ve - vs);
            previous = ValueGuard::owned({old.begin(), old.end()});
        }
        page = PageImpl(nullptr, pn);  // the editor needs the buffer to itself
        TRY_ASSIGN(mut, mem_.get_page_mut(pn));
        LeafEditor(mut.memory_mut(), kw, vw).insert(pos, found, key, value);
        // Looked up after the edit, as inserting an entry or changing a value's length can move
        // where the value starts.
        const size_t start = *LeafReader(mut.memory(), kw, vw).value_start(pos);
        return InsertOutcome{pn, PLACEHOLDER_CHECKSUM, std::nullopt, ValueGuardMut(std::move(mut), start, value.size()),
                             std::move(previous)};
    }

    // Rebuilds the leaf with the new entry in its place. For three entries and pos 1, a new key
    // gives e0, new, e1, e2, while a found key gives e0, new, e2. A key past the end is pushed
    // after the loop.
    auto b = leaf_builder(n + 1);
    for (size_t j = 0; j < n; ++j) {
        if (j == pos) b.push(key, value);
        if (!(found && j == pos)) {
            auto e = leaf.entry(j);
            TLVD_ASSERT(e.has_value(), "unreadable leaf entry");
            b.push(e->first, e->second);
        }
    }
    if (pos == n) b.push(key, value);

    std::optional<InsertOutcome> out;
    if (b.should_split()) {
        // The new entry may land in either half; this gives the half and the entry's index within
        // it, so the returned guard lends out the right bytes.
        auto [right_side, idx] = b.split_position(pos);
        TRY_ASSIGN(split, b.build_split());
        PageMut& holder = right_side ? split.right : split.left;
        const size_t start = *LeafReader(holder.memory(), kw, vw).value_start(idx);
        // Both numbers are read before `holder`, which is one of the two halves, is moved into the
        // guard.
        const PageNumber left = split.left.get_page_number(), right = split.right.get_page_number();
        ValueGuardMut inserted(std::move(holder), start, value.size());
        out.emplace(InsertOutcome{left,
                                  PLACEHOLDER_CHECKSUM,
                                  Split{std::move(split.separator), right, PLACEHOLDER_CHECKSUM},
                                  std::move(inserted),
                                  {}});
    } else {
        TRY_ASSIGN(built, b.build());
        const PageNumber npn = built.get_page_number();
        const size_t start = *LeafReader(built.memory(), kw, vw).value_start(pos);
        out.emplace(InsertOutcome{
            npn, PLACEHOLDER_CHECKSUM, std::nullopt, ValueGuardMut(std::move(built), start, value.size()), {}});
    }

    // The old leaf can go only now: the builder has been fed from its entries and the new pages
    // are written.
    if (!found) {
        page = PageImpl(nullptr, pn);
        release(pn, is_dirty);
    } else {
        auto [vs, ve] = *leaf.value_range(pos);
        const size_t len = ve > vs ? ve - vs : 0;
        if (is_dirty) {
            // The guard keeps the buffer rather than the page: the page number is freed at once,
            // while the old value's bytes live on for as long as the guard does.
            SharedPageBuffer kept = page.buffer();
            page = PageImpl(nullptr, pn);
            free_now(pn);
            out->previous = ValueGuard::shared_buffer(std::move(kept), vs, len);
        } else {
            // A page that is not freed here can be lent out whole, so the old value needs no copy.
            freed_.push_back(pn);
            out->previous = ValueGuard::shared_page(std::move(page), vs, len);
        }
    }
    return std::move(*out);
}

StorageResult<MutateHelper::InsertOutcome> MutateHelper::insert_branch(PageImpl page, Bytes key, Bytes value) {
    const PageNumber pn = page.get_page_number();
    BranchReader branch(page.memory(), spec_.key_width);
    const size_t k = branch.num_keys();
    const auto [idx, child_pn] = branch.child_for_key(key, spec_.compare);
    // Once off the right edge, the flag stays false for the rest of the descent, even if the
    // levels below take their last child.
    if (idx != k) rightmost_ = false;
    const Checksum child_sum = branch.child_checksum(idx);
    TRY_ASSIGN(child, fetch(child_pn, child_sum));
    TRY_ASSIGN(out, insert_helper(std::move(child), child_sum, key, value));

    // A child changed in place keeps its slot as it is: the branch needs no write. Such a child is a
    // page of this transaction, so its branch is one too.
    if (!out.split && child_pn == out.page && child_sum == out.checksum) {
        // The parent makes the same comparison with this result, so when its slot already holds
        // this page and the placeholder, it skips its write as well.
        out.page = pn;
        out.checksum = PLACEHOLDER_CHECKSUM;
        return out;
    }
    const bool is_dirty = dirty(pn);
    if (out.split && editable(page, is_dirty) && split_fits_in_place(branch, pn, out.split->separator)) {
        TRY(insert_split_in_place(page, idx, out));
        out.page = pn;
        out.checksum = PLACEHOLDER_CHECKSUM;
        // The split is absorbed here. Left set, it would make the parent add the same separator
        // and right page a second time.
        out.split.reset();
        return out;
    }
    // The child moved or its checksum changed, but the number of entries did not, so one slot is
    // overwritten and the layout stays.
    if (!out.split && editable(page, is_dirty)) {
        page = PageImpl(nullptr, pn);
        TRY_ASSIGN(mut, mem_.get_page_mut(pn));
        BranchEditor(mut.memory_mut()).write_child(idx, out.page, out.checksum);
        out.page = pn;
        out.checksum = PLACEHOLDER_CHECKSUM;
        return out;
    }

    if (!out.split) {
        TRY_ASSIGN(copied, copy_branch(branch, idx, out.page, out.checksum));
        // An empty result means the branch is due to be split, which only the builder below does.
        if (copied) {
            page = PageImpl(nullptr, pn);
            release(pn, is_dirty);
            out.page = *copied;
            out.checksum = PLACEHOLDER_CHECKSUM;
            return out;
        }
    }

    // Room for the k + 1 children there are and one more from a split. With k = 2, idx = 1 and a
    // split child, the order is c0, s0, left, new separator, right, s1, c2.
    auto b = branch_builder(k + 2);
    for (size_t i = 0; i <= k; ++i) {
        if (i > 0) b.push_key(separator_at(branch, i - 1));
        if (i == idx) {
            b.push_child(out.page, out.checksum);
            if (out.split) {
                b.push_key(out.split->separator);
                b.push_child(out.split->page, out.split->checksum);
            }
        } else {
            b.push_child(child_at(branch, i), branch.child_checksum(i));
        }
    }
    std::optional<Split> split;
    PageNumber first;
    if (b.should_split()) {
        TRY_ASSIGN(built, b.build_split());
        first = built.left.get_page_number();
        split = Split{std::move(built.separator), built.right.get_page_number(), PLACEHOLDER_CHECKSUM};
    } else {
        TRY_ASSIGN(built, b.build());
        first = built.get_page_number();
    }
    // Dropped only after the build, since `branch` reads its separators and children from this
    // page.
    page = PageImpl(nullptr, pn);
    release(pn, is_dirty);
    out.page = first;
    out.checksum = PLACEHOLDER_CHECKSUM;
    // Replaces the child's split with this branch's own, or clears it when the rebuilt branch fits
    // one page.
    out.split = std::move(split);
    return out;
}

// Whether a branch gains a split child's separator in place: only where the builder would write the
// same bytes, one base page and no split.
bool MutateHelper::split_fits_in_place(const BranchReader& branch, PageNumber pn, Bytes separator) const {
    const size_t k = branch.num_keys();
    // A page of a higher order is larger than one base page, so it is left to the builder.
    if (pn.order != 0 || k + 1 > MAX_ENTRIES) return false;
    // Everything after the fixed part is key bytes: with 300 of them and a 20-byte separator, the
    // size is asked for k + 1 keys and 320 bytes.
    const size_t key_bytes = branch.total_length() - branch_keys_offset(k, spec_.key_width);
    return branch_size(k + 1, key_bytes + separator.size(), spec_.key_width) <= mem_.page_size();
}

// Rewrites the branch with child idx replaced by the split's left page and the separator and right
// page after it, from a copy of the old entries. The bytes after the entries stay zero, as the page
// only grows.
StorageResult<void> MutateHelper::insert_split_in_place(PageImpl& page, size_t idx, const InsertOutcome& out) {
    // Requires out.split to be set and split_fits_in_place to have agreed; neither is tested again
    // here.
    const PageNumber pn = page.get_page_number();
    const size_t used = BranchReader(page.memory(), spec_.key_width).total_length();
    // The entries are written over the place they are read from, so they must come from a copy.
    const std::vector<uint8_t> old(page.memory().begin(), page.memory().begin() + static_cast<std::ptrdiff_t>(used));
    page = PageImpl(nullptr, pn);  // the editor needs the buffer to itself
    TRY_ASSIGN(mut, mem_.get_page_mut(pn));
    BranchEditor(mut.memory_mut())
        .write_split_child(BranchReader(old, spec_.key_width), spec_.key_width, idx, {out.page, out.checksum},
                           out.split->separator, {out.split->page, out.split->checksum});
    return {};
}

// A branch whose one child changed, copied whole instead of rebuilt entry by entry. The copy is
// the page the builder would write: the same allocation, the same layout (the branch passed the
// thorough check), zeros in the unused header bytes and after the entries. Nothing when the builder
// would split the branch instead.
StorageResult<std::optional<PageNumber>> MutateHelper::copy_branch(const BranchReader& branch, size_t idx,
                                                                   PageNumber child, Checksum checksum) {
    const size_t used = branch.total_length();
    // A branch with fewer than three keys is copied even when it is longer than a page, into an
    // allocation large enough for `used`.
    if (branch.num_keys() >= 3 && used > mem_.page_size()) return std::optional<PageNumber>{};
    const Bytes source = branch.bytes();
    TLVD_ASSERT(used >= BRANCH_HEADER_SIZE && used <= source.size(), "branch entries outside the checked page");
    // Held to the end of the function, as allocation works on the tracker's shared policy.
    std::lock_guard lock(tracker_->mu);
    TRY_ASSIGN(fresh, mem_.allocate_to_fill(used, tracker_->policy));
    const MutBytes target = fresh.memory_mut();
    std::memcpy(target.data(), source.data(), used);
    // A fresh page may hold old bytes; clearing the tail makes its content depend on the entries
    // alone.
    std::memset(target.data() + used, 0, target.size() - used);
    target[UNUSED_HEADER_BYTE_OFFSET] = 0;
    std::memset(target.data() + ENTRY_COUNT_END, 0, BRANCH_HEADER_SIZE - ENTRY_COUNT_END);
    BranchEditor(target).write_child(idx, child, checksum);
    return std::optional<PageNumber>(fresh.get_page_number());
}

// ---------------------------------------------------------------------------------------------
// Delete

StorageResult<std::optional<ValueGuard>> MutateHelper::remove(Bytes key) {
    if (!root_) return std::optional<ValueGuard>{};
    TRY_ASSIGN(root_page, fetch(root_->root, root_->checksum));
    TRY_ASSIGN(res, delete_helper(std::move(root_page), root_->checksum, key));
    auto& [outcome, value] = res;
    // No value means the key was not in the tree: nothing was changed, so root_ and its length
    // stay.
    if (!value) return std::optional<ValueGuard>{};
    const uint64_t length = root_->length - 1;
    using K = DeleteOutcome::Kind;
    switch (outcome.kind) {
        case K::Whole:
        case K::BranchUnderfull:
        case K::BranchCollapsed:
            // The root has no sibling, so an under-full branch simply stays. For a collapsed one,
            // outcome.page is its last child, which becomes the root, and the tree loses one
            // level.
            root_ = TreeRoot{outcome.page, outcome.checksum, length};
            break;
        case K::LeafEmptied:
            root_.reset();
            break;
        case K::LeafUnderfull: {
            // An under-full root leaf has no sibling to merge with: it is rebuilt alone.
            LeafReader old(outcome.buffer->bytes(), spec_.key_width, spec_.value_width);
            auto b = leaf_builder(old.num_pairs() - 1);
            b.push_all_except(old, outcome.removed);
            // A root leaf holds the whole tree, so its entries must match the recorded length: for
            // a length of 5, the rebuilt leaf must have 4.
            if (b.len() != length)
                return corrupted("Tree length " + std::to_string(length + 1) + " does not match its root leaf of " +
                                 std::to_string(old.num_pairs()) + " entries");
            TRY_ASSIGN(built, b.build());
            root_ = TreeRoot{built.get_page_number(), PLACEHOLDER_CHECKSUM, length};
            break;
        }
    }
    return std::move(value);
}

MutateHelper::DeleteResult MutateHelper::delete_helper(PageImpl page, Checksum checksum, Bytes key) {
    TRY_ASSIGN(kind, checked_kind(page, spec_));
    if (kind == LEAF) return delete_leaf(std::move(page), checksum, key);
    return delete_branch(std::move(page), checksum, key);
}

MutateHelper::DeleteResult MutateHelper::delete_leaf(PageImpl page, Checksum checksum, Bytes key) {
    const Width kw = spec_.key_width, vw = spec_.value_width;
    const PageNumber pn = page.get_page_number();
    const size_t P = mem_.page_size();
    LeafReader leaf(page.memory(), kw, vw);
    const size_t n = leaf.num_pairs();
    const auto [i, found] = leaf.position(key, spec_.compare);
    if (!found) return std::pair{DeleteOutcome::whole(pn, checksum), std::optional<ValueGuard>{}};

    // The leaf's size once entry i is gone, computed before anything is written. With 4096-byte
    // pages, 2048 or more allows removal in place, less than 1365 asks for a merge, and sizes
    // between are rebuilt alone.
    const size_t remaining = leaf_size(n - 1, leaf.pairs_length(0, n) - leaf.pairs_length(i, i + 1), kw, vw);
    auto ranges = leaf.entry_ranges(i);
    TLVD_ASSERT(ranges.has_value(), "unreadable leaf entry");
    const size_t vs = ranges->value_start, len = ranges->value_end - ranges->value_start;

    const bool is_dirty = dirty(pn);
    // A single entry is excluded because an emptied leaf must leave its parent, which a removal
    // inside the page cannot do.
    if (pending_ && n != 1 && remaining >= P / 2 && editable(page, is_dirty)) {
        page = PageImpl(nullptr, pn);
        TRY_ASSIGN(mut, mem_.get_page_mut(pn));
        // The entry is still in the page when this returns: the guard lends out its value and
        // carries the index and widths for the removal. The outcome and the tree's length already
        // count it as gone.
        auto guard = ValueGuard::with_pending_removal(std::move(mut), vs, len, PendingRemoval{i, kw, vw, pending_});
        return std::pair{DeleteOutcome::whole(pn, PLACEHOLDER_CHECKSUM), std::optional<ValueGuard>(std::move(guard))};
    }

    DeleteOutcome outcome;
    if (n == 1) {
        outcome.kind = DeleteOutcome::Kind::LeafEmptied;
    } else if (remaining < P / 3) {
        // Nothing is written yet. The parent picks a sibling and builds the merged leaf from these
        // bytes, leaving out entry `removed`, which saves writing a page that would be replaced at
        // once.
        outcome.kind = DeleteOutcome::Kind::LeafUnderfull;
        outcome.buffer = page.buffer();
        outcome.removed = i;
    } else {
        auto b = leaf_builder(n - 1);
        b.push_all_except(leaf, i);
        TRY_ASSIGN(built, b.build());
        outcome = DeleteOutcome::whole(built.get_page_number(), PLACEHOLDER_CHECKSUM);
    }

    std::optional<ValueGuard> value;
    if (is_dirty) {
        // The buffer outlives the freed page number for the value's guard, and for outcome.buffer
        // if the leaf is to be merged.
        SharedPageBuffer kept = page.buffer();
        page = PageImpl(nullptr, pn);
        free_now(pn);
        value = ValueGuard::shared_buffer(std::move(kept), vs, len);
    } else {
        freed_.push_back(pn);
        value = ValueGuard::shared_page(std::move(page), vs, len);
    }
    return std::pair{std::move(outcome), std::move(value)};
}

MutateHelper::DeleteResult MutateHelper::delete_branch(PageImpl page, Checksum checksum, Bytes key) {
    const PageNumber pn = page.get_page_number();
    BranchReader branch(page.memory(), spec_.key_width);
    const auto [c, child_pn] = branch.child_for_key(key, spec_.compare);
    const Checksum child_sum = branch.child_checksum(c);
    TRY_ASSIGN(child, fetch(child_pn, child_sum));
    TRY_ASSIGN(res, delete_helper(std::move(child), child_sum, key));
    auto& [outcome, value] = res;
    // The key was not below this branch, so its own page and checksum go back unchanged.
    if (!value) return std::pair{DeleteOutcome::whole(pn, checksum), std::optional<ValueGuard>{}};

    const bool is_dirty = dirty(pn);
    // The child can stand alone, so only its slot changes. The other kinds remove a child or join
    // it with a neighbour and need the branch rebuilt.
    if (outcome.kind == DeleteOutcome::Kind::Whole) {
        if (editable(page, is_dirty)) {
            page = PageImpl(nullptr, pn);
            TRY_ASSIGN(mut, mem_.get_page_mut(pn));
            BranchEditor(mut.memory_mut()).write_child(c, outcome.page, outcome.checksum);
            return std::pair{DeleteOutcome::whole(pn, PLACEHOLDER_CHECKSUM), std::move(value)};
        }
        auto b = branch_builder(branch.count_children());
        b.push_all(branch);
        b.replace_child(c, outcome.page, outcome.checksum);
        TRY_ASSIGN(built, b.build());
        const PageNumber npn = built.get_page_number();
        page = PageImpl(nullptr, pn);
        release(pn, is_dirty);
        return std::pair{DeleteOutcome::whole(npn, PLACEHOLDER_CHECKSUM), std::move(value)};
    }

    // The merge reads separators and children from `page`, so the handle and the page number are
    // given up only after it returns.
    TRY_ASSIGN(merged, merge_child(page, c, std::move(outcome)));
    page = PageImpl(nullptr, pn);
    release(pn, is_dirty);
    return std::pair{std::move(merged), std::move(value)};
}

// ---------------------------------------------------------------------------------------------
// Merges after a delete

namespace {

// The sibling a child merges with: its left neighbour, or the right one for the first child.
size_t sibling_index(size_t c) { return c == 0 ? 1 : c - 1; }

}  // namespace

// Writes the merged child into one page, or two when it overflows, rebuilds the branch around it
// and releases the sibling the merge replaced.
template <class Builder>
StorageResult<MutateHelper::DeleteOutcome> MutateHelper::merge_into_parent(Builder& merged_child,
                                                                           const BranchReader& branch, size_t c,
                                                                           size_t s, PageImpl sibling) {
    // `sibling` is held by value so that its bytes stay readable until the merged pages are built.
    // One page or two come out, depending on should_split.
    Merged merged;
    if (merged_child.should_split()) {
        TRY_ASSIGN(built, merged_child.build_split());
        merged.pages = {{built.left.get_page_number(), PLACEHOLDER_CHECKSUM},
                        {built.right.get_page_number(), PLACEHOLDER_CHECKSUM}};
        merged.separator = std::move(built.separator);
    } else {
        TRY_ASSIGN(built, merged_child.build());
        merged.pages = {{built.get_page_number(), PLACEHOLDER_CHECKSUM}};
    }
    TRY_ASSIGN(out, replace_merged_pair(branch, c, s, merged));
    const PageNumber sibling_pn = sibling.get_page_number();
    // The handle goes before the page is freed. The sibling may or may not be of this transaction,
    // which conditional_free finds out.
    sibling = PageImpl(nullptr, sibling_pn);
    conditional_free(sibling_pn);
    return out;
}

// Rebuilds a branch whose child c was emptied or fell under-full; releases the pages the merge
// replaced (the branch itself is released by the caller).
StorageResult<MutateHelper::DeleteOutcome> MutateHelper::merge_child(const PageImpl& page, size_t c,
                                                                     DeleteOutcome child) {
    using K = DeleteOutcome::Kind;
    BranchReader branch(page.memory(), spec_.key_width);
    if (child.kind == K::LeafEmptied) return drop_emptied_leaf(branch, c);
    if (child.kind == K::LeafUnderfull) return merge_underfull_leaf(branch, c, child);
    // Left are BranchUnderfull and BranchCollapsed; delete_branch deals with Whole before calling
    // here.
    return merge_underfull_branch(branch, c, child);
}

// The emptied leaf leaves the branch together with one separator beside it.
StorageResult<MutateHelper::DeleteOutcome> MutateHelper::drop_emptied_leaf(const BranchReader& branch, size_t c) {
    const size_t k = branch.num_keys();
    auto b = branch_builder(k + 1);
    // A branch has one key fewer than it has children, so one key must go too: the one after the
    // leaf, or the one before it for the last child. With k = 3 and c = 1 this leaves c0, s0, c2,
    // s2, c3; with c = 3 it leaves c0, s0, c1, s1, c2.
    const size_t dropped_key = c == k ? k - 1 : c;
    for (size_t j = 0; j <= k; ++j) {
        if (j != c) b.push_child(child_at(branch, j), branch.child_checksum(j));
        if (j < k && j != dropped_key) b.push_key(separator_at(branch, j));
    }
    return finish_branch(b);
}

StorageResult<PageImpl> MutateHelper::sibling_of(const BranchReader& branch, size_t s, uint8_t expected_kind) {
    TRY_ASSIGN(sibling, fetch(child_at(branch, s), branch.child_checksum(s)));
    TRY_ASSIGN(kind, checked_kind(sibling, spec_));
    // Children of one branch must all be leaves or all branches; merging across kinds would mix
    // entries with child pointers.
    if ((kind == LEAF) != (expected_kind == LEAF))
        return corrupted("Page " + page_text(sibling.get_page_number()) + " corrupted. Leaves at different depths");
    return sibling;
}

// The under-full leaf's remaining entries and its sibling's go into one leaf, or two when they
// overflow one.
StorageResult<MutateHelper::DeleteOutcome> MutateHelper::merge_underfull_leaf(const BranchReader& branch, size_t c,
                                                                              const DeleteOutcome& child) {
    const Width kw = spec_.key_width, vw = spec_.value_width;
    const size_t s = sibling_index(c);
    TRY_ASSIGN(sibling, sibling_of(branch, s, LEAF));
    LeafReader old(child.buffer->bytes(), kw, vw);
    LeafReader sib(sibling.memory(), kw, vw);
    // Merging would only build a leaf that has to be split again. The sibling keeps its page and
    // its slot, so it is not released.
    if (sib.num_pairs() == 1 && sib.total_length() >= mem_.page_size()) {
        // The sibling's one entry fills a page already: rebuild the under-full leaf alone.
        auto lb = leaf_builder(old.num_pairs() - 1);
        lb.push_all_except(old, child.removed);
        TRY_ASSIGN(built, lb.build());
        auto b = branch_builder(branch.num_keys() + 1);
        b.push_all(branch);
        b.replace_child(c, built.get_page_number(), PLACEHOLDER_CHECKSUM);
        return finish_branch(b);
    }
    auto lb = leaf_builder(old.num_pairs() + sib.num_pairs() - 1);
    // Entries must be pushed in key order, so the left page goes first. The child is on the left
    // only when it is the first one.
    if (c < s) {
        lb.push_all_except(old, child.removed);
        lb.push_all_except(sib, std::nullopt);
    } else {
        lb.push_all_except(sib, std::nullopt);
        lb.push_all_except(old, child.removed);
    }
    return merge_into_parent(lb, branch, c, s, std::move(sibling));
}

// An under-full branch (or the one child a collapsed branch left) joins its sibling's children,
// with the parent's separator between the two.
StorageResult<MutateHelper::DeleteOutcome> MutateHelper::merge_underfull_branch(const BranchReader& branch, size_t c,
                                                                                const DeleteOutcome& child) {
    const Width kw = spec_.key_width;
    const size_t s = sibling_index(c);
    // The key between the two children, whichever side the sibling is on: for c = 2 and s = 1 it
    // is separator 1. It comes down into the merged branch, where it parts the two groups of
    // children.
    const Bytes separator = separator_at(branch, std::min(c, s));
    TRY_ASSIGN(sibling, sibling_of(branch, s, BRANCH));
    BranchReader sib(sibling.memory(), kw);
    // Declared out here so that the page outlives the reader in `under`, which points into its
    // memory.
    std::optional<PageImpl> underfull_branch;
    std::optional<BranchReader> under;
    if (child.kind == DeleteOutcome::Kind::BranchUnderfull) {
        // Read before the sibling's bytes are used; both stay referenced until the merge is built.
        TRY_ASSIGN(p, mem_.get_page(child.page));
        underfull_branch = std::move(p);
        under.emplace(underfull_branch->memory(), kw);
    }
    // A collapsed branch brings just one child, which is pushed with its own checksum and stays in
    // the tree as it is.
    const size_t cap = (under ? under->count_children() : 1) + sib.count_children();
    auto bb = branch_builder(cap);
    auto push_child_side = [&] {
        if (under) {
            bb.push_all(*under);
        } else {
            bb.push_child(child.page, child.checksum);
        }
    };
    if (c < s) {
        push_child_side();
        bb.push_key(separator);
        bb.push_all(sib);
    } else {
        bb.push_all(sib);
        bb.push_key(separator);
        push_child_side();
    }
    TRY_ASSIGN(out, merge_into_parent(bb, branch, c, s, std::move(sibling)));
    if (underfull_branch) {
        underfull_branch.reset();
        // finish_branch wrote this under-full page one level down; its children now sit in the
        // merged page, so it is released too.
        conditional_free(child.page);
    }
    return out;
}

// The branch again, with children c and s replaced by the merged pages.
StorageResult<MutateHelper::DeleteOutcome> MutateHelper::replace_merged_pair(const BranchReader& branch, size_t c,
                                                                             size_t s, const Merged& merged) {
    const size_t k = branch.num_keys();
    auto b = branch_builder(k + 1);
    // The separator between the pair disappears with the merge and the one after the pair stays.
    // With k = 3, c = 2 and s = 1 the result is c0, s0, merged, s2, c3; when the pair is last, no
    // key follows.
    const size_t hi = std::max(c, s);
    for (size_t j = 0; j <= k; ++j) {
        if (j == c) continue;
        if (j == s) {
            b.push_child(merged.pages[0].first, merged.pages[0].second);
            if (merged.pages.size() == 2) {
                b.push_key(merged.separator);
                b.push_child(merged.pages[1].first, merged.pages[1].second);
            }
            if (hi < k) b.push_key(separator_at(branch, hi));
        } else {
            b.push_child(child_at(branch, j), branch.child_checksum(j));
            if (j < k) b.push_key(separator_at(branch, j));
        }
    }
    return finish_branch(b);
}

StorageResult<MutateHelper::DeleteOutcome> MutateHelper::finish_branch(BranchBuilder& b) {
    TLVD_ASSERT(b.num_children() > 0, "branch rebuilt without children");
    // A branch with one child has no separators, so no page is written. The child is passed up to
    // be joined to a sibling branch or to become the root.
    if (b.num_children() == 1) {
        auto [p, sum] = b.child(0);
        return DeleteOutcome{DeleteOutcome::Kind::BranchCollapsed, p, sum, nullptr, 0};
    }
    TRY_ASSIGN(built, b.build());
    const size_t used = BranchReader(built.memory(), spec_.key_width).total_length();
    // The limit is the one leaves use: with 4096-byte pages, a branch of 1300 bytes is under-full
    // and one of 1400 is whole.
    const auto kind = used < mem_.page_size() / 3 ? DeleteOutcome::Kind::BranchUnderfull : DeleteOutcome::Kind::Whole;
    return DeleteOutcome{kind, built.get_page_number(), PLACEHOLDER_CHECKSUM, nullptr, 0};
}

// ---------------------------------------------------------------------------------------------
// In-place update

StorageResult<void> MutateHelper::update_in_place(Bytes key, Bytes value) {
    TLVD_ASSERT(modify_, "in-place update without in-place changes allowed");
    // The caller must know that the key exists; an empty tree here is a broken precondition and
    // ends in fatal, not in an error result.
    if (!root_) fatal("Key not found (tree is empty)");
    TRY_ASSIGN(page, mem_.get_page_mut(root_->root));
    TRY(update_step(page, key, value));
    // The root's bytes changed, so its old checksum no longer holds. The page number and the
    // length stay as they were.
    root_->checksum = PLACEHOLDER_CHECKSUM;
    return {};
}

StorageResult<void> MutateHelper::update_step(PageMut& page, Bytes key, Bytes value) {
    // Every page on the path must belong to this transaction, because this path writes into pages
    // and never copies them.
    TLVD_ASSERT(mem_.uncommitted(page.get_page_number()), "in-place update of a committed page");
    if (page_type(page.memory()) == LEAF) {
        LeafReader leaf(page.memory(), spec_.key_width, spec_.value_width);
        const auto [pos, found] = leaf.position(key, spec_.compare);
        TLVD_ASSERT(found, "in-place update of a missing key");
        auto [vs, ve] = *leaf.value_range(pos);
        // A shorter value is allowed, a longer one is not: this path cannot split or move a leaf
        // that runs out of room.
        TLVD_ASSERT(value.size() <= ve - vs, "in-place update with a longer value");
        LeafEditor(page.memory_mut(), spec_.key_width, spec_.value_width).insert(pos, true, key, value);
        return {};
    }
    BranchReader branch(page.memory(), spec_.key_width);
    const auto [idx, child_pn] = branch.child_for_key(key, spec_.compare);
    TRY_ASSIGN(child, mem_.get_page_mut(child_pn));
    TRY(update_step(child, key, value));
    // Done on the way back up, so each slot on the path drops the checksum of the child that was
    // just changed.
    BranchEditor(page.memory_mut()).write_child(idx, child_pn, PLACEHOLDER_CHECKSUM);
    return {};
}

}  // namespace tlvd
