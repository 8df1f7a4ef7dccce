#include "tree_store/btree_iters.hpp"

#include <common/try.hpp>

#include <algorithm>

#include "tree_store/btree.hpp"

namespace tlvd {

namespace {

using PosResult = StorageResult<std::optional<RangePosition>>;

std::unique_ptr<RangePosition> boxed(RangePosition pos) { return std::make_unique<RangePosition>(std::move(pos)); }

// Pages come from the file and may be damaged; a bad one ends the walk with an error.
StorageResult<bool> is_leaf_page(const PageImpl& page, Width kw, Width vw) {
    TRY_ASSIGN(kind, check_page(page.memory(), page.get_page_number(), kw, vw, false));
    return kind == LEAF;
}

std::unexpected<StorageError> unreadable(const PageImpl& page) {
    return std::unexpected(unreadable_page(page.get_page_number()));
}

// The child i of a branch, checked against the checksum the branch holds for it.
StorageResult<PageImpl> read_child(PageStore& mem, const PageImpl& page, const BranchReader& branch, size_t i,
                                   ReadSource source, Width kw, Width vw) {
    const auto child = branch.child_page(i);
    if (!child) return unreadable(page);
    return fetch_child(mem, branch, i, *child, source, kw, vw);
}

// Descends to the first entry below the page, or the last when reverse is set.
StorageResult<RangePosition> seek_end(PageImpl page, std::unique_ptr<RangePosition> chain, bool reverse,
                                      const TreeSpec& spec, PageStore& mem, ReadSource source) {
    while (true) {
        TRY_ASSIGN(leaf, is_leaf_page(page, spec.key_width, spec.value_width));
        if (leaf) {
            const size_t n = LeafReader(page.memory(), spec.key_width, spec.value_width).num_pairs();
            return RangePosition(true, std::move(page), reverse ? n - 1 : 0, spec.key_width, spec.value_width,
                                 std::move(chain));
        }
        BranchReader branch(page.memory(), spec.key_width);
        const size_t idx = reverse ? branch.num_keys() : 0;
        TRY_ASSIGN(child, read_child(mem, page, branch, idx, source, spec.key_width, spec.value_width));
        chain = boxed(RangePosition(false, std::move(page), reverse ? idx - 1 : idx + 1, spec.key_width,
                                    spec.value_width, std::move(chain)));
        page = std::move(child);
    }
}

// (inclusive, position) of the front (or back) end for a bound key, below `page`; `chain` is the path above it.
StorageResult<std::pair<bool, RangePosition>> seek(PageImpl page, Bytes key, bool include, bool back,
                                                   const TreeSpec& spec, PageStore& mem, ReadSource source,
                                                   std::unique_ptr<RangePosition> chain = nullptr) {
    while (true) {
        TRY_ASSIGN(is_leaf, is_leaf_page(page, spec.key_width, spec.value_width));
        if (is_leaf) {
            LeafReader leaf(page.memory(), spec.key_width, spec.value_width);
            const size_t n = leaf.num_pairs();
            auto [pos, found] = leaf.position(key, spec.compare);
            bool inclusive;
            if (pos < n) {
                inclusive = back ? (include && found) : (include || !found);
            } else {
                pos = n - 1;
                inclusive = back;
            }
            return std::pair{
                inclusive,
                RangePosition(true, std::move(page), pos, spec.key_width, spec.value_width, std::move(chain))};
        }
        BranchReader branch(page.memory(), spec.key_width);
        auto found = branch.try_child_for_key(key, spec.compare);
        if (!found) return unreadable(page);
        const size_t idx = found->first;
        TRY_ASSIGN(child, read_child(mem, page, branch, idx, source, spec.key_width, spec.value_width));
        if (!back && idx < branch.num_keys()) {
            chain = boxed(
                RangePosition(false, std::move(page), idx + 1, spec.key_width, spec.value_width, std::move(chain)));
        } else if (back && idx > 0) {
            chain = boxed(
                RangePosition(false, std::move(page), idx - 1, spec.key_width, spec.value_width, std::move(chain)));
        }
        page = std::move(child);
    }
}

bool bounds_empty(const RangeBound& start, const RangeBound& end, KeyCompare cmp) {
    using K = RangeBound::Kind;
    if (start.kind == K::Unbounded || end.kind == K::Unbounded) return false;
    const auto c = cmp(start.key, end.key);
    if (start.kind == K::Included && end.kind == K::Included) return c > 0;
    return c >= 0;
}

}  // namespace

RangeIter RangeIter::empty(TreeSpec spec, std::shared_ptr<PageStore> mem) {
    return RangeIter(spec, std::move(mem), ReadSource::Latest);
}

StorageResult<RangeIter> RangeIter::make(const RangeBound& start, const RangeBound& end, std::optional<TreeRoot> root,
                                         TreeSpec spec, std::shared_ptr<PageStore> mem, ReadSource source) {
    RangeIter it(spec, mem, source);
    if (!root || bounds_empty(start, end, spec.compare)) return it;
    TRY(it.seed(start, false, *root));
    // Only over committed pages, which the reader's snapshot keeps as they are: a writer's range may see its tree's
    // pages freed and written again before a late step from the back.
    if (end.kind == RangeBound::Kind::Unbounded && source == ReadSource::Committed) {
        it.back_root_ = *root;
    } else {
        TRY(it.seed(end, true, *root));
    }
    return it;
}

// Places one end from the root: each end reads the root page itself.
StorageResult<void> RangeIter::seed(const RangeBound& bound, bool back, const TreeRoot& root) {
    TRY_ASSIGN(page, fetch_page(*mem_, root.root, root.checksum, source_, spec_.key_width, spec_.value_width));
    auto& pos = back ? back_ : front_;
    bool& inclusive = back ? back_inclusive_ : front_inclusive_;
    if (bound.kind == RangeBound::Kind::Unbounded) {
        TRY_ASSIGN(p, seek_end(std::move(page), nullptr, back, spec_, *mem_, source_));
        pos.emplace(std::move(p));
        inclusive = true;
        return {};
    }
    TRY_ASSIGN(r,
               seek(std::move(page), bound.key, bound.kind == RangeBound::Kind::Included, back, spec_, *mem_, source_));
    inclusive = r.first;
    pos.emplace(std::move(r.second));
    return {};
}

namespace {

// The step to the neighbouring entry of the same leaf, taken in place; false at the leaf's end.
bool step_in_leaf(RangePosition& pos, bool reverse) {
    if (!pos.is_leaf) return false;
    const size_t n = LeafReader(pos.page.memory(), pos.key_width, pos.value_width).num_pairs();
    if (!reverse && pos.index + 1 < n) {
        ++pos.index;
        return true;
    }
    if (reverse && pos.index > 0 && pos.index <= n) {
        --pos.index;
        return true;
    }
    return false;
}

// The entry a walk reads after this one asked for while the caller reads this one: a walk whose caller reads
// each value (a body it checks and copies) would otherwise wait for every value's lines in turn. Forced inline as
// the search's prefetch is: a call that only prefetches is dropped otherwise.
[[gnu::always_inline]] inline void prefetch_neighbour(const LeafReader& leaf, RangePosition& pos, bool reverse) {
    const size_t index = pos.index;
    if (reverse ? index == 0 : index + 1 >= leaf.num_pairs()) return;
    const size_t neighbour = reverse ? index - 1 : index + 1;
    const auto next = leaf.entry_ranges(neighbour);
    if (!next) return;
    pos.ahead_at = neighbour;
    pos.ahead = *next;
    const Bytes page = pos.page.memory();
    constexpr size_t LINE = 64, MOST = 64 * LINE;
    const uint8_t* const at = page.data();
    const size_t end = std::min(next->value_end, next->value_start + MOST);
    __builtin_prefetch(at + next->key_start);
    for (size_t i = next->value_start; i < end; i += LINE) __builtin_prefetch(at + i);
    if (next->value_start < end) __builtin_prefetch(at + end - 1);
}

// The step from a leaf's far end into the next child of the nearest branch on its path, which is what advance()
// does in two steps (up to the branch, then down): made in place, the position keeps its path and its leaf's
// slot, and nothing is moved or boxed again. A child that is itself a branch leaves the position on it.
StorageResult<void> step_into_next_child(RangePosition& pos, bool reverse, PageStore& mem, ReadSource source) {
    RangePosition& up = *pos.parent;
    const Width kw = pos.key_width, vw = pos.value_width;
    {
        const BranchReader branch(up.page.memory(), kw);
        TRY_ASSIGN(child, read_child(mem, up.page, branch, up.index, source, kw, vw));
        if (reverse ? up.index > 0 : up.index < branch.num_keys()) {
            const size_t next = reverse ? up.index - 1 : up.index + 1;
            // As in advance(): the sibling's lines come while this child is walked.
            if (source == ReadSource::Committed) {
                if (const auto sibling = branch.child_page(next)) mem.prefetch_committed(*sibling);
            }
            up.index = next;
        } else {
            // The branch has no child left to give: the path goes on from the one above it.
            pos.parent = std::move(up.parent);
        }
        pos.page = std::move(child);
    }
    TRY_ASSIGN(is_leaf, is_leaf_page(pos.page, kw, vw));
    pos.ahead_at = SIZE_MAX;
    if (is_leaf) {
        const size_t n = LeafReader(pos.page.memory(), kw, vw).num_pairs();
        pos.index = reverse ? n - 1 : 0;
        return {};
    }
    pos.is_leaf = false;
    pos.index = reverse ? BranchReader(pos.page.memory(), kw).num_keys() : 0;
    return {};
}

}  // namespace

PosResult RangeIter::advance(RangePosition pos, bool reverse, PageStore& mem, ReadSource source) {
    if (pos.is_leaf) {
        if (step_in_leaf(pos, reverse)) return std::optional<RangePosition>(std::move(pos));
        if (!pos.parent) return std::optional<RangePosition>{};
        RangePosition up = std::move(*pos.parent);
        return std::optional<RangePosition>(std::move(up));
    }
    BranchReader branch(pos.page.memory(), pos.key_width);
    TRY_ASSIGN(child, read_child(mem, pos.page, branch, pos.index, source, pos.key_width, pos.value_width));
    std::unique_ptr<RangePosition> chain = std::move(pos.parent);
    const bool more = reverse ? pos.index > 0 : pos.index < branch.num_keys();
    if (more) {
        const size_t next = reverse ? pos.index - 1 : pos.index + 1;
        // The walk reads that sibling once it has stepped through this child: its lines come meanwhile, where
        // otherwise each page of a long walk began with waits for its cache slot, its count and its header.
        if (source == ReadSource::Committed) {
            if (const auto sibling = branch.child_page(next)) mem.prefetch_committed(*sibling);
        }
        chain =
            boxed(RangePosition(false, std::move(pos.page), next, pos.key_width, pos.value_width, std::move(chain)));
    }
    TRY_ASSIGN(is_leaf, is_leaf_page(child, pos.key_width, pos.value_width));
    if (is_leaf) {
        const size_t n = LeafReader(child.memory(), pos.key_width, pos.value_width).num_pairs();
        return std::optional<RangePosition>(RangePosition(true, std::move(child), reverse ? n - 1 : 0, pos.key_width,
                                                          pos.value_width, std::move(chain)));
    }
    const size_t idx = reverse ? BranchReader(child.memory(), pos.key_width).num_keys() : 0;
    return std::optional<RangePosition>(
        RangePosition(false, std::move(child), idx, pos.key_width, pos.value_width, std::move(chain)));
}

// Both ends on one leaf and already crossed, or standing on one entry that only one of them
// still counts.
bool RangeIter::ends_met(bool from_front) const {
    if (!front_ || !back_ || !front_->is_leaf || !back_->is_leaf) return false;
    if (front_->page.get_page_number() != back_->page.get_page_number()) return false;
    if (front_->index > back_->index) return true;
    if (front_->index < back_->index) return false;
    return from_front ? !back_inclusive_ : !front_inclusive_;
}

StorageResult<std::optional<RangeEntryAt>> RangeIter::step(bool from_front) {
    using R = std::optional<RangeEntryAt>;
    if (!from_front && back_root_) {
        const TreeRoot root = *back_root_;
        back_root_.reset();
        TRY(seed(RangeBound::unbounded(), true, root));
    }
    if (front_ && back_ && front_->is_leaf && back_->is_leaf &&
        front_->page.get_page_number() == back_->page.get_page_number() &&
        (front_->index > back_->index || (front_->index == back_->index && !(front_inclusive_ && back_inclusive_))))
        return R{};
    auto& pos = from_front ? front_ : back_;
    bool& inclusive = from_front ? front_inclusive_ : back_inclusive_;
    while (true) {
        // Most steps stay on the leaf: they move nothing and touch no page but this one.
        if (!inclusive && !(pos && step_in_leaf(*pos, !from_front))) {
            if (!pos) return R{};
            if (pos->is_leaf && pos->parent) {
                // The end went past its leaf: a failed read leaves it gone, as advance() does.
                if (auto moved = step_into_next_child(*pos, !from_front, *mem_, source_); !moved) {
                    pos.reset();
                    return std::unexpected(std::move(moved.error()));
                }
            } else {
                RangePosition current = std::move(*pos);
                pos.reset();
                TRY_ASSIGN(next, advance(std::move(current), !from_front, *mem_, source_));
                if (next) pos.emplace(std::move(*next));
            }
        }
        if (!pos) {
            // The front went past the tree's last entry: nothing is left for the back either.
            if (from_front) back_root_.reset();
            return R{};
        }
        if (ends_met(from_front)) return R{};
        inclusive = false;
        if (!pos->is_leaf) continue;
        const LeafReader leaf(pos->page.memory(), spec_.key_width, spec_.value_width);
        const auto ranges = pos->ahead_at == pos->index ? std::optional<EntryRanges>(pos->ahead)
                                                        : leaf.entry_ranges(pos->index);
        if (!ranges) {
            const PageImpl damaged = pos->page;
            pos.reset();
            return unreadable(damaged);
        }
        prefetch_neighbour(leaf, *pos, !from_front);
        return R(RangeEntryAt{&pos->page, *ranges});
    }
}

bool RangeIter::back_before(Bytes key) const {
    if (!back_) return !back_root_;
    // A back end between leaves (not left so by any step) bounds nothing this can tell.
    if (!back_->is_leaf) return false;
    const Bytes last = LeafReader(back_->page.memory(), spec_.key_width, spec_.value_width).key(back_->index);
    const auto order = spec_.compare(last, key);
    return order < 0 || (order == 0 && !back_inclusive_);
}

StorageResult<void> RangeIter::skip_to(Bytes key) {
    // The front stands on a leaf between steps; anywhere else the steps find the key themselves.
    if (!front_ || !front_->is_leaf) return {};
    if (back_before(key)) {
        front_.reset();
        back_.reset();
        return {};
    }
    // A path position's subtree is its branch's child before `index`, whose keys are not above that child's
    // separator; a leaf's keys are bounded by its nearest such branch, the root's last child by nothing.
    const auto bound_above = [&](const RangePosition* up) -> std::optional<std::optional<Bytes>> {
        if (up == nullptr) return std::optional<Bytes>();
        const auto separator = BranchReader(up->page.memory(), spec_.key_width).key(up->index - 1);
        if (!separator) return std::nullopt;
        return std::optional<Bytes>(*separator);
    };
    RangePosition& leaf = *front_;
    auto leaf_bound = bound_above(leaf.parent.get());
    if (!leaf_bound) return unreadable(leaf.parent->page);
    if (!*leaf_bound || spec_.compare(key, **leaf_bound) <= 0) {
        LeafReader reader(leaf.page.memory(), spec_.key_width, spec_.value_width);
        const size_t n = reader.num_pairs();
        const size_t next = front_inclusive_ ? leaf.index : leaf.index + 1;
        const auto [at, found] = reader.position(key, spec_.compare);
        static_cast<void>(found);
        if (at <= next) return {};
        if (at < n) {
            leaf.index = at;
            front_inclusive_ = true;
        } else {
            // Every key of the leaf is below: the next leaf's first entry is the one.
            leaf.index = n - 1;
            front_inclusive_ = false;
        }
        return {};
    }
    // The lowest branch of the path whose pages cover the key: the search goes down again from there only.
    std::unique_ptr<RangePosition> from = std::move(leaf.parent);
    front_.reset();
    for (;;) {
        auto bound = bound_above(from->parent.get());
        if (!bound) return unreadable(from->parent->page);
        if (!*bound || spec_.compare(key, **bound) <= 0) break;
        from = std::move(from->parent);
    }
    std::unique_ptr<RangePosition> above = std::move(from->parent);
    TRY_ASSIGN(found, seek(std::move(from->page), key, true, false, spec_, *mem_, source_, std::move(above)));
    front_inclusive_ = found.first;
    front_.emplace(std::move(found.second));
    return {};
}

namespace {

StorageResult<std::optional<RangeEntry>> held(StorageResult<std::optional<RangeEntryAt>> at) {
    TRY(at);
    if (!*at) return std::optional<RangeEntry>{};
    return std::optional<RangeEntry>(RangeEntry{*(*at)->page, (*at)->ranges});
}

}  // namespace

StorageResult<std::optional<RangeEntry>> RangeIter::next() { return held(step(true)); }
StorageResult<std::optional<RangeEntry>> RangeIter::next_back() { return held(step(false)); }
StorageResult<std::optional<RangeEntryAt>> RangeIter::next_at(bool from_front) { return step(from_front); }

// ---------------------------------------------------------------------------------------------

DrainingRangeIter::DrainingRangeIter(RangeIter inner, std::optional<TreeRoot>& root, TreeSpec spec,
                                     std::shared_ptr<PageStore> mem, SharedFreedPages freed, SharedPageTracker tracker)
    : inner_(std::move(inner)),
      root_(&root),
      spec_(spec),
      mem_(std::move(mem)),
      freed_(std::move(freed)),
      tracker_(std::move(tracker)) {}

StorageResult<std::optional<RangeEntry>> DrainingRangeIter::next() {
    auto entry = inner_->next();
    if (!entry || !*entry) return entry;
    const Bytes key = (*entry)->key();
    MutateHelper helper(*root_, false, *mem_, own_freed_, tracker_, spec_);
    TRY_ASSIGN(removed, helper.remove(key));
    TLVD_ASSERT(removed.has_value(), "drained key not found in its tree");
    return entry;
}

DrainingRangeIter::~DrainingRangeIter() {
    if (!mem_) return;  // moved from
    {
        std::lock_guard list_lock(freed_->mu);
        std::lock_guard set_lock(tracker_->mu);
        for (PageNumber page : own_freed_)
            if (!mem_->free_if_uncommitted(page, tracker_->policy)) freed_->pages.push_back(page);
    }
    inner_.reset();
}

// ---------------------------------------------------------------------------------------------

StorageResult<TreePageWalker> TreePageWalker::make(PageNumber root, Width kw, Width vw,
                                                   std::shared_ptr<PageStore> mem) {
    TRY_ASSIGN(page, mem->get_page(root));
    TreePageWalker w(mem);
    TRY_ASSIGN(leaf, is_leaf_page(page, kw, vw));
    w.pos_.emplace(leaf, std::move(page), 0, kw, vw, nullptr);
    return w;
}

StorageResult<std::optional<PageNumber>> TreePageWalker::next() {
    while (pos_) {
        RangePosition current = std::move(*pos_);
        pos_.reset();
        const PageNumber pn = current.page.get_page_number();
        const bool first = current.index == 0;
        TRY_ASSIGN(next, RangeIter::advance(std::move(current), false, *mem_, ReadSource::Latest));
        if (next) pos_.emplace(std::move(*next));
        if (first) return std::optional<PageNumber>(pn);
    }
    return std::optional<PageNumber>{};
}

}  // namespace tlvd
