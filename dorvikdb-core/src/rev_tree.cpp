/*
 * Holds the revision tree itself: copying, releasing and comparing nodes, finding revisions,
 * ranking leaves and converting between id lists and paths. Nodes own their children by value, and
 * histories can be long chains, so traversals use explicit stacks instead of recursion. walk_path
 * is the shared depth-first walk that also tracks the chain from the root, and leaves, contains,
 * find_rev, revs_info and leaf_paths build on it. leaves sorts by leaf_order, which makes its
 * first element the winner.
 */
#include "dorvikdb/rev_tree.hpp"

#include <algorithm>
#include <utility>

namespace dorvikdb {

// Children are created without their own children, which are filled in when their pair comes off
// the stack.
RevNode::RevNode(const RevNode& other) : hash(other.hash), status(other.status), deleted(other.deleted) {
    std::vector<std::pair<RevNode*, const RevNode*>> work{{this, &other}};
    while (!work.empty()) {
        auto [dst, src] = work.back();
        work.pop_back();
        dst->children.reserve(src->children.size());
        for (const auto& child : src->children) dst->children.emplace_back(child.hash, child.status, child.deleted);
        // Pointers into the new children are taken only after the last of them is in place, as a
        // growing vector would invalidate them.
        for (std::size_t i = 0; i < src->children.size(); ++i) work.emplace_back(&dst->children[i], &src->children[i]);
    }
}

RevNode& RevNode::operator=(const RevNode& other) {
    // The copy is finished before this node changes, so a failed allocation leaves it intact, and
    // `other` may be one of its own descendants.
    if (this != &other) *this = RevNode(other);
    return *this;
}

RevNode& RevNode::operator=(RevNode&& other) noexcept {
    if (this != &other) {
        // `other` may live below this node: keep the old children alive until it has been taken over.
        std::vector<RevNode> old = std::move(children);
        hash = std::move(other.hash);
        children = std::move(other.children);
        status = other.status;
        deleted = other.deleted;
    }
    return *this;
}

// Nodes move into one flat list, and a node is destroyed only after its children have been taken
// out, so its own destructor returns at once.
RevNode::~RevNode() {
    if (children.empty()) return;
    // Flatten instead of recursing, so that a long chain is released without deep recursion.
    std::vector<RevNode> pending = std::move(children);
    while (!pending.empty()) {
        RevNode node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node.children) pending.push_back(std::move(child));
        node.children.clear();
    }
}

// Children are compared position by position, so the same children in a different order make the
// trees unequal.
bool operator==(const RevNode& a, const RevNode& b) {
    std::vector<std::pair<const RevNode*, const RevNode*>> work{{&a, &b}};
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        if (x->hash != y->hash || x->status != y->status || x->deleted != y->deleted ||
            x->children.size() != y->children.size()) {
            return false;
        }
        for (std::size_t i = 0; i < x->children.size(); ++i) work.emplace_back(&x->children[i], &y->children[i]);
    }
    return true;
}

// Depth zero is this node itself. Only nodes exactly `depth` levels down are compared, and null
// means that none of them has the hash.
const RevNode* RevNode::find_at_depth(uint64_t depth, std::string_view wanted) const {
    std::vector<std::pair<const RevNode*, uint64_t>> work{{this, depth}};
    while (!work.empty()) {
        auto [node, left] = work.back();
        work.pop_back();
        if (left == 0) {
            if (node->hash == wanted) return node;
            continue;
        }
        // Pushing in reverse makes the first child come off first, so among equal hashes the
        // earliest in child order is found.
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) work.emplace_back(&*it, left - 1);
    }
    return nullptr;
}

RevNode* RevNode::find_at_depth(uint64_t depth, std::string_view wanted) {
    return const_cast<RevNode*>(std::as_const(*this).find_at_depth(depth, wanted));
}

// Live leaves come before deleted ones, then higher generations, then greater hashes. A live 2-b
// therefore precedes a deleted 3-c, and 3-b precedes 3-a.
bool leaf_order(const LeafInfo& a, const LeafInfo& b) {
    if (a.deleted != b.deleted) return !a.deleted;
    if (a.pos != b.pos) return a.pos > b.pos;
    return a.hash > b.hash;
}

