// A document's revision tree: its paths, leaves, winner and conflicts, and the merge, trimming and purge that
// build new trees. Trees are never changed in place by these operations, and every walk is iterative so that
// very long histories cannot exhaust the stack.
#pragma once

#include "dorvikdb/error.hpp"
#include "dorvikdb/revision.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb {

enum class RevStatus { Available, Missing };

struct RevNode {
    std::string hash;
    std::vector<RevNode> children;  // ascending hash order, unique hashes
    RevStatus status = RevStatus::Missing;
    bool deleted = false;

    RevNode() = default;
    RevNode(std::string hash, RevStatus status, bool deleted)
        : hash(std::move(hash)), status(status), deleted(deleted) {}
    RevNode(const RevNode& other);
    RevNode(RevNode&& other) noexcept = default;
    RevNode& operator=(const RevNode& other);
    RevNode& operator=(RevNode&& other) noexcept;
    ~RevNode();

    // The first descendant exactly `depth` levels below (0: this node) with this hash.
    const RevNode* find_at_depth(uint64_t depth, std::string_view hash) const;
    RevNode* find_at_depth(uint64_t depth, std::string_view hash);

    friend bool operator==(const RevNode& a, const RevNode& b);
};

struct PathEntry {
    std::string hash;
    bool deleted = false;
    RevStatus status = RevStatus::Missing;
    friend bool operator==(const PathEntry&, const PathEntry&) = default;
};

struct LeafPath {
    uint64_t pos = 0;                // generation of the first entry
    std::vector<PathEntry> entries;  // root first
};

struct RevPath {
    uint64_t pos = 0;  // generation of the root
    RevNode tree;

    // ids newest first; the newest node gets `deleted` and `status`, its ancestors are live and Missing.
    static RevPath from_ids(uint64_t start, const std::vector<std::string>& ids, bool deleted, RevStatus status);
    friend bool operator==(const RevPath&, const RevPath&) = default;
};

struct LeafInfo {
    std::string hash;
    uint64_t pos = 0;
    bool deleted = false;
    RevStatus status = RevStatus::Missing;
    Revision rev() const { return {pos, hash}; }
    friend bool operator==(const LeafInfo&, const LeafInfo&) = default;
};

// Live before deleted, then higher generation, then higher hash.
bool leaf_order(const LeafInfo& a, const LeafInfo& b);

struct RevsInfoEntry {
    std::string rev;
    std::string status;  // "available", "deleted" or "missing"
    friend bool operator==(const RevsInfoEntry&, const RevsInfoEntry&) = default;
};

enum class MergeOutcome { LeafExtended, NewBranch, NothingNew };

struct MergeOptions {
    // Paths join only where their roots are the same revision; off, a path whose root lies inside another
    // path (a trimmed stem, say) joins it there.
    bool exact_roots_only = false;
};

struct RevsDiffResult {
    std::vector<std::string> missing;
    std::vector<std::string> possible_ancestors;
    friend bool operator==(const RevsDiffResult&, const RevsDiffResult&) = default;
};

struct RevTree {
    std::vector<RevPath> paths;  // path order: lower pos, then lower root hash

    bool empty() const { return paths.empty(); }

    std::vector<LeafInfo> leaves() const;
    std::optional<Revision> winner() const;
    bool winner_deleted() const;
    std::vector<Revision> conflicts() const;
    std::optional<Revision> latest_descendant(uint64_t pos, std::string_view hash) const;
    bool contains(uint64_t pos, std::string_view hash) const;
    // A revision text that does not parse is not in the tree.
    bool contains_rev(std::string_view rev) const;
    std::optional<std::vector<std::string>> find_rev(uint64_t pos, std::string_view hash) const;
    std::optional<std::vector<RevsInfoEntry>> revs_info(uint64_t pos, std::string_view hash) const;
    std::vector<LeafPath> leaf_paths() const;

    struct Merged;
    Merged merge_path(const RevPath& incoming, MergeOptions options = {}) const;
    // Cuts every root-to-leaf path to `limit` revisions (0 counts as 1); answers what left the tree.
    std::vector<Revision> trim_to_limit(uint64_t limit);
    Merged merge_and_trim(const RevPath& incoming, uint64_t revs_limit) const;
    struct Pruned;
    Pruned merge_and_trim_pruned(const RevPath& incoming, uint64_t revs_limit) const;
    struct Purged;
    Purged remove_leaves(const std::vector<std::string>& revs) const;
    // `tree` is null when the document does not exist; none as the answer when nothing is missing.
    static std::expected<std::optional<RevsDiffResult>, DbError> revs_diff(const RevTree* tree,
                                                                           const std::vector<std::string>& revs);

    friend bool operator==(const RevTree&, const RevTree&) = default;
};

struct RevTree::Merged {
    RevTree tree;
    MergeOutcome outcome;
};
struct RevTree::Pruned {
    RevTree tree;
    MergeOutcome outcome;
    std::vector<Revision> pruned;
};
struct RevTree::Purged {
    RevTree tree;
    std::vector<std::string> removed;
};

std::vector<std::string> revs_to_strings(const std::vector<LeafInfo>& leaves);

// Checks a document's `_revisions` against its own revision's hash and builds the path from it; the path's
// generation is `start`'s, not the revision's.
std::expected<RevPath, DbError> check_revisions(const Revision& rev, uint64_t start,
                                                const std::vector<std::string>& ids, bool deleted, RevStatus status);

// Merges `source` (the same revision as `target`) into `target`; `outcome` keeps the code of the last addition.
void merge_node(RevNode& target, const RevNode& source, std::optional<MergeOutcome>& outcome);
RevNode build_path(const std::vector<PathEntry>& entries);
RevNode build_path(std::vector<PathEntry>&& entries);  // takes the hashes over

}  // namespace dorvikdb
