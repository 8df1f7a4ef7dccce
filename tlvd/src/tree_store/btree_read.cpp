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
    // Only a reader's view of committed pages may pin them: a view of the running write
    // transaction's pages would stop it from changing them in place.
    t.memo_ = PageMemoCell(source == ReadSource::Committed && ticket != nullptr);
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
// whose child cannot be read is corrupted. Branches come from the view's memo when it has them
// (checked when they were pinned) and join it when they are fetched.
template <class Choose>
StorageResult<PageImpl> ReadOnlyBtree::leaf_for(Choose&& choose) const {
    PageMemo* const memo = memo_.get();
    const Width kw = spec_.key_width, vw = spec_.value_width;
    // The page the walk stands on: the root, a page of the memo, or `held`.
    Bytes bytes = root_page_->memory();
    PageNumber pn = root_page_->get_page_number();
    std::optional<PageImpl> held;
    bool pinned = false;
    while (true) {
        if (!pinned) {
            const uint8_t kind = sound_page_kind(bytes);
            if (kind == 0) return std::unexpected(check_page(bytes, pn, kw, vw, false).error());
            if (kind == LEAF) {
                if (held) return std::move(*held);
                return *root_page_;
            }
            if (memo && held) memo->keep(pn, held->buffer());
        }
        const BranchReader branch(bytes, kw);
        const std::optional<size_t> i = choose(branch);
        const std::optional<PageNumber> child = i ? branch.child_page(*i) : std::nullopt;
        if (!child) return std::unexpected(unreadable_page(pn));
        pn = *child;
        if (const PageBuffer* page = memo ? memo->find(pn) : nullptr) {
            page->prefetch_front();
            bytes = page->bytes();
            pinned = true;
            continue;
        }
        TRY_ASSIGN(next, fetch_child(*mem_, branch, *i, pn, source_, kw, vw));
        held = std::move(next);
        bytes = held->memory();
        pinned = false;
    }
}

StorageResult<std::optional<ReadOnlyBtree::Found>> ReadOnlyBtree::find(Bytes key) const {
    if (!root_page_) return std::optional<Found>{};
    TRY_ASSIGN(page, leaf_for([&](const BranchReader& branch) -> std::optional<size_t> {
                   const size_t i = branch.child_index_for_key(key, spec_.compare);
                   if (i == BranchReader::NO_CHILD) return std::nullopt;
                   return i;
               }));
    const auto r = LeafReader(page.memory(), spec_.key_width, spec_.value_width).lookup(key, spec_.compare);
    using Kind = LeafReader::Lookup::Kind;
    if (r.kind == Kind::Absent) return std::optional<Found>{};
    if (r.kind == Kind::Unreadable) return std::unexpected(unreadable_page(page.get_page_number()));
    const Bytes value =
        page.memory().subspan(r.value_start, r.value_end > r.value_start ? r.value_end - r.value_start : 0);
    return std::optional<Found>(Found{std::move(page), value});
}

StorageResult<std::optional<ValueGuard>> ReadOnlyBtree::get(Bytes key) const {
    TRY_ASSIGN(found, find(key));
    if (!found) return std::optional<ValueGuard>{};
    const size_t offset = static_cast<size_t>(found->value.data() - found->leaf.memory().data());
    return std::optional<ValueGuard>(ValueGuard::shared_page(std::move(found->leaf), offset, found->value.size()));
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
