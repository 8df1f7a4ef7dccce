// Revision trees of older files brought to the canonical spelling: a 32-digit hash in lower case.

#include "plan.hpp"
#include "quote.hpp"
#include "rev_data_key.hpp"

#include "dorvikdb/revision.hpp"

#include <utility>

namespace dorvikdb::upgrade {

namespace {

// Calls `visit(node, generation)` on every node, iteratively (histories may be very long).
template <class Tree, class Visit>
void for_each_node(Tree& tree, Visit&& visit) {
    using Node = std::conditional_t<std::is_const_v<Tree>, const RevNode, RevNode>;
    // Holds pointers into the tree, so a visitor may change a node's hash or flags but must not
    // add or remove children. A root starts at its path's `pos`, and each level below adds one.
    std::vector<std::pair<Node*, uint64_t>> stack;
    for (auto& path : tree.paths) {
        stack.emplace_back(&path.tree, path.pos);
        while (!stack.empty()) {
            auto [node, pos] = stack.back();
            stack.pop_back();
            visit(*node, pos);
            for (auto& child : node->children) stack.emplace_back(&child, pos + 1);
        }
    }
}

std::optional<std::string> winner_text(const RevTree& tree) {
    const auto winner = tree.winner();
    if (!winner) return std::nullopt;
    return winner->to_string();
}

}  // namespace

std::string respell_rev(std::string_view rev) {
    // Only the part after the first dash is respelled; the generation text in front is copied as
    // it stands, and text without a dash comes back unchanged.
    const auto dash = rev.find('-');
    if (dash == std::string_view::npos) return std::string(rev);
    std::string hash(rev.substr(dash + 1));
    std::string lowered = normalize_rev_hash(hash);
    if (lowered == hash) return std::string(rev);
    return std::string(rev.substr(0, dash + 1)) + lowered;
}

// The fields compare in the order they are declared: a leaf beats an inner node, then a live leaf
// a deleted one, then a known spelling an unknown one, and last the greater text. A deleted leaf
// is {true, false, true} and so beats a live inner node, {false, false, true}.
SpellingRank spelling_rank(const RevisionFlagsMap& flags, std::string_view spelling) {
    const auto found = flags.find(std::string(spelling));
    if (found == flags.end()) return {false, false, false, std::string(spelling)};
    const auto [is_leaf, deleted] = found->second;
    return {is_leaf, is_leaf && !deleted, true, std::string(spelling)};
}

std::string best_spelling(const std::vector<std::string>& spellings, const RevisionFlagsMap& flags) {
    SpellingRank best = spelling_rank(flags, spellings.front());
    for (std::size_t i = 1; i < spellings.size(); ++i) {
        SpellingRank rank = spelling_rank(flags, spellings[i]);
        if (rank >= best) best = std::move(rank);
    }
    return best.text;
}

std::optional<RevTree> canonicalize_rev_tree(const RevTree& tree, std::string_view doc_id,
                                             std::set<std::string>& collided_keys, UpgradeReport& report) {
    // The original is kept beside the copy because its spellings, flags and winner are still
    // needed once the hashes have been lowered.
    RevTree copy = tree;
    uint64_t respelled = 0;
    for_each_node(copy, [&](RevNode& node, uint64_t) {
        std::string lowered = normalize_rev_hash(node.hash);
        if (lowered != node.hash) {
            node.hash = std::move(lowered);
            ++respelled;
        }
    });
    // Returns before the report or `collided_keys` is touched, so an already canonical tree leaves
    // no trace in either.
    if (copy.empty() || respelled == 0) return std::nullopt;
    report.respelled_revisions += respelled;

    std::map<std::string, std::vector<std::string>> spellings;
    rev_spellings(tree, spellings);
    // Revisions with one spelling need no merging; what remains are those the lowering has turned
    // into twins.
    std::erase_if(spellings, [](const auto& entry) { return entry.second.size() < 2; });
    if (!spellings.empty()) {
        RevTree rebuilt;
        // Lowering only renamed the nodes, so twins still sit side by side in `copy`. Merging its
        // leaf paths one by one into an empty tree joins them.
        for (auto& leaf : copy.leaf_paths()) {
            rebuilt = rebuilt.merge_and_trim(RevPath{leaf.pos, build_path(std::move(leaf.entries))}, 0).tree;
        }
        copy = std::move(rebuilt);
        RevisionFlagsMap flags;
        rev_flags(tree, flags);
        std::map<std::string, bool> settled_deleted;
        for (const auto& [canonical, list] : spellings) {
            // Uses the key form of the body table, the same that convert_rev_bodies puts in its
            // own collided set.
            collided_keys.insert(rev_data_key(doc_id, canonical));
            const auto found = flags.find(best_spelling(list, flags));
            settled_deleted[canonical] = found != flags.end() && found->second.second;
        }
        // Runs after the merge, so that a merged node's flag comes from its best spelling and not
        // from whichever twin was merged first or last. Revisions without a collision keep their
        // flag.
        for_each_node(copy, [&](RevNode& node, uint64_t pos) {
            const auto found = settled_deleted.find(Revision::to_string_at(node.hash, pos));
            if (found != settled_deleted.end()) node.deleted = found->second;
        });
    }

    auto old_winner = winner_text(tree);
    // Respelled first, so that a winner that only changed its letter case is not reported as a
    // changed winner.
    if (old_winner) old_winner = respell_rev(*old_winner);
    if (old_winner != winner_text(copy)) {
        ++report.changed_winners;
        push_sample(report.changed_winner_docs, doc_id);
    }
    return copy;
}

// `what` goes into the message as given, so callers quote any id inside it beforehand.
DbError cannot_upgrade_record_error(const std::filesystem::path& path, std::string_view what, std::string_view error) {
    return DbError::database("cannot upgrade " + path.string() + ": " + std::string(what) + " cannot be decoded (" +
                             std::string(error) +
                             "). Nothing was changed. Repair or remove that record with the dorvikdb version that "
                             "wrote the file, then retry");
}

DbError record_undecodable_error(const std::filesystem::path& path, std::string_view doc_id, const DbError& error) {
    return cannot_upgrade_record_error(path, "the record of document " + quote_text(doc_id), error.message());
}

}  // namespace dorvikdb::upgrade
