/*
 * Merges revision paths into a document's tree, trims histories to a limit, removes leaves and
 * works out which revisions a tree lacks. A tree is a list of paths, where each has a starting
 * generation and a root node, and merge_into keeps that list sorted by generation and then hash.
 * Trimming and leaf removal do not cut nodes out in place: they split the tree into root-to-leaf
 * chains and rebuild it with add_chain. Public merges work on a copy, but trim_to_limit changes
 * the tree it is called on.
 */
#include "dorvikdb/rev_tree.hpp"

#include <common/try.hpp>

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

namespace dorvikdb {

namespace {

bool path_order(const RevPath& a, const RevPath& b) {
    if (a.pos != b.pos) return a.pos < b.pos;
    return a.tree.hash < b.tree.hash;
}

bool hash_less(const RevNode& node, std::string_view hash) { return node.hash < hash; }

// A revision is identified by generation and hash together, since the same hash may occur at
// several generations.
struct RevKey {
    uint64_t pos;
    std::string hash;
    bool operator==(const RevKey&) const = default;
};
struct RevKeyHash {
    std::size_t operator()(const RevKey& key) const {
        return std::hash<std::string>{}(key.hash) ^ (std::hash<uint64_t>{}(key.pos) * 0x9E3779B97F4A7C15ULL);
    }
};
using RevSet = std::unordered_set<RevKey, RevKeyHash>;

// The order of the visit does not matter for a set, so a plain stack serves and long histories
// cause no deep recursion.
RevSet all_revisions(const RevTree& tree) {
    RevSet out;
    for (const auto& path : tree.paths) {
        std::vector<std::pair<const RevNode*, uint64_t>> work{{&path.tree, path.pos}};
        while (!work.empty()) {
            auto [node, pos] = work.back();
            work.pop_back();
            out.insert({pos, node->hash});
            for (const auto& child : node->children) work.emplace_back(&child, pos + 1);
        }
    }
    return out;
}

// Merges into `paths` itself; the public operations call it on a copy or on a tree they are building.
MergeOutcome merge_into(std::vector<RevPath>& paths, RevPath incoming, MergeOptions options) {
    const bool exact_roots_only = options.exact_roots_only;
    if (paths.empty()) {
        paths.push_back(std::move(incoming));
        return MergeOutcome::LeafExtended;
    }
    const uint64_t p = incoming.pos;
    std::optional<MergeOutcome> recorded;
    bool absorbed = false;
    bool merged = false;
    std::vector<RevPath> kept;
    kept.reserve(paths.size() + 1);
    for (auto& existing : paths) {
        if (!exact_roots_only && p < existing.pos) {
            // With the incoming path starting at generation 2 and the existing one at 4, the
            // existing root is sought two levels below the incoming root.
            if (RevNode* node = incoming.tree.find_at_depth(existing.pos - p, existing.tree.hash)) {
                // Learn what the incoming path adds to the existing one before taking the existing one over.
                RevNode scratch = existing.tree;
                std::optional<MergeOutcome> slot;
                merge_node(scratch, *node, slot);
                if (!recorded && slot) recorded = slot;
                std::optional<MergeOutcome> ignored;
                // Now the existing nodes go into the incoming path, and the existing path is not
                // kept as an entry of its own. This outcome is ignored because it describes old
                // nodes, not news from the caller.
                merge_node(*node, existing.tree, ignored);
                absorbed = true;
                continue;
            }
        }
        kept.push_back(std::move(existing));
    }
    const std::string& h = incoming.tree.hash;
    // There is no early exit: the incoming root may occur in several paths, and every one of them
    // takes the merge.
    for (auto& path : kept) {
        RevNode* attach = nullptr;
        if (path.pos == p && path.tree.hash == h) {
            attach = &path.tree;
        } else if (!exact_roots_only && path.pos < p) {
            attach = path.tree.find_at_depth(p - path.pos, h);
        }
        if (attach == nullptr) continue;
        std::optional<MergeOutcome> slot;
        merge_node(*attach, incoming.tree, slot);
        if (!recorded && slot) recorded = slot;
        merged = true;
    }
    if (!merged) {
        kept.push_back(std::move(incoming));
        // A path that absorbed others is not a new branch; its outcome was settled in the first
        // pass.
        if (!absorbed) recorded = MergeOutcome::NewBranch;
    }
    std::stable_sort(kept.begin(), kept.end(), path_order);
    paths = std::move(kept);
    return recorded.value_or(MergeOutcome::NothingNew);
}

// Counts nodes from root to leaf, not generations: a path starting at generation 7 with three
// nodes in a row has length 3.
uint64_t deepest_path(const RevTree& tree) {
    uint64_t deepest = 0;
    for (const auto& path : tree.paths) {
        std::vector<std::pair<const RevNode*, uint64_t>> work{{&path.tree, 1}};
        while (!work.empty()) {
            auto [node, length] = work.back();
            work.pop_back();
            deepest = std::max(deepest, length);
            for (const auto& child : node->children) work.emplace_back(&child, length + 1);
        }
    }
    return deepest;
}

bool distinct_roots(const RevTree& tree) {
    for (std::size_t i = 1; i < tree.paths.size(); ++i) {
        const auto& a = tree.paths[i - 1];
        const auto& b = tree.paths[i];
        if (!path_order(a, b)) return false;  // equal roots, or out of order: let the rebuild settle it
    }
    return true;
}

// Chains join only at an identical root. Otherwise a chain cut to start at generation 2 could be
// attached below a longer chain starting at 1 and regain the ancestor that was just trimmed.
void add_chain(RevTree& tree, uint64_t pos, RevNode chain) {
    if (tree.paths.empty()) {
        tree.paths.push_back(RevPath{pos, std::move(chain)});
    } else {
        merge_into(tree.paths, RevPath{pos, std::move(chain)}, {.exact_roots_only = true});
    }
}

}  // namespace

// Adds to `target` the nodes that only `source` has; both must stand for the same revision, which
// is not checked. `outcome` is overwritten by each addition, so the last one counts, and is left
// untouched if nothing was added. A status can rise to Available but is never lowered.
void merge_node(RevNode& target, const RevNode& source, std::optional<MergeOutcome>& outcome) {
    // An explicit stack stands in for the recursion, visiting the same nodes in the same order.
    struct Frame {
        RevNode* target;
        const RevNode* source;
        std::size_t next;
    };
    std::vector<Frame> stack;
    auto enter = [&stack](RevNode& t, const RevNode& s) {
        if (s.status == RevStatus::Available) t.status = RevStatus::Available;
        stack.push_back({&t, &s, 0});
    };
    enter(target, source);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.source->children.size()) {
            stack.pop_back();
            continue;
        }
        const RevNode& child = top.source->children[top.next++];
        auto& siblings = top.target->children;
        // The whole subtree is copied at once, so no frame is needed for it. A second child of the
        // same source node then finds a sibling and counts as a new branch.
        if (siblings.empty()) {
            siblings.push_back(child);
            outcome = MergeOutcome::LeafExtended;
            continue;
        }
        // Binary search needs the siblings sorted by hash, and inserting at the found position
        // keeps them so.
        auto first = std::lower_bound(siblings.begin(), siblings.end(), child.hash, hash_less);
        auto last = first;
        while (last != siblings.end() && last->hash == child.hash) ++last;
        if (first == last) {
            outcome = MergeOutcome::NewBranch;
            // Inserting may move the siblings in memory. No frame still points at them, because
            // frames of children are popped before their parent is looked at again.
            siblings.insert(first, child);
            continue;
        }
        // Equal hashes are unique among siblings; should a tree hold several, each takes the merge, first first.
        for (auto it = std::make_reverse_iterator(last); it != std::make_reverse_iterator(first); ++it) {
            stack.push_back({&*it, &child, 0});
            if (child.status == RevStatus::Available) it->status = RevStatus::Available;
        }
    }
}

