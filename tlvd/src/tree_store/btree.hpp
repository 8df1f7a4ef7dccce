// Tree handles over copy-on-write B-trees: a read-only view, the writable handle of a write
// transaction, the untyped tree used for checksums and page visits, and the mutation that
// inserts, removes and overwrites in place.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tree_store/btree_base.hpp"
#include "tree_store/btree_iters.hpp"

namespace tlvd {

// The first failed mutation of a write transaction, shared by all its trees. Once set, the
// transaction's trees refuse further work and their finalisation fails, so the transaction can
// only be aborted: a failed mutation may have edited or freed pages the old root still names.
struct MutationState {
    std::optional<StorageError> failure;
};
using SharedMutationState = std::shared_ptr<MutationState>;

// One insert, removal or in-place overwrite of one tree.
class MutateHelper {
public:
    MutateHelper(std::optional<TreeRoot>& root, bool modify_uncommitted, PageStore& mem, std::vector<PageNumber>& freed,
                 SharedPageTracker tracker, TreeSpec spec, PendingRemovalFlag pending = nullptr)
        : root_(root),
          modify_(modify_uncommitted),
          mem_(mem),
          freed_(freed),
          tracker_(std::move(tracker)),
          spec_(spec),
          pending_(std::move(pending)) {}

    StorageResult<std::pair<std::optional<ValueGuard>, ValueGuardMut>> insert(Bytes key, Bytes value);
    StorageResult<std::optional<ValueGuard>> remove(Bytes key);
    StorageResult<void> update_in_place(Bytes key, Bytes value);
    void conditional_free(PageNumber page);

private:
    struct Split;
    struct InsertOutcome;
    struct DeleteOutcome;

    StorageResult<InsertOutcome> insert_helper(PageImpl page, Checksum checksum, Bytes key, Bytes value);
    StorageResult<InsertOutcome> insert_leaf(PageImpl page, Checksum checksum, Bytes key, Bytes value);
    StorageResult<InsertOutcome> insert_branch(PageImpl page, Bytes key, Bytes value);
    StorageResult<std::pair<DeleteOutcome, std::optional<ValueGuard>>> delete_helper(PageImpl page, Checksum checksum,
                                                                                     Bytes key);
    StorageResult<std::pair<DeleteOutcome, std::optional<ValueGuard>>> delete_leaf(PageImpl page, Checksum checksum,
                                                                                   Bytes key);
    StorageResult<std::pair<DeleteOutcome, std::optional<ValueGuard>>> delete_branch(PageImpl page, Checksum checksum,
                                                                                     Bytes key);
    StorageResult<DeleteOutcome> merge_child(const PageImpl& branch, size_t c, DeleteOutcome child);
    StorageResult<DeleteOutcome> finish_branch(BranchBuilder& builder);
    StorageResult<void> update_step(PageMut& page, Bytes key, Bytes value);
    bool dirty(PageNumber page) const;
    bool editable(const PageImpl& page, bool dirty) const;
    void release(PageNumber page, bool dirty);
    void free_now(PageNumber page);
    LeafBuilder leaf_builder(size_t capacity) const;
    BranchBuilder branch_builder(size_t capacity) const;

    std::optional<TreeRoot>& root_;
    bool modify_;
    PageStore& mem_;
    std::vector<PageNumber>& freed_;
    SharedPageTracker tracker_;
    TreeSpec spec_;
    PendingRemovalFlag pending_;
};

class ReadOnlyBtree {
public:
    static StorageResult<ReadOnlyBtree> make(std::optional<TreeRoot> root, TreeSpec spec, ReadSource source,
                                             TransactionTicket ticket, std::shared_ptr<PageStore> mem);
    // A view over a writable tree's current root that sees the transaction's own pages.
    static StorageResult<ReadOnlyBtree> for_system_table(const class WritableBtree& tree);

