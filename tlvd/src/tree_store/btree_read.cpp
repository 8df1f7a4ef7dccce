// The read-only view of a tree: point lookups, the last entry and ranges.
#include <common/try.hpp>

#include "tree_store/btree.hpp"

namespace tlvd {

StorageResult<ReadOnlyBtree> ReadOnlyBtree::make(std::optional<TreeRoot> root, TreeSpec spec, ReadSource source,
                                                 TransactionTicket ticket, std::shared_ptr<PageStore> mem) {
    ReadOnlyBtree t;
    if (root) {
        TRY_ASSIGN(page, fetch_page(*mem, root->root, root->checksum, source, spec.key_width, spec.value_width));
        t.root_page_ = std::move(page);
    }
    t.root_ = root;
    t.spec_ = spec;
    t.source_ = source;
    t.ticket_ = std::move(ticket);
    t.mem_ = std::move(mem);
    return t;
}

StorageResult<ReadOnlyBtree> ReadOnlyBtree::for_system_table(const WritableBtree& tree) {
    return make(tree.root(), tree.spec(), ReadSource::Latest, tree.ticket(), tree.page_store());
}

// The leaf reached from the root by taking, at each branch, the child `choose` names; a branch
// whose child cannot be read is corrupted.
template <class Choose>
StorageResult<PageImpl> ReadOnlyBtree::leaf_for(Choose&& choose) const {
    PageImpl page = *root_page_;
    while (true) {
        const PageNumber pn = page.get_page_number();
        TRY_ASSIGN(kind, check_page(page.memory(), pn, spec_.key_width, spec_.value_width, false));
        if (kind == LEAF) return page;
        const BranchReader branch(page.memory(), spec_.key_width);
        const std::optional<size_t> i = choose(branch);
        const std::optional<PageNumber> child = i ? branch.child_page(*i) : std::nullopt;
        if (!child) return std::unexpected(unreadable_page(pn));
        TRY_ASSIGN(next, fetch_child(*mem_, branch, *i, *child, source_, spec_.key_width, spec_.value_width));
        page = std::move(next);
    }
}

StorageResult<std::optional<ValueGuard>> ReadOnlyBtree::get(Bytes key) const {
    if (!root_page_) return std::optional<ValueGuard>{};
    TRY_ASSIGN(page, leaf_for([&](const BranchReader& branch) -> std::optional<size_t> {
                   auto child = branch.try_child_for_key(key, spec_.compare);
                   if (!child) return std::nullopt;
                   return child->first;
               }));
    LeafReader leaf(page.memory(), spec_.key_width, spec_.value_width);
    const auto [i, found] = leaf.position(key, spec_.compare);
    if (!found) return std::optional<ValueGuard>{};
    auto r = leaf.value_range(i);
    if (!r || r->second > page.memory().size()) return std::unexpected(unreadable_page(page.get_page_number()));
    const auto [s, e] = *r;
    return std::optional<ValueGuard>(ValueGuard::shared_page(std::move(page), s, e > s ? e - s : 0));
}

StorageResult<std::optional<std::pair<ValueGuard, ValueGuard>>> ReadOnlyBtree::last_entry() const {
    using R = std::optional<std::pair<ValueGuard, ValueGuard>>;
    if (!root_page_) return R{};
    TRY_ASSIGN(page, leaf_for([](const BranchReader& branch) { return std::optional<size_t>(branch.num_keys()); }));
    LeafReader leaf(page.memory(), spec_.key_width, spec_.value_width);
    const auto ranges = leaf.entry_ranges(leaf.num_pairs() - 1);
    if (!ranges) return std::unexpected(unreadable_page(page.get_page_number()));
    const EntryRanges r = *ranges;
    auto key = ValueGuard::shared_page(page, r.key_start, r.key_end - r.key_start);
    auto value = ValueGuard::shared_page(std::move(page), r.value_start, r.value_end - r.value_start);
    return R(std::pair{std::move(key), std::move(value)});
}

StorageResult<RangeIter> ReadOnlyBtree::range(const RangeBound& start, const RangeBound& end) const {
    return RangeIter::make(start, end, root_, spec_, mem_, source_);
}

}  // namespace tlvd