RevTree::Merged RevTree::merge_path(const RevPath& incoming, MergeOptions options) const {
    Merged out{*this, MergeOutcome::NothingNew};
    out.outcome = merge_into(out.tree.paths, incoming, options);
    return out;
}

// Limits each leaf's history to its newest `keep` revisions and returns those that are gone from
// the whole tree. With a limit of 3, a leaf whose chain runs from generation 1 to 5 loses
// generations 1 and 2 and its path then starts at 3. A limit of zero acts as one, so at least the
// leaf survives.
std::vector<Revision> RevTree::trim_to_limit(uint64_t limit) {
    const uint64_t keep = limit == 0 ? 1 : limit;
    // Rebuilding a tree that loses nothing gives the same tree back whenever its roots are distinct, so the
    // common write on a document below the limit skips the rebuild.
    if (deepest_path(*this) <= keep && distinct_roots(*this)) return {};
    std::vector<Revision> removed;
    RevSet seen;
    RevTree rebuilt;
    for (auto& leaf : leaf_paths()) {
        const uint64_t n = leaf.entries.size();
        const uint64_t cut = n > keep ? n - keep : 0;
        for (uint64_t w = 0; w < cut; ++w) {
            // Branches share ancestors, so the set keeps a revision from being listed once per
            // leaf.
            if (seen.insert({leaf.pos + w, leaf.entries[w].hash}).second)
                removed.push_back({leaf.pos + w, leaf.entries[w].hash});
        }
        leaf.entries.erase(leaf.entries.begin(), leaf.entries.begin() + static_cast<std::ptrdiff_t>(cut));
        add_chain(rebuilt, leaf.pos + cut, build_path(std::move(leaf.entries)));
    }
    // A revision cut from one chain may survive in another. With a limit of 3, chain a-b-c-d loses
    // a, yet a shorter branch a-b-e keeps it, so a must not be reported. For long lists one set of
    // the survivors replaces a tree search per revision.
    if (removed.size() > 32) {
        const RevSet kept = all_revisions(rebuilt);
        std::erase_if(removed, [&](const Revision& rev) { return kept.contains({rev.pos, rev.hash}); });
    } else {
        std::erase_if(removed, [&](const Revision& rev) { return rebuilt.contains(rev.pos, rev.hash); });
    }
    paths = std::move(rebuilt.paths);
    return removed;
}

