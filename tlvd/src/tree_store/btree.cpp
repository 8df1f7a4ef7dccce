#include "tree_store/btree.hpp"

#include <cerrno>

namespace tlvd {

namespace {

uint8_t page_type(Bytes page) {
    TLVD_ASSERT(!page.empty(), "page without bytes");
    const uint8_t t = page[0];
    TLVD_ASSERT(t == LEAF || t == BRANCH, "page of unknown type in a tree");
    return t;
}

// Pages read from the file may be damaged: they are checked before the mutation relies on them.
StorageResult<uint8_t> checked_kind(const PageImpl& page, const TreeSpec& spec) {
    return check_page(page.memory(), page.get_page_number(), spec.key_width, spec.value_width, true);
}

std::unexpected<StorageError> unreadable(PageNumber pn) {
    return std::unexpected(StorageError::corrupted("Page " + page_text(pn) + " corrupted. Unreadable entry or child"));
}

StorageError table_in_use_error() {
    return StorageError::io(
        IoError{EBUSY, "Table is in use: a value or range taken from it has not been released yet"});
}

template <class T>
std::unexpected<StorageError> fail(const StorageResult<T>& r) {
    return std::unexpected(r.error());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// MutateHelper: records

struct MutateHelper::Split {
    std::vector<uint8_t> separator;
    PageNumber page;
    Checksum checksum;
};

struct MutateHelper::InsertOutcome {
    PageNumber page;
    Checksum checksum;
    std::optional<Split> split;
    ValueGuardMut inserted;
    std::optional<ValueGuard> previous;
};

struct MutateHelper::DeleteOutcome {
    enum class Kind : uint8_t { Whole, LeafEmptied, LeafUnderfull, BranchUnderfull, BranchCollapsed };
    Kind kind = Kind::Whole;
    PageNumber page;
    Checksum checksum;
    SharedPageBuffer buffer;  // LeafUnderfull: the old leaf's bytes
    size_t removed = 0;       // LeafUnderfull: the removed entry

    static DeleteOutcome whole(PageNumber p, Checksum c) { return {Kind::Whole, p, c, nullptr, 0}; }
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

bool MutateHelper::editable(const PageImpl& page, bool dirty) const { return dirty && page.buffer().use_count() <= 2; }

// conditional_free for a page whose dirtiness the caller already asked.
void MutateHelper::release(PageNumber page, bool dirty) {
    if (dirty) {
        free_now(page);
    } else {
        freed_.push_back(page);
    }
}

void MutateHelper::free_now(PageNumber page) {
    std::lock_guard lock(tracker_->mu);
    mem_.free(page, tracker_->policy);
}

void MutateHelper::conditional_free(PageNumber page) {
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
    if (!root_) {
        auto b = leaf_builder(1);
        b.push(key, value);
        auto page = b.build();
        if (!page) return fail(page);
        const PageNumber pn = page->get_page_number();
        const size_t start = *LeafReader(page->memory(), spec_.key_width, spec_.value_width).value_start(0);
        root_ = TreeRoot{pn, PLACEHOLDER_CHECKSUM, 1};
        return std::pair{std::optional<ValueGuard>{}, ValueGuardMut(std::move(*page), start, value.size())};
    }
    auto root_page = mem_.get_page(root_->root);
    if (!root_page) return fail(root_page);
    auto out = insert_helper(std::move(*root_page), root_->checksum, key, value);
    if (!out) return fail(out);
    TreeRoot next{out->page, out->checksum, root_->length + (out->previous ? 0 : 1)};
    if (out->split) {
        auto b = branch_builder(2);
        b.push_child(out->page, out->checksum);
        b.push_key(out->split->separator);
        b.push_child(out->split->page, out->split->checksum);
        auto branch = b.build();
        if (!branch) return fail(branch);
        next.root = branch->get_page_number();
        next.checksum = PLACEHOLDER_CHECKSUM;
    }
    root_ = next;
    return std::pair{std::move(out->previous), std::move(out->inserted)};
}

StorageResult<MutateHelper::InsertOutcome> MutateHelper::insert_helper(PageImpl page, Checksum checksum, Bytes key,
                                                                       Bytes value) {
    auto kind = checked_kind(page, spec_);
    if (!kind) return fail(kind);
    if (*kind == LEAF) return insert_leaf(std::move(page), checksum, key, value);
    return insert_branch(std::move(page), key, value);
}

StorageResult<MutateHelper::InsertOutcome> MutateHelper::insert_leaf(PageImpl page, Checksum checksum, Bytes key,
                                                                     Bytes value) {
    const Width kw = spec_.key_width, vw = spec_.value_width;
    const PageNumber pn = page.get_page_number();
    LeafReader leaf(page.memory(), kw, vw);
    const size_t n = leaf.num_pairs();
    TLVD_ASSERT(n > 0, "leaf without entries");
    const auto [pos, found] = leaf.position(key, spec_.compare);

    // A leaf whose single entry fills a page is never copied: the new key gets a leaf of its own.
    if (n == 1 && !found && leaf.total_length() >= mem_.page_size()) {
        auto b = leaf_builder(1);
        b.push(key, value);
        auto fresh = b.build();
        if (!fresh) return fail(fresh);
        const PageNumber fresh_pn = fresh->get_page_number();
        const size_t start = *LeafReader(fresh->memory(), kw, vw).value_start(0);
        ValueGuardMut inserted(std::move(*fresh), start, value.size());
        if (pos == 0) {
            const Bytes k = key;
            return InsertOutcome{
                fresh_pn, PLACEHOLDER_CHECKSUM, Split{{k.begin(), k.end()}, pn, checksum}, std::move(inserted), {}};
        }
        const Bytes old_key = leaf.key(0);
        return InsertOutcome{pn,
                             checksum,
                             Split{{old_key.begin(), old_key.end()}, fresh_pn, PLACEHOLDER_CHECKSUM},
                             std::move(inserted),
                             {}};
    }

    const bool is_dirty = dirty(pn);
    if (editable(page, is_dirty) &&
        LeafEditor::fits_in_place(page.memory(), pn.order, pos, found, kw, vw, key, value)) {
        std::optional<ValueGuard> previous;
        if (found) {
            auto [vs, ve] = *leaf.value_range(pos);
            const Bytes old = page.memory().subspan(vs, ve - vs);
            previous = ValueGuard::owned({old.begin(), old.end()});
        }
        page = PageImpl(nullptr, pn);  // the editor needs the buffer to itself
        auto mut = mem_.get_page_mut(pn);
        if (!mut) return fail(mut);
        LeafEditor(mut->memory_mut(), kw, vw).insert(pos, found, key, value);
        const size_t start = *LeafReader(mut->memory(), kw, vw).value_start(pos);
        return InsertOutcome{pn, PLACEHOLDER_CHECKSUM, std::nullopt,
                             ValueGuardMut(std::move(*mut), start, value.size()), std::move(previous)};
    }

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
        auto [right_side, idx] = b.split_position(pos);
        auto split = b.build_split();
        if (!split) return fail(split);
        PageMut& holder = right_side ? split->right : split->left;
        const size_t start = *LeafReader(holder.memory(), kw, vw).value_start(idx);
        const PageNumber left = split->left.get_page_number(), right = split->right.get_page_number();
        ValueGuardMut inserted(std::move(holder), start, value.size());
        out.emplace(InsertOutcome{left,
                                  PLACEHOLDER_CHECKSUM,
                                  Split{std::move(split->separator), right, PLACEHOLDER_CHECKSUM},
                                  std::move(inserted),
                                  {}});
    } else {
        auto built = b.build();
        if (!built) return fail(built);
        const PageNumber npn = built->get_page_number();
        const size_t start = *LeafReader(built->memory(), kw, vw).value_start(pos);
        out.emplace(InsertOutcome{
            npn, PLACEHOLDER_CHECKSUM, std::nullopt, ValueGuardMut(std::move(*built), start, value.size()), {}});
    }

    if (!found) {
        page = PageImpl(nullptr, pn);
        release(pn, is_dirty);
    } else {
        auto [vs, ve] = *leaf.value_range(pos);
        const size_t len = ve > vs ? ve - vs : 0;
        if (is_dirty) {
            SharedPageBuffer kept = page.buffer();
            page = PageImpl(nullptr, pn);
            free_now(pn);
            out->previous = ValueGuard::shared_buffer(std::move(kept), vs, len);
        } else {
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
    const Checksum child_sum = branch.child_checksum(idx);
    auto child = mem_.get_page(child_pn);
    if (!child) return fail(child);
    auto out = insert_helper(std::move(*child), child_sum, key, value);
    if (!out) return fail(out);

    const bool is_dirty = dirty(pn);
    if (!out->split && editable(page, is_dirty)) {
        page = PageImpl(nullptr, pn);
        auto mut = mem_.get_page_mut(pn);
        if (!mut) return fail(mut);
        BranchEditor(mut->memory_mut()).write_child(idx, out->page, out->checksum);
        out->page = pn;
        out->checksum = PLACEHOLDER_CHECKSUM;
        return out;
    }

    auto b = branch_builder(k + 2);
    for (size_t i = 0; i <= k; ++i) {
        if (i > 0) {
            auto sep = branch.key(i - 1);
            TLVD_ASSERT(sep.has_value(), "unreadable branch separator");
            b.push_key(*sep);
        }
        if (i == idx) {
            b.push_child(out->page, out->checksum);
            if (out->split) {
                b.push_key(out->split->separator);
                b.push_child(out->split->page, out->split->checksum);
            }
        } else {
            auto c = branch.child_page(i);
            TLVD_ASSERT(c.has_value(), "unreadable branch child");
            b.push_child(*c, branch.child_checksum(i));
        }
    }
    std::optional<Split> split;
    PageNumber first;
    if (b.should_split()) {
        auto built = b.build_split();
        if (!built) return fail(built);
        first = built->left.get_page_number();
        split = Split{std::move(built->separator), built->right.get_page_number(), PLACEHOLDER_CHECKSUM};
    } else {
        auto built = b.build();
        if (!built) return fail(built);
        first = built->get_page_number();
    }
    page = PageImpl(nullptr, pn);
    release(pn, is_dirty);
    out->page = first;
    out->checksum = PLACEHOLDER_CHECKSUM;
    out->split = std::move(split);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Delete

StorageResult<std::optional<ValueGuard>> MutateHelper::remove(Bytes key) {
    if (!root_) return std::optional<ValueGuard>{};
    auto root_page = mem_.get_page(root_->root);
    if (!root_page) return fail(root_page);
    auto res = delete_helper(std::move(*root_page), root_->checksum, key);
    if (!res) return fail(res);
    auto& [outcome, value] = *res;
    if (!value) return std::optional<ValueGuard>{};
    const uint64_t length = root_->length - 1;
    using K = DeleteOutcome::Kind;
    switch (outcome.kind) {
        case K::Whole:
        case K::BranchUnderfull:
        case K::BranchCollapsed:
            root_ = TreeRoot{outcome.page, outcome.checksum, length};
            break;
        case K::LeafEmptied:
            root_.reset();
            break;
        case K::LeafUnderfull: {
            // An under-full root leaf has no sibling to merge with: it is rebuilt alone.
            LeafReader old(*outcome.buffer, spec_.key_width, spec_.value_width);
            auto b = leaf_builder(old.num_pairs() - 1);
            b.push_all_except(old, outcome.removed);
            if (b.len() != length)
                return corrupted("Tree length " + std::to_string(length + 1) + " does not match its root leaf of " +
                                 std::to_string(old.num_pairs()) + " entries");
            auto built = b.build();
            if (!built) return fail(built);
            root_ = TreeRoot{built->get_page_number(), PLACEHOLDER_CHECKSUM, length};
            break;
        }
    }
    return std::move(value);
}

StorageResult<std::pair<MutateHelper::DeleteOutcome, std::optional<ValueGuard>>> MutateHelper::delete_helper(
    PageImpl page, Checksum checksum, Bytes key) {
    auto kind = checked_kind(page, spec_);
    if (!kind) return fail(kind);
    if (*kind == LEAF) return delete_leaf(std::move(page), checksum, key);
    return delete_branch(std::move(page), checksum, key);
}

StorageResult<std::pair<MutateHelper::DeleteOutcome, std::optional<ValueGuard>>> MutateHelper::delete_leaf(
    PageImpl page, Checksum checksum, Bytes key) {
    const Width kw = spec_.key_width, vw = spec_.value_width;
    const PageNumber pn = page.get_page_number();
    const size_t P = mem_.page_size();
    LeafReader leaf(page.memory(), kw, vw);
    const size_t n = leaf.num_pairs();
    const auto [i, found] = leaf.position(key, spec_.compare);
    if (!found) return std::pair{DeleteOutcome::whole(pn, checksum), std::optional<ValueGuard>{}};

    const size_t remaining = leaf_size(n - 1, leaf.pairs_length(0, n) - leaf.pairs_length(i, i + 1), kw, vw);
    auto ranges = leaf.entry_ranges(i);
    TLVD_ASSERT(ranges.has_value(), "unreadable leaf entry");
    const size_t vs = ranges->value_start, len = ranges->value_end - ranges->value_start;

    const bool is_dirty = dirty(pn);
    if (pending_ && n != 1 && remaining >= P / 2 && editable(page, is_dirty)) {
        page = PageImpl(nullptr, pn);
        auto mut = mem_.get_page_mut(pn);
        if (!mut) return fail(mut);
        auto guard = ValueGuard::with_pending_removal(std::move(*mut), vs, len, PendingRemoval{i, kw, vw, pending_});
        return std::pair{DeleteOutcome::whole(pn, PLACEHOLDER_CHECKSUM), std::optional<ValueGuard>(std::move(guard))};
    }

    DeleteOutcome outcome;
    if (n == 1) {
        outcome.kind = DeleteOutcome::Kind::LeafEmptied;
    } else if (remaining < P / 3) {
        outcome.kind = DeleteOutcome::Kind::LeafUnderfull;
        outcome.buffer = page.buffer();
        outcome.removed = i;
    } else {
        auto b = leaf_builder(n - 1);
        b.push_all_except(leaf, i);
        auto built = b.build();
        if (!built) return fail(built);
        outcome = DeleteOutcome::whole(built->get_page_number(), PLACEHOLDER_CHECKSUM);
    }

    std::optional<ValueGuard> value;
    if (is_dirty) {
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

StorageResult<std::pair<MutateHelper::DeleteOutcome, std::optional<ValueGuard>>> MutateHelper::delete_branch(
    PageImpl page, Checksum checksum, Bytes key) {
    const PageNumber pn = page.get_page_number();
    BranchReader branch(page.memory(), spec_.key_width);
    const auto [c, child_pn] = branch.child_for_key(key, spec_.compare);
    const Checksum child_sum = branch.child_checksum(c);
    auto child = mem_.get_page(child_pn);
    if (!child) return fail(child);
    auto res = delete_helper(std::move(*child), child_sum, key);
    if (!res) return fail(res);
    auto& [outcome, value] = *res;
    if (!value) return std::pair{DeleteOutcome::whole(pn, checksum), std::optional<ValueGuard>{}};

    const bool is_dirty = dirty(pn);
    if (outcome.kind == DeleteOutcome::Kind::Whole) {
        if (editable(page, is_dirty)) {
            page = PageImpl(nullptr, pn);
            auto mut = mem_.get_page_mut(pn);
            if (!mut) return fail(mut);
            BranchEditor(mut->memory_mut()).write_child(c, outcome.page, outcome.checksum);
            return std::pair{DeleteOutcome::whole(pn, PLACEHOLDER_CHECKSUM), std::move(value)};
        }
        auto b = branch_builder(branch.count_children());
        b.push_all(branch);
        b.replace_child(c, outcome.page, outcome.checksum);
        auto built = b.build();
        if (!built) return fail(built);
        const PageNumber npn = built->get_page_number();
        page = PageImpl(nullptr, pn);
        release(pn, is_dirty);
        return std::pair{DeleteOutcome::whole(npn, PLACEHOLDER_CHECKSUM), std::move(value)};
    }

    auto merged = merge_child(page, c, std::move(outcome));
    if (!merged) return fail(merged);
    page = PageImpl(nullptr, pn);
    release(pn, is_dirty);
    return std::pair{std::move(*merged), std::move(value)};
}

// Writes a merged child into one page, or two when it overflows.
template <class Builder>
StorageResult<void> build_merged(Builder& b, std::vector<std::pair<PageNumber, Checksum>>& pages,
                                 std::vector<uint8_t>& separator) {
    if (b.should_split()) {
        auto built = b.build_split();
        if (!built) return fail(built);
        pages = {{built->left.get_page_number(), PLACEHOLDER_CHECKSUM},
                 {built->right.get_page_number(), PLACEHOLDER_CHECKSUM}};
        separator = std::move(built->separator);
        return {};
    }
    auto built = b.build();
    if (!built) return fail(built);
    pages = {{built->get_page_number(), PLACEHOLDER_CHECKSUM}};
    return {};
}

// Rebuilds a branch whose child c was emptied or fell under-full; releases the pages the merge
// replaced (the branch itself is released by the caller).
StorageResult<MutateHelper::DeleteOutcome> MutateHelper::merge_child(const PageImpl& page, size_t c,
                                                                     DeleteOutcome child) {
    using K = DeleteOutcome::Kind;
    const Width kw = spec_.key_width, vw = spec_.value_width;
    const size_t P = mem_.page_size();
    BranchReader branch(page.memory(), kw);
    const size_t k = branch.num_keys();
    auto sep_of = [&](size_t i) {
        auto s = branch.key(i);
        TLVD_ASSERT(s.has_value(), "unreadable branch separator");
        return *s;
    };
    auto child_of = [&](size_t i) {
        auto p = branch.child_page(i);
        TLVD_ASSERT(p.has_value(), "unreadable branch child");
        return *p;
    };

    if (child.kind == K::LeafEmptied) {
        auto b = branch_builder(k + 1);
        const size_t dropped_key = c == k ? k - 1 : c;
        for (size_t j = 0; j <= k; ++j) {
            if (j != c) b.push_child(child_of(j), branch.child_checksum(j));
            if (j < k && j != dropped_key) b.push_key(sep_of(j));
        }
        return finish_branch(b);
    }

    const size_t s = c == 0 ? 1 : c - 1;
    const Bytes separator = sep_of(std::min(c, s));
    auto sibling = mem_.get_page(child_of(s));
    if (!sibling) return fail(sibling);
    auto sibling_kind = checked_kind(*sibling, spec_);
    if (!sibling_kind) return fail(sibling_kind);
    if ((*sibling_kind == LEAF) != (child.kind == K::LeafUnderfull))
        return corrupted("Page " + page_text(sibling->get_page_number()) + " corrupted. Leaves at different depths");

    std::optional<PageImpl> underfull_branch;
    std::vector<std::pair<PageNumber, Checksum>> merged_pages;
    std::vector<uint8_t> split_separator;

    if (child.kind == K::LeafUnderfull) {
        LeafReader old(*child.buffer, kw, vw);
        LeafReader sib(sibling->memory(), kw, vw);
        if (sib.num_pairs() == 1 && sib.total_length() >= P) {
            // The sibling's one entry fills a page already: rebuild the under-full leaf alone.
            auto lb = leaf_builder(old.num_pairs() - 1);
            lb.push_all_except(old, child.removed);
            auto built = lb.build();
            if (!built) return fail(built);
            auto b = branch_builder(k + 1);
            b.push_all(branch);
            b.replace_child(c, built->get_page_number(), PLACEHOLDER_CHECKSUM);
            return finish_branch(b);
        }
        auto lb = leaf_builder(old.num_pairs() + sib.num_pairs() - 1);
        if (c < s) {
            lb.push_all_except(old, child.removed);
            lb.push_all_except(sib, std::nullopt);
        } else {
            lb.push_all_except(sib, std::nullopt);
            lb.push_all_except(old, child.removed);
        }
        if (auto r = build_merged(lb, merged_pages, split_separator); !r) return fail(r);
    } else {
        BranchReader sib(sibling->memory(), kw);
        std::optional<BranchReader> under;
        if (child.kind == K::BranchUnderfull) {
            // Read before the sibling's bytes are used; both stay referenced until the merge is built.
            auto p = mem_.get_page(child.page);
            if (!p) return fail(p);
            underfull_branch = std::move(*p);
            under.emplace(underfull_branch->memory(), kw);
        }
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
        if (auto r = build_merged(bb, merged_pages, split_separator); !r) return fail(r);
    }

    auto b = branch_builder(k + 1);
    const size_t hi = std::max(c, s);
    for (size_t j = 0; j <= k; ++j) {
        if (j == c) continue;
        if (j == s) {
            b.push_child(merged_pages[0].first, merged_pages[0].second);
            if (merged_pages.size() == 2) {
                b.push_key(split_separator);
                b.push_child(merged_pages[1].first, merged_pages[1].second);
            }
            if (hi < k) b.push_key(sep_of(hi));
        } else {
            b.push_child(child_of(j), branch.child_checksum(j));
            if (j < k) b.push_key(sep_of(j));
        }
    }
    auto out = finish_branch(b);
    if (!out) return out;
    const PageNumber sibling_pn = sibling->get_page_number();
    sibling = PageImpl(nullptr, sibling_pn);
    conditional_free(sibling_pn);
    if (underfull_branch) {
        underfull_branch.reset();
        conditional_free(child.page);
    }
    return out;
}

StorageResult<MutateHelper::DeleteOutcome> MutateHelper::finish_branch(BranchBuilder& b) {
    TLVD_ASSERT(b.num_children() > 0, "branch rebuilt without children");
    if (b.num_children() == 1) {
        auto [p, sum] = b.child(0);
        return DeleteOutcome{DeleteOutcome::Kind::BranchCollapsed, p, sum, nullptr, 0};
    }
    auto built = b.build();
    if (!built) return fail(built);
    const size_t used = BranchReader(built->memory(), spec_.key_width).total_length();
    const auto kind = used < mem_.page_size() / 3 ? DeleteOutcome::Kind::BranchUnderfull : DeleteOutcome::Kind::Whole;
    return DeleteOutcome{kind, built->get_page_number(), PLACEHOLDER_CHECKSUM, nullptr, 0};
}

// ---------------------------------------------------------------------------------------------
// In-place update

StorageResult<void> MutateHelper::update_in_place(Bytes key, Bytes value) {
    TLVD_ASSERT(modify_, "in-place update without in-place changes allowed");
    if (!root_) fatal("Key not found (tree is empty)");
    auto page = mem_.get_page_mut(root_->root);
    if (!page) return fail(page);
    auto r = update_step(*page, key, value);
    if (!r) return r;
    root_->checksum = PLACEHOLDER_CHECKSUM;
    return {};
}

StorageResult<void> MutateHelper::update_step(PageMut& page, Bytes key, Bytes value) {
    TLVD_ASSERT(mem_.uncommitted(page.get_page_number()), "in-place update of a committed page");
    if (page_type(page.memory()) == LEAF) {
        LeafReader leaf(page.memory(), spec_.key_width, spec_.value_width);
        const auto [pos, found] = leaf.position(key, spec_.compare);
        TLVD_ASSERT(found, "in-place update of a missing key");
        auto [vs, ve] = *leaf.value_range(pos);
        TLVD_ASSERT(value.size() <= ve - vs, "in-place update with a longer value");
        LeafEditor(page.memory_mut(), spec_.key_width, spec_.value_width).insert(pos, true, key, value);
        return {};
    }
    BranchReader branch(page.memory(), spec_.key_width);
    const auto [idx, child_pn] = branch.child_for_key(key, spec_.compare);
    auto child = mem_.get_page_mut(child_pn);
    if (!child) return fail(child);
    auto r = update_step(*child, key, value);
    if (!r) return r;
    BranchEditor(page.memory_mut()).write_child(idx, child_pn, PLACEHOLDER_CHECKSUM);
    return {};
}

// ---------------------------------------------------------------------------------------------
// ReadOnlyBtree

StorageResult<ReadOnlyBtree> ReadOnlyBtree::make(std::optional<TreeRoot> root, TreeSpec spec, ReadSource source,
                                                 TransactionTicket ticket, std::shared_ptr<PageStore> mem) {
    ReadOnlyBtree t;
    if (root) {
        auto page = mem->get_page_with_source(root->root, source);
        if (!page) return fail(page);
        t.root_page_ = std::move(*page);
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

StorageResult<std::optional<ValueGuard>> ReadOnlyBtree::get(Bytes key) const {
    if (!root_page_) return std::optional<ValueGuard>{};
    PageImpl page = *root_page_;
    while (true) {
        const PageNumber pn = page.get_page_number();
        auto kind = check_page(page.memory(), pn, spec_.key_width, spec_.value_width, false);
        if (!kind) return fail(kind);
        if (*kind == LEAF) {
            LeafReader leaf(page.memory(), spec_.key_width, spec_.value_width);
            const auto [i, found] = leaf.position(key, spec_.compare);
            if (!found) return std::optional<ValueGuard>{};
            auto r = leaf.value_range(i);
            if (!r || r->second > page.memory().size()) return unreadable(pn);
            const auto [s, e] = *r;
            return std::optional<ValueGuard>(ValueGuard::shared_page(std::move(page), s, e > s ? e - s : 0));
        }
        auto child = BranchReader(page.memory(), spec_.key_width).try_child_for_key(key, spec_.compare);
        if (!child) return unreadable(pn);
        auto next = mem_->get_page_with_source(child->second, source_);
        if (!next) return fail(next);
        page = std::move(*next);
    }
}

StorageResult<std::optional<std::pair<ValueGuard, ValueGuard>>> ReadOnlyBtree::last_entry() const {
    using R = std::optional<std::pair<ValueGuard, ValueGuard>>;
    if (!root_page_) return R{};
    PageImpl page = *root_page_;
    while (true) {
        const PageNumber pn = page.get_page_number();
        auto kind = check_page(page.memory(), pn, spec_.key_width, spec_.value_width, false);
        if (!kind) return fail(kind);
        if (*kind == LEAF) {
            LeafReader leaf(page.memory(), spec_.key_width, spec_.value_width);
            const auto ranges = leaf.entry_ranges(leaf.num_pairs() - 1);
            if (!ranges) return unreadable(pn);
            const EntryRanges r = *ranges;
            auto key = ValueGuard::shared_page(page, r.key_start, r.key_end - r.key_start);
            auto value = ValueGuard::shared_page(std::move(page), r.value_start, r.value_end - r.value_start);
            return R(std::pair{std::move(key), std::move(value)});
        }
        BranchReader branch(page.memory(), spec_.key_width);
        auto child = branch.child_page(branch.num_keys());
        if (!child) return unreadable(pn);
        auto next = mem_->get_page_with_source(*child, source_);
        if (!next) return fail(next);
        page = std::move(*next);
    }
}

StorageResult<RangeIter> ReadOnlyBtree::range(const RangeBound& start, const RangeBound& end) const {
    std::optional<PageNumber> root;
    if (root_) root = root_->root;
    return RangeIter::make(start, end, root, spec_, mem_, source_);
}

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

StorageResult<void> WritableBtree::ready() const {
    if (state_->failure) return std::unexpected(*state_->failure);
    if (*pending_) return std::unexpected(table_in_use_error());
    return {};
}

template <class F>
auto WritableBtree::mutate(F&& f) -> decltype(f(std::declval<MutateHelper&>())) {
    if (auto r = ready(); !r) return std::unexpected(r.error());
    std::lock_guard lock(freed_->mu);
    MutateHelper helper(root_, true, *mem_, freed_->pages, tracker_, spec_, pending_);
    auto result = f(helper);
    if (!result) state_->failure = result.error();
    return result;
}

StorageResult<std::optional<ValueGuard>> WritableBtree::insert(Bytes key, Bytes value) {
    return mutate([&](MutateHelper& m) -> StorageResult<std::optional<ValueGuard>> {
        auto r = m.insert(key, value);
        if (!r) return fail(r);
        return std::move(r->first);  // the inserted slot's page goes back to the write buffer here
    });
}

StorageResult<std::optional<ValueGuard>> WritableBtree::remove(Bytes key) {
    return mutate([&](MutateHelper& m) { return m.remove(key); });
}

StorageResult<ValueGuardMut> WritableBtree::insert_reserved(Bytes key, uint32_t length) {
    TLVD_ASSERT(length >= 8, "reserved value shorter than 8 bytes");
    const std::vector<uint8_t> zeros(length, 0);
    return mutate([&](MutateHelper& m) -> StorageResult<ValueGuardMut> {
        auto r = m.insert(key, zeros);
        if (!r) return fail(r);
        r->first.reset();
        return std::move(r->second);
    });
}

StorageResult<void> WritableBtree::with_private_freed_list(Bytes key, Bytes value) {
    if (auto r = ready(); !r) return r;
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
    if (auto r = ready(); !r) return std::unexpected(r.error());
    return ReadOnlyBtree::for_system_table(*this);
}

StorageResult<std::optional<ValueGuard>> WritableBtree::get(Bytes key) const {
    auto v = view();
    if (!v) return fail(v);
    return v->get(key);
}

StorageResult<std::optional<std::pair<ValueGuard, ValueGuard>>> WritableBtree::last_entry() const {
    auto v = view();
    if (!v) return fail(v);
    return v->last_entry();
}

StorageResult<RangeIter> WritableBtree::range(const RangeBound& start, const RangeBound& end) const {
    if (auto r = ready(); !r) return std::unexpected(r.error());
    std::optional<PageNumber> root;
    if (root_) root = root_->root;
    return RangeIter::make(start, end, root, spec_, mem_);
}

StorageResult<DrainingRangeIter> WritableBtree::drain(const RangeBound& start, const RangeBound& end) {
    auto inner = range(start, end);
    if (!inner) return fail(inner);
    return DrainingRangeIter(std::move(*inner), root_, spec_, mem_, freed_, tracker_);
}

StorageResult<std::optional<TreeRoot>> WritableBtree::finalize_checksums() {
    if (auto r = ready(); !r) return std::unexpected(r.error());
    if (!root_ || !mem_->uncommitted(root_->root)) return root_;
    auto sum = Btree(root_, spec_.key_width, spec_.value_width, mem_).finalize_dirty(root_->root);
    if (!sum) return fail(sum);
    root_->checksum = *sum;
    return root_;
}

// ---------------------------------------------------------------------------------------------
// Btree

// Leaves are only hashed, so they are read, not taken writable: a value guard the caller still
// holds on one must not stop the commit. A branch whose slots must change is taken writable.
StorageResult<Checksum> Btree::finalize_dirty(PageNumber pn) {
    TLVD_ASSERT(mem_->uncommitted(pn), "finalising a committed page");
    auto page = mem_->get_page(pn);
    if (!page) return fail(page);
    if (page_type(page->memory()) == LEAF) return leaf_checksum(page->memory(), pn, kw_, vw_);
    std::vector<std::tuple<size_t, PageNumber, Checksum>> changed;
    {
        BranchReader branch(page->memory(), kw_);
        for (size_t i = 0; i <= branch.num_keys(); ++i) {
            auto child = branch.child_page(i);
            TLVD_ASSERT(child.has_value(), "unreadable branch child");
            if (!mem_->uncommitted(*child)) continue;
            auto sum = finalize_dirty(*child);
            if (!sum) return sum;
            changed.emplace_back(i, *child, *sum);
        }
    }
    if (changed.empty()) return branch_checksum(page->memory(), pn, kw_);
    if (page->buffer().use_count() > 2) return std::unexpected(table_in_use_error());
    *page = PageImpl(nullptr, pn);
    auto mut = mem_->get_page_mut(pn);
    if (!mut) return fail(mut);
    BranchEditor editor(mut->memory_mut());
    for (const auto& [i, child, sum] : changed) editor.write_child(i, child, sum);
    return branch_checksum(mut->memory(), pn, kw_);
}

StorageResult<void> Btree::visit_dirty_leaves(const LeafVisitor& visitor) {
    if (!root_ || !mem_->uncommitted(root_->root)) return {};
    return walk_dirty(root_->root, visitor);
}

StorageResult<void> Btree::walk_dirty(PageNumber pn, const LeafVisitor& visitor) {
    TLVD_ASSERT(mem_->uncommitted(pn), "walking a committed page as dirty");
    std::vector<PageNumber> children;
    {
        auto page = mem_->get_page_mut(pn);
        if (!page) return fail(page);
        if (page_type(page->memory()) == LEAF) return visitor(*page);
        BranchReader branch(page->memory(), kw_);
        for (size_t i = 0; i <= branch.num_keys(); ++i) {
            auto child = branch.child_page(i);
            TLVD_ASSERT(child.has_value(), "unreadable branch child");
            if (mem_->uncommitted(*child)) children.push_back(*child);
        }
    }
    for (PageNumber child : children)
        if (auto r = walk_dirty(child, visitor); !r) return r;
    return {};
}

StorageResult<bool> Btree::verify_checksums(PageNumber pn, Checksum expected) {
    auto page = mem_->get_page(pn);
    if (!page) return fail(page);
    const Bytes bytes = page->memory();
    if (bytes.empty()) return false;
    if (bytes[0] == LEAF) {
        auto sum = leaf_checksum(bytes, pn, kw_, vw_);
        if (!sum) {
            if (sum.error().kind() == StorageError::Kind::Corrupted) return false;
            return fail(sum);
        }
        return *sum == expected;
    }
    if (bytes[0] != BRANCH) return false;
    auto sum = branch_checksum(bytes, pn, kw_);
    if (!sum || *sum != expected) return false;
    BranchReader branch(bytes, kw_);
    for (size_t i = 0; i <= branch.num_keys(); ++i) {
        auto child = branch.child_page(i);
        if (!child) return false;
        auto ok = verify_checksums(*child, branch.child_checksum(i));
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
    if (auto r = visitor(path); !r) return r;
    auto page = mem_->get_page(path.back());
    if (!page) return fail(page);
    auto kind = check_page(page->memory(), path.back(), kw_, vw_, false);
    if (!kind) return fail(kind);
    if (*kind == LEAF) return {};
    BranchReader branch(page->memory(), kw_);
    for (size_t i = 0; i <= branch.num_keys(); ++i) {
        auto child = branch.child_page(i);
        if (!child) return unreadable(path.back());
        path.push_back(*child);
        auto r = visit(path, visitor);
        path.pop_back();
        if (!r) return r;
    }
    return {};
}

Btree::PathVisitor collect_pages(std::vector<PageNumber>& out) {
    return [&out](const std::vector<PageNumber>& path) -> StorageResult<void> {
        out.push_back(path.back());
        return {};
    };
}

Btree::PathVisitor mark_pages_allocated(PageStore& mem) {
    return [&mem](const std::vector<PageNumber>& path) { return mem.mark_allocated(path.back()); };
}

}  // namespace tlvd
