// The writable tree of a write transaction, and the untyped tree's commit-time and whole-tree
// walks.
#include "tree_store/btree.hpp"

#include <cerrno>

#include <common/try.hpp>

namespace tlvd {

namespace {

// EBUSY marks a condition that passes once the guard or iterator in question is released. ready()
// returns this error without recording it in the shared failure, so the transaction can go on
// afterwards.
StorageError table_in_use_error() {
    return StorageError::io(
        IoError{EBUSY, "Table is in use: a value or range taken from it has not been released yet"});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// WritableBtree

WritableBtree::WritableBtree(std::optional<TreeRoot> root, TreeSpec spec, std::shared_ptr<PageStore> mem,
                             TransactionTicket ticket, SharedFreedPages freed, SharedPageTracker tracker,
                             SharedMutationState state)
    : root_(root),
      spec_(spec),
      mem_(std::move(mem)),
      ticket_(std::move(ticket)),
      freed_(std::move(freed)),
      tracker_(std::move(tracker)),
      state_(std::move(state)) {}

// A recorded failure is final for the transaction, while a pending removal lasts until its
// ValueGuard is released: the removed entry is still in its leaf until then, and a second change
// could move it away from the index the guard remembers.
StorageResult<void> WritableBtree::ready() const {
    if (state_->failure) return std::unexpected(*state_->failure);
    if (*pending_) return std::unexpected(table_in_use_error());
    return {};
}

// Runs one change with the freed list locked throughout, because the helper works on the bare page
// vector behind that lock. The builders take the tracker's lock inside it, which gives the order
// freed list, then tracker.
template <class F>
auto WritableBtree::mutate(F&& f) -> decltype(f(std::declval<MutateHelper&>())) {
    TRY(ready());
    std::lock_guard lock(freed_->mu);
    MutateHelper helper(root_, true, *mem_, freed_->pages, tracker_, spec_, pending_);
    auto result = f(helper);
    // A change that failed halfway cannot be undone here, so its error is kept and ready() returns
    // it to every tree that shares this state.
    if (!result) state_->failure = result.error();
    return result;
}

StorageResult<std::optional<ValueGuard>> WritableBtree::insert(Bytes key, Bytes value) {
    return mutate([&](MutateHelper& m) -> StorageResult<std::optional<ValueGuard>> {
        TRY_ASSIGN(r, m.insert(key, value));
        return std::move(r.first);  // the inserted slot's page goes back to the write buffer here
    });
}

StorageResult<std::optional<ValueGuard>> WritableBtree::remove(Bytes key) {
    return mutate([&](MutateHelper& m) { return m.remove(key); });
}

StorageResult<ValueGuardMut> WritableBtree::insert_reserved(Bytes key, uint32_t length) {
    TLVD_ASSERT(length >= 8, "reserved value shorter than 8 bytes");
    // The slot is made by an ordinary insert of zeros, so it reads as zeros until the caller
    // writes to it.
    const std::vector<uint8_t> zeros(length, 0);
    return mutate([&](MutateHelper& m) -> StorageResult<ValueGuardMut> {
        TRY_ASSIGN(r, m.insert(key, zeros));
        // The guard of a replaced value is dropped before the new slot is lent out, leaving the
        // caller with the writable guard alone.
        r.first.reset();
        return std::move(r.second);
    });
}

// Bypasses mutate(): the helper gets a throwaway freed list and a closed tracker, so neither the
// shared lists nor their locks are touched. A failure must therefore be recorded here by hand.
StorageResult<void> WritableBtree::with_private_freed_list(Bytes key, Bytes value) {
    TRY(ready());
    std::vector<PageNumber> private_freed;
    auto closed = std::make_shared<PageTracker>(PageTrackingPolicy::closed());
    MutateHelper helper(root_, true, *mem_, private_freed, closed, spec_);
    auto r = helper.update_in_place(key, value);
    if (!r) {
        state_->failure = r.error();
        return r;
    }
    TLVD_ASSERT(private_freed.empty(), "in-place update freed a page");
    return {};
}

StorageResult<ReadOnlyBtree> WritableBtree::view() const {
    TRY(ready());
    return ReadOnlyBtree::for_system_table(*this);
}

StorageResult<std::optional<ValueGuard>> WritableBtree::get(Bytes key) const {
    // The view lasts for this call alone; the returned guard holds what keeps its bytes alive.
    TRY_ASSIGN(v, view());
    return v.get(key);
}

StorageResult<std::optional<std::pair<ValueGuard, ValueGuard>>> WritableBtree::last_entry() const {
    TRY_ASSIGN(v, view());
    return v.last_entry();
}

StorageResult<RangeIter> WritableBtree::range(const RangeBound& start, const RangeBound& end) const {
    TRY(ready());
    return RangeIter::make(start, end, root_, spec_, mem_);
}

StorageResult<DrainingRangeIter> WritableBtree::drain(const RangeBound& start, const RangeBound& end) {
    // The failure and pending-removal checks happen inside range().
    TRY_ASSIGN(inner, range(start, end));
    return DrainingRangeIter(std::move(inner), root_, spec_, mem_, freed_, tracker_);
}

StorageResult<std::optional<TreeRoot>> WritableBtree::finalize_checksums() {
    TRY(ready());
    // Copy-on-write puts no uncommitted page below a committed one, so a committed root already
    // carries the right checksum.
    if (!root_ || !mem_->uncommitted(root_->root)) return root_;
    TRY_ASSIGN(sum, Btree(root_, spec_.key_width, spec_.value_width, mem_).finalize_dirty(root_->root));
    root_->checksum = sum;
    return root_;
}

// ---------------------------------------------------------------------------------------------
// Btree

// Leaves are only hashed, so they are read, not taken writable: a value guard the caller still
// holds on one must not stop the commit. A branch whose slots must change is taken writable.
StorageResult<Checksum> Btree::finalize_dirty(PageNumber pn) {
    // Works bottom-up, because a branch's hash covers the checksums stored for its children. If
    // only child 1 of three is uncommitted, that child is hashed first, its sum goes into slot 1,
    // and then the branch itself is hashed.
    TLVD_ASSERT(mem_->uncommitted(pn), "finalising a committed page");
    TRY_ASSIGN(page, mem_->get_page(pn));
    if (page_type(page.memory()) == LEAF) return leaf_checksum(page.memory(), pn, kw_, vw_);
    std::vector<std::tuple<size_t, PageNumber, Checksum>> changed;
    {
        BranchReader branch(page.memory(), kw_);
        for (size_t i = 0; i <= branch.num_keys(); ++i) {
            auto child = branch.child_page(i);
            TLVD_ASSERT(child.has_value(), "unreadable branch child");
            if (!mem_->uncommitted(*child)) continue;
            TRY_ASSIGN(sum, finalize_dirty(*child));
            changed.emplace_back(i, *child, sum);
        }
    }
    if (changed.empty()) return branch_checksum(page.memory(), pn, kw_);
    // A further owner of the buffer would still be reading the bytes about to change, so the call
    // gives up before asking for the page writable.
    if (page.buffer().use_count() > 2) return std::unexpected(table_in_use_error());
    // The read handle has to go before get_page_mut asks for the same page.
    page = PageImpl(nullptr, pn);
    TRY_ASSIGN(mut, mem_->get_page_mut(pn));
    BranchEditor editor(mut.memory_mut());
    // The child keeps its page number; just the checksum beside it changes.
    for (const auto& [i, child, sum] : changed) editor.write_child(i, child, sum);
    return branch_checksum(mut.memory(), pn, kw_);
}

StorageResult<void> Btree::visit_dirty_leaves(const LeafVisitor& visitor) {
    if (!root_ || !mem_->uncommitted(root_->root)) return {};
    return walk_dirty(root_->root, visitor);
}

// Child numbers are collected first so that this page's writable handle is gone before the walk
// goes deeper. Visitors that edit leaves must run before finalize_dirty, or the checksums would
// describe the old bytes.
StorageResult<void> Btree::walk_dirty(PageNumber pn, const LeafVisitor& visitor) {
    TLVD_ASSERT(mem_->uncommitted(pn), "walking a committed page as dirty");
    std::vector<PageNumber> children;
    {
        TRY_ASSIGN(page, mem_->get_page_mut(pn));
        if (page_type(page.memory()) == LEAF) return visitor(page);
        BranchReader branch(page.memory(), kw_);
        for (size_t i = 0; i <= branch.num_keys(); ++i) {
            auto child = branch.child_page(i);
            TLVD_ASSERT(child.has_value(), "unreadable branch child");
            if (mem_->uncommitted(*child)) children.push_back(*child);
        }
    }
    for (PageNumber child : children) TRY(walk_dirty(child, visitor));
    return {};
}

StorageResult<bool> Btree::verify_checksums(PageNumber pn, Checksum expected,
                                            const std::unordered_set<PageNumber>* written) {
    // Skipping a page skips its whole subtree too.
    if (written && !written->contains(pn)) return true;
    TRY_ASSIGN(page, mem_->get_page(pn));
    const Bytes bytes = page.memory();
    if (bytes.empty()) return false;
    if (bytes[PAGE_TYPE_OFFSET] == LEAF) {
        auto sum = leaf_checksum(bytes, pn, kw_, vw_);
        // Damage is an answer, false; other errors, such as a failed read, are passed on as
        // errors.
        if (!sum && sum.error().kind() == StorageError::Kind::Corrupted) return false;
        TRY(sum);
        return *sum == expected;
    }
    if (bytes[PAGE_TYPE_OFFSET] != BRANCH) return false;
    auto sum = branch_checksum(bytes, pn, kw_);
    // The branch's own hash is compared before its child slots are followed, so a damaged branch
    // does not send the walk to arbitrary pages.
    if (!sum || *sum != expected) return false;
    BranchReader branch(bytes, kw_);
    for (size_t i = 0; i <= branch.num_keys(); ++i) {
        auto child = branch.child_page(i);
        if (!child) return false;
        auto ok = verify_checksums(*child, branch.child_checksum(i), written);
        if (!ok || !*ok) return ok;
    }
    return true;
}

StorageResult<void> Btree::visit_pages(const PathVisitor& visitor) {
    if (!root_) return {};
    std::vector<PageNumber> path{root_->root};
    return visit(path, visitor);
}

StorageResult<void> Btree::visit(std::vector<PageNumber>& path, const PathVisitor& visitor) {
    // The visitor sees a page's path before the page is read, parents before children. An error
    // from it ends the walk.
    TRY(visitor(path));
    TRY_ASSIGN(page, mem_->get_page(path.back()));
    TRY_ASSIGN(kind, check_page(page.memory(), path.back(), kw_, vw_, false));
    if (kind == LEAF) return {};
    BranchReader branch(page.memory(), kw_);
    for (size_t i = 0; i <= branch.num_keys(); ++i) {
        auto child = branch.child_page(i);
        if (!child) return std::unexpected(unreadable_page(path.back()));
        path.push_back(*child);
        auto r = visit(path, visitor);
        // The path is restored before the result is looked at, so it is right on failure as well.
        path.pop_back();
        TRY(r);
    }
    return {};
}

Btree::PathVisitor collect_pages(std::vector<PageNumber>& out) {
    // Holds a reference: the vector must outlive the visitor.
    return [&out](const std::vector<PageNumber>& path) -> StorageResult<void> {
        out.push_back(path.back());
        return {};
    };
}

Btree::PathVisitor mark_pages_allocated(PageStore& mem) {
    return [&mem](const std::vector<PageNumber>& path) { return mem.mark_allocated(path.back()); };
}

}  // namespace tlvd