RevTree::Pruned RevTree::merge_and_trim_pruned(const RevPath& incoming, uint64_t revs_limit) const {
    Pruned out{*this, MergeOutcome::NothingNew, {}};
    out.outcome = merge_into(out.tree.paths, incoming, {});
    // Here zero means no limit, unlike in trim_to_limit, so it is replaced by the largest value
    // before the call.
    out.pruned = out.tree.trim_to_limit(revs_limit == 0 ? std::numeric_limits<uint64_t>::max() : revs_limit);
    return out;
}

RevTree::Merged RevTree::merge_and_trim(const RevPath& incoming, uint64_t revs_limit) const {
    auto pruned = merge_and_trim_pruned(incoming, revs_limit);
    return {std::move(pruned.tree), pruned.outcome};
}

// Requests that name no current leaf are ignored and repeated ones count once. Ancestors shared
// with a remaining leaf stay, because that leaf's chain brings them back; those that led only to
// removed leaves disappear. Removing the last leaf gives an empty tree.
RevTree::Purged RevTree::remove_leaves(const std::vector<std::string>& revs) const {
    const auto leaf_texts = revs_to_strings(leaves());
    std::vector<std::string> removed;
    for (const auto& wanted : revs) {
        if (std::find(leaf_texts.begin(), leaf_texts.end(), wanted) != leaf_texts.end() &&
            std::find(removed.begin(), removed.end(), wanted) == removed.end()) {
            removed.push_back(wanted);
        }
    }
    if (removed.empty()) return {*this, {}};
    RevTree rebuilt;
    for (auto& leaf : leaf_paths()) {
        // The chain records its root's generation, so one that starts at 3 with four entries ends
        // at generation 6.
        const auto text = Revision::to_string_at(leaf.entries.back().hash, leaf.pos + leaf.entries.size() - 1);
        if (std::find(removed.begin(), removed.end(), text) != removed.end()) continue;
        add_chain(rebuilt, leaf.pos, build_path(std::move(leaf.entries)));
    }
    return {std::move(rebuilt), std::move(removed)};
}

// An empty optional means that nothing is missing, and a null tree means that everything is. A
// revision text that cannot be parsed fails the whole call.
std::expected<std::optional<RevsDiffResult>, DbError> RevTree::revs_diff(const RevTree* tree,
                                                                         const std::vector<std::string>& revs) {
    std::vector<Revision> missing;
    for (const auto& text : revs) {
        TRY_ASSIGN(rev, parse_rev(text));
        if (tree == nullptr || !tree->contains(rev.pos, rev.hash)) missing.push_back(std::move(rev));
    }
    if (missing.empty()) return std::optional<RevsDiffResult>{};
    uint64_t highest = 0;
    for (const auto& rev : missing) highest = std::max(highest, rev.pos);
    std::stable_sort(missing.begin(), missing.end());
    RevsDiffResult out;
    for (const auto& rev : missing) out.missing.push_back(rev.to_string());
    if (tree != nullptr) {
        for (const auto& leaf : tree->leaves()) {
            // If the highest missing generation is 5, a leaf at 4 may be an ancestor, but a leaf
            // at 5 cannot be.
            if (leaf.pos < highest) out.possible_ancestors.push_back(Revision::to_string_at(leaf.hash, leaf.pos));
        }
    }
    return std::optional<RevsDiffResult>(std::move(out));
}

}  // namespace dorvikdb
