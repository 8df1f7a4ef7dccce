/*
 * Walks the pages of table trees, and brings the checksums of multimap tables up to date or checks
 * them. In a multimap table each leaf value is a collection, held either inline or as the root of
 * a separate sub-tree, so work on such a table covers two levels of trees. Checksums are settled
 * from the inside out: sub-trees first, then the main-tree leaves that store their roots, then the
 * main tree. Marking and verifying go the other way, reading main-tree pages to find the
 * sub-trees. An error from a visitor ends the walk and is returned to the caller.
 */
#include "multimap_table.hpp"

#include <common/try.hpp>

#include "tree_store/btree_iters.hpp"

namespace tlvd {

// Takes pages from the walker until it yields an empty result, which marks the end of the tree.
StorageResult<void> visit_tree_pages(PageNumber root, Width kw, Width vw, const std::shared_ptr<PageStore>& mem,
                                     const PageVisitor& visitor) {
    TRY_ASSIGN(walker, TreePageWalker::make(root, kw, vw, mem));
    while (true) {
        TRY_ASSIGN(page, walker.next());
        if (!page) return {};
        TRY(visitor(*page));
    }
}

namespace {

// Below `depth` levels of branches every page is a leaf: it is visited, never read.
StorageResult<void> visit_branch(PageNumber pn, size_t level, size_t depth, Width kw,
                                 const std::shared_ptr<PageStore>& mem, const PageVisitor& visitor) {
    // The visitor gets a page number before the page is read, so a parent is reported ahead of its
    // children.
    TRY(visitor(pn));
    if (level == depth) return {};
    TRY_ASSIGN(page, mem->get_page(pn));
    const Bytes bytes = page.memory();
    // This level lies above the leaves, so anything but a branch is an error. With depth 2, a leaf
    // found at level 1 ends the walk as corrupted.
    if (bytes.empty() || bytes[PAGE_TYPE_OFFSET] != BRANCH)
        return corrupted("Page " + page_text(pn) + " corrupted. Leaves at different depths");
    const BranchReader branch(bytes, kw);
    for (size_t i = 0; i < branch.count_children(); ++i) {
        auto child = branch.child_page(i);
        if (!child) return std::unexpected(unreadable_page(pn));
        TRY(visit_branch(*child, level + 1, depth, kw, mem, visitor));
    }
    return {};
}

}  // namespace

// Reports all pages while reading only the branches and the leftmost leaf. It first measures the
// depth down the leftmost path, then relies on every leaf lying at that depth. This suits callers
// that need page numbers and not leaf contents.
StorageResult<void> visit_tree_pages_by_branches(PageNumber root, Width kw, const std::shared_ptr<PageStore>& mem,
                                                 const PageVisitor& visitor) {
    // The depth of the leaves, from the leftmost path.
    size_t depth = 0;
    for (PageNumber pn = root;; ++depth) {
        TRY_ASSIGN(page, mem->get_page(pn));
        const Bytes bytes = page.memory();
        if (bytes.empty()) return std::unexpected(unreadable_page(pn));
        // The break skips the increment, so depth counts the branch levels above the leaves: 0
        // when the root is itself a leaf, 2 for branch, branch, leaf.
        if (bytes[PAGE_TYPE_OFFSET] == LEAF) break;
        if (bytes[PAGE_TYPE_OFFSET] != BRANCH)
            return corrupted("Page " + page_text(pn) + " corrupted. Unknown page type");
        auto first = BranchReader(bytes, kw).child_page(0);
        if (!first) return std::unexpected(unreadable_page(pn));
        pn = *first;
    }
    return visit_branch(root, 0, depth, kw, mem, visitor);
}

// Accepts any page of the main tree. A branch gives an empty list, so callers can pass every page
// they visit without checking its type.
std::vector<TreeRoot> MultimapTable::subtree_roots(Bytes page, Width kw) {
    std::vector<TreeRoot> roots;
    TLVD_ASSERT(!page.empty() && (page[PAGE_TYPE_OFFSET] == LEAF || page[PAGE_TYPE_OFFSET] == BRANCH),
                "unknown page type in a multimap table");
    if (page[PAGE_TYPE_OFFSET] == BRANCH) return roots;
    LeafReader leaf(page, kw, std::nullopt);
    for (size_t i = 0; i < leaf.num_pairs(); ++i) {
        auto entry = leaf.entry(i);
        // The value must be known to be non-empty before its kind byte is read below.
        TLVD_ASSERT(entry.has_value() && !entry->second.empty(), "unreadable multimap collection");
        const Bytes value = entry->second;
        if (value[COLLECTION_KIND_OFFSET] == COLLECTION_INLINE) continue;
        TLVD_ASSERT(value[COLLECTION_KIND_OFFSET] == COLLECTION_SUBTREE && value.size() >= COLLECTION_SUBTREE_SIZE,
                    "unknown multimap collection kind");
        roots.push_back(TreeRoot::from_bytes(value.subspan<COLLECTION_ROOT_OFFSET, TreeRoot::SERIALIZED_SIZE>()));
    }
    return roots;
}

// Refreshes the sub-tree checksums stored in one main-tree leaf. It works in two passes, because
// the entries being read are views into the same page memory that the second pass edits; the first
// pass therefore copies each key and root it needs.
StorageResult<void> MultimapTable::finalize_leaf(PageMut& leaf_page, Width kw, Width value_width,
                                                 const std::shared_ptr<PageStore>& mem) {
    TLVD_ASSERT(!leaf_page.memory().empty() && leaf_page.memory()[PAGE_TYPE_OFFSET] == LEAF,
                "finalising a multimap branch as leaf");
    struct Changed {
        size_t index;
        std::vector<uint8_t> key;
        TreeRoot root;
    };
    std::vector<Changed> changed;
    LeafReader leaf(leaf_page.memory(), kw, std::nullopt);
    for (size_t i = 0; i < leaf.num_pairs(); ++i) {
        auto entry = leaf.entry(i);
        TLVD_ASSERT(entry.has_value() && !entry->second.empty(), "unreadable multimap collection");
        const Bytes value = entry->second;
        if (value[COLLECTION_KIND_OFFSET] != COLLECTION_SUBTREE) continue;
        TLVD_ASSERT(value.size() >= COLLECTION_SUBTREE_SIZE, "short multimap sub-tree value");
        TreeRoot root = TreeRoot::from_bytes(value.subspan<COLLECTION_ROOT_OFFSET, TreeRoot::SERIALIZED_SIZE>());
        // A sub-tree whose root page is already committed keeps the checksum stored with it.
        if (!mem->uncommitted(root.root)) continue;
        // The collection's values are the keys of the sub-tree, hence value_width as the key width
        // and 0 as the value width.
        TRY_ASSIGN(sum, Btree(root, value_width, 0u, mem).finalize_dirty(root.root));
        root.checksum = sum;
        changed.push_back({i, {entry->first.begin(), entry->first.end()}, root});
    }
    for (const auto& c : changed) {
        std::vector<uint8_t> value(COLLECTION_SUBTREE_SIZE);
        value[COLLECTION_KIND_OFFSET] = COLLECTION_SUBTREE;
        c.root.to_bytes(std::span<uint8_t>(value).subspan<COLLECTION_ROOT_OFFSET, TreeRoot::SERIALIZED_SIZE>());
        LeafEditor(leaf_page.memory_mut(), kw, std::nullopt).insert(c.index, true, c.key, value);
    }
    return {};
}

// Returns the root with its new checksum; the parameter is a copy, so the caller must store the
// result. An empty or already committed root comes back unchanged.
StorageResult<std::optional<TreeRoot>> MultimapTable::finalize_checksums(std::optional<TreeRoot> root, Width kw,
                                                                         Width value_width,
                                                                         const std::shared_ptr<PageStore>& mem) {
    Btree main(root, kw, std::nullopt, mem);
    // Must run before finalize_dirty on the main tree: it rewrites leaf bytes, and a checksum
    // taken earlier would not match them.
    auto visited = main.visit_dirty_leaves(
        [&](PageMut& leaf) { return MultimapTable::finalize_leaf(leaf, kw, value_width, mem); });
    TRY(visited);
    if (root && mem->uncommitted(root->root)) {
        TRY_ASSIGN(sum, main.finalize_dirty(root->root));
        root->checksum = sum;
    }
    return root;
}

StorageResult<void> mark_table_pages(const TableDefinition& def, const std::shared_ptr<PageStore>& mem,
                                     const PageVisitor& visitor) {
    if (!def.table_root) return {};
    const Width kw = def.fixed_key_size;
    // A normal table has no sub-trees, so its leaves need not be read to find more pages.
    if (def.table_type == TableType::Normal) return visit_tree_pages_by_branches(def.table_root->root, kw, mem, visitor);
    return visit_tree_pages(def.table_root->root, kw, std::nullopt, mem, [&](PageNumber pn) -> StorageResult<void> {
        TRY(visitor(pn));
        TRY_ASSIGN(page, mem->get_page(pn));
        for (const TreeRoot& sub : MultimapTable::subtree_roots(page.memory(), kw)) {
            TRY(visit_tree_pages(sub.root, def.fixed_value_size, 0u, mem, visitor));
        }
        return {};
    });
}

// False means that a check failed, while an error means that it could not be carried out. The
// written set is used only for normal tables.
StorageResult<bool> verify_table_pages(const TableDefinition& def, const std::shared_ptr<PageStore>& mem,
                                       const std::unordered_set<PageNumber>* written) {
    if (!def.table_root) return true;
    const Width kw = def.fixed_key_size;
    if (def.table_type == TableType::Normal)
        return Btree(def.table_root, kw, def.fixed_value_size, mem).verify(written);
    // The main tree is checked first because the sub-tree roots are read from its leaves, and
    // subtree_roots asserts on a malformed collection.
    auto main = Btree(def.table_root, kw, std::nullopt, mem).verify();
    if (!main || !*main) return main;
    bool ok = true;
    auto walked =
        visit_tree_pages(def.table_root->root, kw, std::nullopt, mem, [&](PageNumber pn) -> StorageResult<void> {
            // A visitor can stop the walk only with an error, so after a failed check the
            // remaining main-tree pages are still visited but nothing more is verified.
            if (!ok) return {};
            TRY_ASSIGN(page, mem->get_page(pn));
            for (const TreeRoot& sub : MultimapTable::subtree_roots(page.memory(), kw)) {
                TRY_ASSIGN(v, Btree(sub, def.fixed_value_size, 0u, mem).verify());
                if (!v) {
                    ok = false;
                    return {};
                }
            }
            return {};
        });
    // A read error during the walk takes precedence over a false result found before it.
    TRY(walked);
    return ok;
}

}  // namespace tlvd