    StorageResult<std::optional<ValueGuard>> get(Bytes key) const;
    StorageResult<std::optional<std::pair<ValueGuard, ValueGuard>>> last_entry() const;
    StorageResult<RangeIter> range(const RangeBound& start, const RangeBound& end) const;
    const std::optional<TreeRoot>& root() const { return root_; }
    const std::shared_ptr<PageStore>& page_store() const { return mem_; }

private:
    ReadOnlyBtree() = default;
    std::optional<TreeRoot> root_;
    std::optional<PageImpl> root_page_;
    TreeSpec spec_;
    ReadSource source_ = ReadSource::Latest;
    TransactionTicket ticket_;
    std::shared_ptr<PageStore> mem_;
};

// The writable tree of a write transaction.
class WritableBtree {
public:
    WritableBtree(std::optional<TreeRoot> root, TreeSpec spec, std::shared_ptr<PageStore> mem, TransactionTicket ticket,
                  SharedFreedPages freed, SharedPageTracker tracker,
                  SharedMutationState state = std::make_shared<MutationState>());

    StorageResult<std::optional<ValueGuard>> insert(Bytes key, Bytes value);
    StorageResult<std::optional<ValueGuard>> remove(Bytes key);
    // Stores `length` zero bytes under the key and lends them out for writing in place.
    StorageResult<ValueGuardMut> insert_reserved(Bytes key, uint32_t length);
    // Overwrites a value with one no longer than it, allocating and freeing nothing.
    StorageResult<void> with_private_freed_list(Bytes key, Bytes value);

    StorageResult<std::optional<ValueGuard>> get(Bytes key) const;
    StorageResult<std::optional<std::pair<ValueGuard, ValueGuard>>> last_entry() const;
    StorageResult<RangeIter> range(const RangeBound& start, const RangeBound& end) const;
    StorageResult<DrainingRangeIter> drain(const RangeBound& start, const RangeBound& end);
    StorageResult<std::optional<TreeRoot>> finalize_checksums();

    const std::optional<TreeRoot>& root() const { return root_; }
    const TreeSpec& spec() const { return spec_; }
    const std::shared_ptr<PageStore>& page_store() const { return mem_; }
    const SharedMutationState& mutation_state() const { return state_; }
    const TransactionTicket& ticket() const { return ticket_; }

private:
    StorageResult<void> ready() const;
    template <class F>
    auto mutate(F&& f) -> decltype(f(std::declval<MutateHelper&>()));
    StorageResult<ReadOnlyBtree> view() const;

    std::optional<TreeRoot> root_;
    TreeSpec spec_;
    std::shared_ptr<PageStore> mem_;
    TransactionTicket ticket_;
    SharedFreedPages freed_;
    SharedPageTracker tracker_;
    SharedMutationState state_;
    PendingRemovalFlag pending_ = std::make_shared<bool>(false);
};

// An untyped tree: what checksum finalisation, verification and page visits need.
class Btree {
public:
    Btree(std::optional<TreeRoot> root, Width kw, Width vw, std::shared_ptr<PageStore> mem)
        : root_(root), kw_(kw), vw_(vw), mem_(std::move(mem)) {}

    using PathVisitor = std::function<StorageResult<void>(const std::vector<PageNumber>&)>;
    using LeafVisitor = std::function<StorageResult<void>(PageMut&)>;

    StorageResult<Checksum> finalize_dirty(PageNumber page);
    StorageResult<void> visit_dirty_leaves(const LeafVisitor& visitor);
    StorageResult<bool> verify_checksums(PageNumber page, Checksum expected);
    StorageResult<bool> verify() { return root_ ? verify_checksums(root_->root, root_->checksum) : true; }
    StorageResult<void> visit_pages(const PathVisitor& visitor);

private:
    StorageResult<void> walk_dirty(PageNumber page, const LeafVisitor& visitor);
    StorageResult<void> visit(std::vector<PageNumber>& path, const PathVisitor& visitor);

    std::optional<TreeRoot> root_;
    Width kw_, vw_;
    std::shared_ptr<PageStore> mem_;
};

// Visitors of whole-tree page visits.
Btree::PathVisitor collect_pages(std::vector<PageNumber>& out);
Btree::PathVisitor mark_pages_allocated(PageStore& mem);

}  // namespace tlvd
