// Tree handles over copy-on-write B-trees: a read-only view (btree_read.cpp), the writable handle
// of a write transaction and the untyped tree used for checksums and page visits (btree.cpp). The
// mutation that inserts, removes and overwrites in place is in btree_mutate.hpp.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tree_store/btree_base.hpp"
#include "tree_store/btree_iters.hpp"
#include "tree_store/btree_mutate.hpp"
#include "tree_store/page_memo.hpp"

namespace tlvd {

// The first failed mutation of a write transaction, shared by all its trees. Once set, the
// transaction's trees refuse further work and their finalisation fails, so the transaction can
// only be aborted: a failed mutation may have edited or freed pages the old root still names.
struct MutationState {
    std::optional<StorageError> failure;
};
using SharedMutationState = std::shared_ptr<MutationState>;

class ReadOnlyBtree {
public:
    static StorageResult<ReadOnlyBtree> make(std::optional<TreeRoot> root, TreeSpec spec, ReadSource source,
                                             TransactionTicket ticket, std::shared_ptr<PageStore> mem);
    // A view over a writable tree's current root that sees the transaction's own pages.
    static StorageResult<ReadOnlyBtree> for_system_table(const class WritableBtree& tree);

    // The leaf that holds the key and the value's bytes in it.
    struct Found {
        PageImpl leaf;
        Bytes value;
    };
    StorageResult<std::optional<Found>> find(Bytes key) const;
    StorageResult<std::optional<ValueGuard>> get(Bytes key) const;
    StorageResult<std::optional<std::pair<ValueGuard, ValueGuard>>> last_entry() const;
    StorageResult<RangeIter> range(const RangeBound& start, const RangeBound& end) const;
    const std::optional<TreeRoot>& root() const { return root_; }
    const std::shared_ptr<PageStore>& page_store() const { return mem_; }
    // Branch pages the view keeps pinned for its later lookups (tests).
    size_t memo_pages() const { return memo_.pinned(); }

private:
    ReadOnlyBtree() = default;
    template <class Choose>
    StorageResult<PageImpl> leaf_for(Choose&& choose) const;

    // Declared first so that the transaction is released last, after the pages below.
    TransactionTicket ticket_;
    std::optional<TreeRoot> root_;
    std::optional<PageImpl> root_page_;
    TreeSpec spec_;
    ReadSource source_ = ReadSource::Latest;
    std::shared_ptr<PageStore> mem_;
    PageMemoCell memo_;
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
    // With `written`, only the pages in it are read: the others are trusted as their parent names them.
    StorageResult<bool> verify_checksums(PageNumber page, Checksum expected,
                                         const std::unordered_set<PageNumber>* written = nullptr);
    StorageResult<bool> verify(const std::unordered_set<PageNumber>* written = nullptr) {
        return root_ ? verify_checksums(root_->root, root_->checksum, written) : true;
    }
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
