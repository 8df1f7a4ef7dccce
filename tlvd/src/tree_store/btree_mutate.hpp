// The mutation of one tree: insert, removal and in-place overwrite over copy-on-write pages.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "tree_store/btree_base.hpp"

namespace tlvd {

// One insert, removal or in-place overwrite of one tree.
class MutateHelper {
public:
    // The root, page store and freed list are held by reference, so the caller's objects must
    // outlive the helper. What is written to them is seen by the caller directly.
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
    // Only declared here. The alias and the members below may name incomplete types, but code that
    // defines or calls those members needs the full definitions first.
    struct Split;
    struct InsertOutcome;
    struct DeleteOutcome;
    struct Merged;
    using DeleteResult = StorageResult<std::pair<DeleteOutcome, std::optional<ValueGuard>>>;

    // A page of this tree, checked against the checksum its parent holds when read from the file.
    StorageResult<PageImpl> fetch(PageNumber pn, Checksum expected) {
        // Latest rather than Committed, because a mutation must also see pages written earlier in
        // the running transaction.
        return fetch_page(mem_, pn, expected, ReadSource::Latest, spec_.key_width, spec_.value_width);
    }

    StorageResult<InsertOutcome> insert_helper(PageImpl page, Checksum checksum, Bytes key, Bytes value);
    StorageResult<InsertOutcome> insert_leaf(PageImpl page, Checksum checksum, Bytes key, Bytes value);
    StorageResult<InsertOutcome> insert_branch(PageImpl page, Bytes key, Bytes value);
    // Lookups send a key equal to separator i to child i, so a separator is the inclusive upper
    // bound of the child on its left. With separators 10, 20 and 30, key 20 goes to child 1 and
    // key 21 to child 2.
    bool split_fits_in_place(const BranchReader& branch, PageNumber pn, Bytes separator) const;
    StorageResult<void> insert_split_in_place(PageImpl& page, size_t idx, const InsertOutcome& out);
    StorageResult<std::optional<PageNumber>> copy_branch(const BranchReader& branch, size_t idx, PageNumber child,
                                                         Checksum checksum);
    DeleteResult delete_helper(PageImpl page, Checksum checksum, Bytes key);
    DeleteResult delete_leaf(PageImpl page, Checksum checksum, Bytes key);
    DeleteResult delete_branch(PageImpl page, Checksum checksum, Bytes key);
    StorageResult<DeleteOutcome> merge_child(const PageImpl& branch, size_t c, DeleteOutcome child);
    // A leaf must not stay linked with no pairs: readers of the last entry ask for pair
    // num_pairs() - 1.
    StorageResult<DeleteOutcome> drop_emptied_leaf(const BranchReader& branch, size_t c);
    StorageResult<DeleteOutcome> merge_underfull_leaf(const BranchReader& branch, size_t c, const DeleteOutcome& child);
    StorageResult<DeleteOutcome> merge_underfull_branch(const BranchReader& branch, size_t c,
                                                        const DeleteOutcome& child);
    StorageResult<PageImpl> sibling_of(const BranchReader& branch, size_t s, uint8_t expected_kind);
    template <class Builder>
    StorageResult<DeleteOutcome> merge_into_parent(Builder& merged_child, const BranchReader& branch, size_t c,
                                                   size_t s, PageImpl sibling);
    StorageResult<DeleteOutcome> replace_merged_pair(const BranchReader& branch, size_t c, size_t s,
                                                     const Merged& merged);
    StorageResult<DeleteOutcome> finish_branch(BranchBuilder& builder);
    StorageResult<void> update_step(PageMut& page, Bytes key, Bytes value);
    bool dirty(PageNumber page) const;
    // Pins held by a view can stop a page from being changed in place, which is why
    // ReadOnlyBtree::make lets only views of committed pages pin.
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
    // Must match the spec the pages were written with. A fixed width places keys by multiplication
    // (at width 8, key 3 begins 24 bytes into the key section), and searches rely on the same key
    // order.
    TreeSpec spec_;
    // Null unless the constructor was given one.
    PendingRemovalFlag pending_;
    // The last child's index equals the branch's key count: with 3 keys it is child 3.
    bool rightmost_ = false;  // the insert's path has taken the last child of every branch so far
};

}  // namespace tlvd
