// Walks over whole tables that also reach the value trees of multimap tables: visiting every
// page, verifying checksums, and finishing the checksums of changed pages before a commit.
//
// Collection value under a multimap key: kind(1) = 1 inline | 3 sub-tree, then for a sub-tree
// its 32-byte root record (page u64, checksum 16, length u64).
#pragma once

#include "error.hpp"
#include "tree_store/btree.hpp"
#include "types.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace tlvd {

// Collection kind byte: stored in the file; never renumber.
inline constexpr uint8_t COLLECTION_INLINE = 1;
inline constexpr uint8_t COLLECTION_SUBTREE = 3;
inline constexpr size_t COLLECTION_KIND_OFFSET = 0;
inline constexpr size_t COLLECTION_ROOT_OFFSET = 1;
inline constexpr size_t COLLECTION_SUBTREE_SIZE = COLLECTION_ROOT_OFFSET + TreeRoot::SERIALIZED_SIZE;
static_assert(COLLECTION_SUBTREE_SIZE == 33);

using PageVisitor = std::function<StorageResult<void>(PageNumber)>;

// Every page of one tree, each branch before its children, children left to right.
StorageResult<void> visit_tree_pages(PageNumber root, Width kw, Width vw, const std::shared_ptr<PageStore>& mem,
                                     const PageVisitor& visitor);

struct MultimapTable {
    // Sub-tree roots named by a main-tree leaf, in entry order; a branch names none.
    static std::vector<TreeRoot> subtree_roots(Bytes page, Width kw);
    static StorageResult<std::optional<TreeRoot>> finalize_checksums(std::optional<TreeRoot> root, Width kw,
                                                                     Width value_width,
                                                                     const std::shared_ptr<PageStore>& mem);
    static StorageResult<void> finalize_leaf(PageMut& leaf, Width kw, Width value_width,
                                             const std::shared_ptr<PageStore>& mem);
};

// The same pages without reading the leaves, whose numbers their parents hold: for a tree whose leaves
// name no other pages. The tree's leaves all stand at one depth.
StorageResult<void> visit_tree_pages_by_branches(PageNumber root, Width kw, const std::shared_ptr<PageStore>& mem,
                                                 const PageVisitor& visitor);

// Every page of a table, multimap value trees included.
StorageResult<void> mark_table_pages(const TableDefinition& def, const std::shared_ptr<PageStore>& mem,
                                     const PageVisitor& visitor);
// Checksums of a table's tree, and of its value trees when it is a multimap table. With `written`, a
// table's own tree reads only those pages (multimap value trees are read whole).
StorageResult<bool> verify_table_pages(const TableDefinition& def, const std::shared_ptr<PageStore>& mem,
                                       const std::unordered_set<PageNumber>* written = nullptr);

}  // namespace tlvd