namespace {

// Depth-first, children in order, keeping the chain from the root to the current node. The visitor answers
// whether to descend below the node it was shown, or stops the walk with `stop`.
enum class Visit { descend, skip, stop };

template <typename Visitor>
bool walk_path(const RevPath& path, Visitor&& visit) {
    std::vector<std::pair<const RevNode*, std::size_t>> chain;
    auto enter = [&](const RevNode* node) {
        chain.emplace_back(node, 0);
        // The generation follows from the chain's length: for a path starting at 4, a chain of
        // three nodes ends at generation 6.
        const Visit v = visit(chain, path.pos + chain.size() - 1);
        // Setting the index past the last child makes the loop below drop this node without
        // entering its subtree.
        if (v == Visit::skip) chain.back().second = node->children.size();
        return v != Visit::stop;
    };
    if (!enter(&path.tree)) return false;
    while (!chain.empty()) {
        auto& [node, next] = chain.back();
        if (next >= node->children.size()) {
            chain.pop_back();
            continue;
        }
        // The index advances before enter is called, since enter may reallocate the chain and
        // leave `node` and `next` dangling.
        const RevNode* child = &node->children[next++];
        if (!enter(child)) return false;
    }
    return true;
}

using Chain = std::vector<std::pair<const RevNode*, std::size_t>>;

void collect_leaves(const RevPath& path, std::vector<LeafInfo>& out) {
    walk_path(path, [&](const Chain& chain, uint64_t pos) {
        const RevNode* node = chain.back().first;
        if (node->children.empty()) out.push_back({node->hash, pos, node->deleted, node->status});
        return Visit::descend;
    });
}

// The first node of the path with this generation and hash, with the chain above it.
std::optional<Chain> locate(const RevPath& path, uint64_t pos, std::string_view hash) {
    // A path holds nothing older than its root, so the walk can be spared.
    if (pos < path.pos) return std::nullopt;
    std::optional<Chain> found;
    walk_path(path, [&](const Chain& chain, uint64_t at) {
        if (at == pos) {
            if (chain.back().first->hash == hash) {
                // The chain has to be copied because it belongs to walk_path and is gone once the
                // walk returns.
                found = chain;
                return Visit::stop;
            }
            // Generations only grow further down, so nothing below this level can match.
            return Visit::skip;
        }
        return Visit::descend;
    });
    return found;
}

}  // namespace

std::vector<LeafInfo> RevTree::leaves() const {
    std::vector<LeafInfo> out;
    for (const auto& path : paths) collect_leaves(path, out);
    std::stable_sort(out.begin(), out.end(), leaf_order);
    return out;
}

std::optional<Revision> RevTree::winner() const {
    auto all = leaves();
    if (all.empty()) return std::nullopt;
    return all.front().rev();
}

// Live leaves sort first, so a deleted winner means that no live leaf is left. An empty tree
// answers false.
bool RevTree::winner_deleted() const {
    auto all = leaves();
    return !all.empty() && all.front().deleted;
}

std::vector<Revision> RevTree::conflicts() const {
    auto all = leaves();
    std::vector<Revision> out;
    // Starts at one to leave out the winner; deleted leaves are no conflicts.
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (!all[i].deleted) out.push_back(all[i].rev());
    }
    return out;
}

// Picks the best leaf, by the same ranking as the winner, among those at or below the given
// revision. A revision that is itself a leaf gives itself. Only the first path that contains the
// revision is used.
std::optional<Revision> RevTree::latest_descendant(uint64_t pos, std::string_view hash) const {
    for (const auto& path : paths) {
        auto chain = locate(path, pos, hash);
        if (!chain) continue;
        std::vector<LeafInfo> below;
        // Walk the subtree in place rather than copying it.
        std::vector<std::pair<const RevNode*, uint64_t>> work{{chain->back().first, pos}};
        while (!work.empty()) {
            auto [node, at] = work.back();
            work.pop_back();
            if (node->children.empty()) below.push_back({node->hash, at, node->deleted, node->status});
            for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) work.emplace_back(&*it, at + 1);
        }
        std::stable_sort(below.begin(), below.end(), leaf_order);
        // A subtree has at least one leaf, so `below` cannot be empty here.
        return below.front().rev();
    }
    return std::nullopt;
}

bool RevTree::contains(uint64_t pos, std::string_view hash) const {
    return std::any_of(paths.begin(), paths.end(),
                       [&](const RevPath& path) { return locate(path, pos, hash).has_value(); });
}

// Text that does not parse as a revision is simply not contained; no error is raised.
bool RevTree::contains_rev(std::string_view rev) const {
    auto parsed = parse_rev(rev);
    return parsed && contains(parsed->pos, parsed->hash);
}

// The hashes run from the requested revision back to the root, newest first, which is the order
// RevPath::from_ids expects.
std::optional<std::vector<std::string>> RevTree::find_rev(uint64_t pos, std::string_view hash) const {
    for (const auto& path : paths) {
        auto chain = locate(path, pos, hash);
        if (!chain) continue;
        std::vector<std::string> out;
        out.reserve(chain->size());
        for (auto it = chain->rbegin(); it != chain->rend(); ++it) out.push_back(it->first->hash);
        return out;
    }
    return std::nullopt;
}

