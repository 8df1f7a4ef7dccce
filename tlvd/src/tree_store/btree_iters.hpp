// Range iteration over a tree: positions that keep the path from the root down to the entry they
// stand on, a double-ended range, a range that removes what it yields, and a walk over every page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tree_store/btree_base.hpp"

namespace tlvd {

struct RangeBound {
    enum class Kind : uint8_t { Included, Excluded, Unbounded };
    Kind kind = Kind::Unbounded;
    std::vector<uint8_t> key;

    static RangeBound included(Bytes k) { return {Kind::Included, {k.begin(), k.end()}}; }
    static RangeBound excluded(Bytes k) { return {Kind::Excluded, {k.begin(), k.end()}}; }
    static RangeBound unbounded() { return {}; }
};

// Where one end of a range stands: a leaf entry, or the next child of a branch to descend into.
struct RangePosition {
    bool is_leaf = true;
    PageImpl page;
    size_t index = 0;
    Width key_width, value_width;
    std::unique_ptr<RangePosition> parent;
    // The ranges of the entry at `ahead_at` of this leaf, read with the step before while it asked for that
    // entry's lines: the step onto it then reads its ends once, not twice.
    size_t ahead_at = SIZE_MAX;
    EntryRanges ahead{};

    RangePosition(bool leaf, PageImpl p, size_t i, Width kw, Width vw, std::unique_ptr<RangePosition> up)
        : is_leaf(leaf), page(std::move(p)), index(i), key_width(kw), value_width(vw), parent(std::move(up)) {}
};

// One entry of a range; it keeps its leaf page alive after the range has moved on.
struct RangeEntry {
    PageImpl page;
    EntryRanges ranges;

    Bytes key() const { return page.memory().subspan(ranges.key_start, ranges.key_end - ranges.key_start); }
    Bytes value() const { return page.memory().subspan(ranges.value_start, ranges.value_end - ranges.value_start); }
    ValueGuard key_guard() const {
        return ValueGuard::shared_page(page, ranges.key_start, ranges.key_end - ranges.key_start);
    }
    ValueGuard value_guard() const {
        return ValueGuard::shared_page(page, ranges.value_start, ranges.value_end - ranges.value_start);
    }
};

// One entry of a range read where the range stands: valid until the range steps on or goes.
struct RangeEntryAt {
    const PageImpl* page;
    EntryRanges ranges;

    Bytes key() const { return page->memory().subspan(ranges.key_start, ranges.key_end - ranges.key_start); }
    Bytes value() const {
        return page->memory().subspan(ranges.value_start, ranges.value_end - ranges.value_start);
    }
};

class RangeIter {
public:
    static StorageResult<RangeIter> make(const RangeBound& start, const RangeBound& end, std::optional<TreeRoot> root,
                                         TreeSpec spec, std::shared_ptr<PageStore> mem,
                                         ReadSource source = ReadSource::Latest);
    static RangeIter empty(TreeSpec spec, std::shared_ptr<PageStore> mem);

    StorageResult<std::optional<RangeEntry>> next();
    StorageResult<std::optional<RangeEntry>> next_back();
    // The same steps without a hold of the entry's own on its page.
    StorageResult<std::optional<RangeEntryAt>> next_at(bool from_front);
    // Moves the front on so that next() yields the first entry left whose key is not below `key`: from the
    // front's own path, climbing only as far as the key lies past what the pages there cover. A key not past
    // the front moves nothing.
    StorageResult<void> skip_to(Bytes key);

    // One step of a position; nothing once the walk leaves the tree.
    static StorageResult<std::optional<RangePosition>> advance(RangePosition pos, bool reverse, PageStore& mem,
                                                               ReadSource source);

private:
    RangeIter(TreeSpec spec, std::shared_ptr<PageStore> mem, ReadSource source)
        : spec_(spec), mem_(std::move(mem)), source_(source) {}
    StorageResult<void> seed(const RangeBound& bound, bool back, const TreeRoot& root);
    bool ends_met(bool from_front) const;
    StorageResult<std::optional<RangeEntryAt>> step(bool from_front);
    // Whether no entry of the range is at or past `key`.
    bool back_before(Bytes key) const;

    std::optional<RangePosition> front_, back_;
    bool front_inclusive_ = false, back_inclusive_ = false;
    // A committed read's unbounded back end is placed when a step from the back first needs it: a walk from the
    // front only (most are) never reads the pages down to the tree's last leaf. Dropped once the front leaves the
    // tree.
    std::optional<TreeRoot> back_root_;
    TreeSpec spec_;
    std::shared_ptr<PageStore> mem_;
    ReadSource source_;
};

// Removes each entry it yields. Pages its removals replace stay allocated until it is dropped,
// so the pages its positions still read keep their bytes.
class DrainingRangeIter {
public:
    DrainingRangeIter(RangeIter inner, std::optional<TreeRoot>& root, TreeSpec spec, std::shared_ptr<PageStore> mem,
                      SharedFreedPages freed, SharedPageTracker tracker);
    DrainingRangeIter(DrainingRangeIter&&) = default;
    ~DrainingRangeIter();

    StorageResult<std::optional<RangeEntry>> next();

private:
    std::optional<RangeIter> inner_;
    std::vector<PageNumber> own_freed_;
    std::optional<TreeRoot>* root_;
    TreeSpec spec_;
    std::shared_ptr<PageStore> mem_;
    SharedFreedPages freed_;
    SharedPageTracker tracker_;
};

// Every page of one tree exactly once, each branch before the pages below it.
class TreePageWalker {
public:
    static StorageResult<TreePageWalker> make(PageNumber root, Width kw, Width vw, std::shared_ptr<PageStore> mem);
    StorageResult<std::optional<PageNumber>> next();

private:
    TreePageWalker(std::shared_ptr<PageStore> mem) : mem_(std::move(mem)) {}
    std::optional<RangePosition> pos_;
    std::shared_ptr<PageStore> mem_;
};

}  // namespace tlvd