std::optional<std::vector<RevsInfoEntry>> RevTree::revs_info(uint64_t pos, std::string_view hash) const {
    for (const auto& path : paths) {
        auto chain = locate(path, pos, hash);
        if (!chain) continue;
        std::vector<RevsInfoEntry> out;
        out.reserve(chain->size());
        uint64_t at = pos;
        // The chain is walked from its end, so the generation drops by one per step.
        for (auto it = chain->rbegin(); it != chain->rend(); ++it, --at) {
            const RevNode* node = it->first;
            // Missing outranks deleted: a deleted revision whose status is Missing is reported as
            // missing.
            const char* status = node->status == RevStatus::Missing ? "missing"
                : node->deleted                                     ? "deleted"
                                                                    : "available";
            out.push_back({Revision::to_string_at(node->hash, at), status});
        }
        return out;
    }
    return std::nullopt;
}

// Gives one chain per leaf, ordered from root to leaf, so shared ancestors are repeated in several
// chains. The generation stored with a chain is that of its root, not of the leaf.
std::vector<LeafPath> RevTree::leaf_paths() const {
    std::vector<LeafPath> out;
    for (const auto& path : paths) {
        walk_path(path, [&](const Chain& chain, uint64_t) {
            if (!chain.back().first->children.empty()) return Visit::descend;
            LeafPath leaf{path.pos, {}};
            leaf.entries.reserve(chain.size());
            for (const auto& [node, next] : chain) leaf.entries.push_back({node->hash, node->deleted, node->status});
            out.push_back(std::move(leaf));
            return Visit::descend;
        });
    }
    return out;
}

std::vector<std::string> revs_to_strings(const std::vector<LeafInfo>& leaves) {
    std::vector<std::string> out;
    out.reserve(leaves.size());
    for (const auto& leaf : leaves) out.push_back(Revision::to_string_at(leaf.hash, leaf.pos));
    return out;
}

// Ids come newest first, and parents are wrapped around the newest node one by one. With start 3
// and ids c, b, a the path begins at generation 1 and runs a, b, c. Only the newest node gets the
// given status and deleted flag; its ancestors are marked Missing and not deleted.
RevPath RevPath::from_ids(uint64_t start, const std::vector<std::string>& ids, bool deleted, RevStatus status) {
    if (ids.empty()) return RevPath{start, RevNode({}, status, deleted)};
    const uint64_t back = ids.size() - 1;
    RevNode node(ids[0], status, deleted);
    for (std::size_t k = 1; k < ids.size(); ++k) {
        RevNode parent(ids[k], RevStatus::Missing, false);
        parent.children.push_back(std::move(node));
        node = std::move(parent);
    }
    // More ids than generations would wrap below zero, so the start is held at zero instead.
    return RevPath{start >= back ? start - back : 0, std::move(node)};
}

// The explicit copy is a temporary, which selects the overload below and leaves the caller's
// entries untouched.
RevNode build_path(const std::vector<PathEntry>& entries) { return build_path(std::vector<PathEntry>(entries)); }

// Entries come oldest first, the reverse of from_ids, and their hashes are moved out. No entries
// give a default node.
RevNode build_path(std::vector<PathEntry>&& entries) {
    if (entries.empty()) return RevNode();
    RevNode node(std::move(entries.back().hash), entries.back().status, entries.back().deleted);
    // The index is tested before it is lowered, so three entries visit 1 and then 0, and a single
    // entry skips the loop without the unsigned index wrapping.
    for (std::size_t k = entries.size() - 1; k-- > 0;) {
        RevNode parent(std::move(entries[k].hash), entries[k].status, entries[k].deleted);
        parent.children.push_back(std::move(node));
        node = std::move(parent);
    }
    return node;
}

// Checks a client's revision history before making a path of it, and the first problem found is
// the one reported.
std::expected<RevPath, DbError> check_revisions(const Revision& rev, uint64_t start,
                                                const std::vector<std::string>& ids, bool deleted, RevStatus status) {
    const char* problem = nullptr;
    // `start` gives the generation, whatever `_rev` says: a client whose history repeats a hash sends the
    // shorter history of the hash's first occurrence under the later revision.
    if (ids.empty()) {
        problem = "ids must not be empty";
    } else if (ids.front() != rev.hash) {
        problem = "first id does not match the revision hash";
    } else if (ids.size() > start) {
        problem = "more ids than generations";
    } else if (std::any_of(ids.begin(), ids.end(), [](const std::string& id) { return id.empty(); })) {
        problem = "ids must not be empty strings";
    }
    if (problem != nullptr) {
        return std::unexpected(DbError::bad_request("invalid _revisions for " + rev.to_string() + ": " + problem));
    }
    return RevPath::from_ids(start, ids, deleted, status);
}

}  // namespace dorvikdb
