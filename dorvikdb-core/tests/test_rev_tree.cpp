/*
 * Builds revision trees from chains of ids and pins their answers on winners, ancestry, merging,
 * trimming, purging and missing revisions. Trees grow by merging one path at a time: merge_path
 * returns a new tree with an outcome and leaves its source as it was, so the result has to be
 * assigned. trim_to_limit works the other way, changing the tree in place and returning what it
 * cut. Ids in a chain run from newest to oldest, while a path's pos is the generation of its
 * oldest node.
 */
#include "dorvikdb/rev_tree.hpp"

#include <gtest/gtest.h>

using namespace dorvikdb;

namespace {

// A single chain whose newest revision is {pos, ids[0]}.
RevPath chain(uint64_t pos, std::vector<std::string> ids, bool deleted = false,
              RevStatus status = RevStatus::Available) {
    // The path starts at pos minus the number of ids plus 1: c, b, a at 3 start at 1, and q, p at
    // 6 start at 5. The deleted flag and the status belong to the newest id; its ancestors start
    // out as missing.
    return RevPath::from_ids(pos, ids, deleted, status);
}

RevTree tree_of(std::initializer_list<RevPath> paths) {
    RevTree tree;
    for (const auto& path : paths) tree = tree.merge_path(path).tree;
    return tree;
}

std::vector<std::string> leaf_texts(const RevTree& tree) { return revs_to_strings(tree.leaves()); }

std::vector<std::string> texts(const std::vector<Revision>& revs) {
    std::vector<std::string> out;
    for (const auto& rev : revs) out.push_back(rev.to_string());
    return out;
}

}  // namespace

TEST(RevTree, EmptyTree) {
    RevTree tree;
    EXPECT_FALSE(tree.winner());
    EXPECT_FALSE(tree.winner_deleted());
    EXPECT_TRUE(tree.leaves().empty());
    EXPECT_TRUE(tree.conflicts().empty());
    EXPECT_FALSE(tree.contains(1, "a"));
    EXPECT_TRUE(tree.leaf_paths().empty());
}

TEST(RevTree, WinnerRule) {
    struct Case {
        std::vector<RevPath> branches;
        std::string winner;
        bool deleted;
        std::vector<std::string> conflicts;
    };
    // A live leaf beats a deleted one whatever the generation, so 2-a wins over the deleted 5-d.
    // Between equals the higher generation wins, then the greater id in byte order: ab over a, and
    // a (97) over Z (90). Deleted leaves are not conflicts, and a deleted winner appears when no
    // live leaf is left.
    const Case cases[] = {
        {{chain(2, {"a", "r"}), chain(2, {"b", "r"})}, "2-b", false, {"2-a"}},
        {{chain(2, {"a", "r"}), chain(2, {"ab", "r"})}, "2-ab", false, {"2-a"}},
        {{chain(2, {"Z", "r"}), chain(2, {"a", "r"})}, "2-a", false, {"2-Z"}},
        {{chain(2, {"a", "r"}), chain(5, {"d", "c", "b", "x", "r"}, true)}, "2-a", false, {}},
        {{chain(3, {"a", "b", "r"}, true), chain(2, {"z", "r"}, true)}, "3-a", true, {}},
        {{chain(4, {"w", "v", "u", "r"}), chain(3, {"d", "c", "r"}, true), chain(2, {"e", "r"})},
         "4-w",
         false,
         {"2-e"}},
    };
    for (const auto& c : cases) {
        RevTree tree;
        for (const auto& path : c.branches) tree = tree.merge_path(path).tree;
        EXPECT_EQ(tree.winner()->to_string(), c.winner);
        EXPECT_EQ(tree.winner_deleted(), c.deleted);
        EXPECT_EQ(texts(tree.conflicts()), c.conflicts) << c.winner;
    }
}

TEST(RevTree, AncestryQueries) {
    auto tree = tree_of({chain(3, {"c", "b", "a"}), chain(3, {"d", "b", "a"}, true), chain(4, {"e", "x", "b", "a"})});
    // Until now 2-b was known only as an ancestor. This merge makes it available, which is why
    // revs_info below reports it so while 1-a stays missing.
    tree = tree.merge_path(chain(2, {"b", "a"}, false, RevStatus::Available)).tree;
    EXPECT_EQ(tree.find_rev(2, "b"), (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(tree.find_rev(2, "zz"));
    EXPECT_TRUE(tree.contains_rev("2-b"));
    EXPECT_FALSE(tree.contains_rev("02-b-"));
    EXPECT_FALSE(tree.contains_rev("b"));
    EXPECT_EQ(tree.revs_info(3, "d"),
              (std::vector<RevsInfoEntry>{{"3-d", "deleted"}, {"2-b", "available"}, {"1-a", "missing"}}));
    EXPECT_EQ(tree.latest_descendant(3, "c"), (Revision{3, "c"}));
    // Below 2-b lie 3-c, the deleted 3-d and 4-e, and the winner rule picks 4-e. A leaf such as
    // 3-c is its own latest descendant. Generation and id must both match: x exists at 3, so 9-x
    // finds nothing.
    EXPECT_EQ(tree.latest_descendant(2, "b"), (Revision{4, "e"}));
    EXPECT_EQ(tree.latest_descendant(3, "x"), (Revision{4, "e"}));
    EXPECT_FALSE(tree.latest_descendant(9, "x"));

    // Missing takes precedence over deleted when a revision is both.
    auto missing_deletion = tree_of({chain(2, {"d", "a"}, true, RevStatus::Missing)});
    EXPECT_EQ(missing_deletion.revs_info(2, "d")->front().status, "missing");
    // 3-z has the greater id but is deleted, so the live 3-c is chosen.
    auto live_and_deleted = tree_of({chain(3, {"z", "b", "a"}, true), chain(3, {"c", "b", "a"})});
    EXPECT_EQ(live_and_deleted.latest_descendant(2, "b"), (Revision{3, "c"}));
}

TEST(RevTree, CheckRevisions) {
    auto one = check_revisions({1, "x"}, 1, {"x"}, false, RevStatus::Available);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->pos, 1u);
    EXPECT_TRUE(one->tree.children.empty());
    // Two ids ending at generation 2 start at 2 - 2 + 1 = 1. The older y becomes the root and is
    // marked missing; the given status goes to x alone.
    auto two = check_revisions({2, "x"}, 2, {"x", "y"}, false, RevStatus::Available);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->pos, 1u);
    EXPECT_EQ(two->tree.hash, "y");
    EXPECT_EQ(two->tree.status, RevStatus::Missing);
    EXPECT_EQ(two->tree.children.at(0).hash, "x");
    EXPECT_EQ(two->tree.children.at(0).status, RevStatus::Available);
    // A history that starts below the revision's generation (a client's, whose history repeats the hash) gives
    // the generation; it is not refused.
    auto repeated = check_revisions({2, "a"}, 1, {"a"}, false, RevStatus::Available);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->pos, 1u);
    EXPECT_EQ(repeated->tree.hash, "a");
    // The ids must be non-empty, begin with the revision's own hash in the same letter case, and
    // be no more than the generations available: x and y cannot both fit when the start is 1.
    const std::tuple<Revision, uint64_t, std::vector<std::string>, std::string> bad[] = {
        {{1, "x"}, 1, {}, "ids must not be empty"},
        {{2, "x"}, 2, {"X"}, "first id does not match the revision hash"},
        {{1, "x"}, 1, {"x", "y"}, "more ids than generations"},
        {{2, "x"}, 2, {"x", ""}, "ids must not be empty strings"},
    };
    for (const auto& [rev, start, ids, message] : bad) {
        EXPECT_EQ(check_revisions(rev, start, ids, false, RevStatus::Available).error(),
                  DbError::bad_request("invalid _revisions for " + rev.to_string() + ": " + message));
    }
}

TEST(Merge, Outcomes) {
    const auto base = tree_of({chain(2, {"b", "a"})});
    struct Case {
        RevPath incoming;
        bool exact;
        MergeOutcome outcome;
        std::vector<std::string> leaves;
        std::size_t paths;
    };
    // The base is 1-a -> 2-b. A path 2-b -> 3-c without 1-a is attached where 2-b is found inside
    // the tree; with exact set the roots have to coincide, so it stands as a second path. 2-x
    // shares 1-a and stays in the same path, while 5-p -> 6-q shares nothing and gets its own.
    const Case cases[] = {
        {chain(3, {"c", "b", "a"}), false, MergeOutcome::LeafExtended, {"3-c"}, 1},
        {chain(2, {"x", "a"}), false, MergeOutcome::NewBranch, {"2-x", "2-b"}, 1},
        {chain(2, {"b", "a"}), false, MergeOutcome::NothingNew, {"2-b"}, 1},
        {chain(6, {"q", "p"}), false, MergeOutcome::NewBranch, {"6-q", "2-b"}, 2},
        {chain(3, {"c", "b"}), false, MergeOutcome::LeafExtended, {"3-c"}, 1},
        {chain(3, {"c", "b"}), true, MergeOutcome::NewBranch, {"3-c", "2-b"}, 2},
    };
    for (const auto& c : cases) {
        auto merged = base.merge_path(c.incoming, {.exact_roots_only = c.exact});
        EXPECT_EQ(merged.outcome, c.outcome) << c.leaves.front();
        EXPECT_EQ(leaf_texts(merged.tree), c.leaves);
        EXPECT_EQ(merged.tree.paths.size(), c.paths);
    }
    EXPECT_EQ(base, tree_of({chain(2, {"b", "a"})}));  // never changed in place
    auto branched = base.merge_path(chain(2, {"x", "a"})).tree;
    // Children hold b before x, unlike leaves(), which begins with the winner 2-x.
    EXPECT_EQ(branched.paths[0].tree.children[0].hash, "b");
    EXPECT_EQ(branched.paths[0].tree.children[1].hash, "x");
    auto disjoint = base.merge_path(chain(6, {"q", "p"})).tree;
    EXPECT_EQ(disjoint.paths[1].pos, 5u);
}

TEST(Merge, AbsorbsAPathWhoseAncestorsWereTrimmed) {
    // The stored path has 2-b as its root and the incoming one reaches further back. They must
    // join into one path starting at 1-a, or 2-b would be held twice.
    const auto trimmed = tree_of({chain(2, {"b"})});
    auto merged = trimmed.merge_path(chain(3, {"c", "b", "a"}));
    EXPECT_EQ(merged.outcome, MergeOutcome::LeafExtended);
    ASSERT_EQ(merged.tree.paths.size(), 1u);
    EXPECT_EQ(merged.tree.paths[0].pos, 1u);
    EXPECT_EQ(merged.tree.paths[0].tree.hash, "a");
    EXPECT_EQ(leaf_texts(merged.tree), (std::vector<std::string>{"3-c"}));
}

TEST(Merge, StatusOnlyBecomesAvailable) {
    const auto known = tree_of({chain(2, {"b", "a"}, false, RevStatus::Missing)});
    // NothingNew does not mean an unchanged tree: no revision was added, yet the leaf went from
    // missing to available. A caller that skips saving on this outcome would lose that.
    auto filled = known.merge_path(chain(2, {"b", "a"}, false, RevStatus::Available));
    EXPECT_EQ(filled.outcome, MergeOutcome::NothingNew);
    EXPECT_EQ(filled.tree.leaves().front().status, RevStatus::Available);
    auto kept = filled.tree.merge_path(chain(2, {"b", "a"}, true, RevStatus::Missing));
    EXPECT_EQ(kept.tree.leaves().front().status, RevStatus::Available);
    EXPECT_FALSE(kept.tree.leaves().front().deleted);  // an existing node's deleted flag never changes
}

TEST(Trim, CutsOldRevisions) {
    auto five = tree_of({chain(5, {"e", "d", "c", "b", "a"})});
    auto three = five;
    // A limit of 3 keeps generations 5, 4 and 3; the removed ones are returned oldest first.
    EXPECT_EQ(texts(three.trim_to_limit(3)), (std::vector<std::string>{"1-a", "2-b"}));
    EXPECT_EQ(three.paths.at(0).pos, 3u);
    auto one = five;
    // A limit of 0 acts like 1 here: the leaf stays and the four older revisions go.
    EXPECT_EQ(one.trim_to_limit(0).size(), 4u);
    EXPECT_EQ(one.paths.at(0).pos, 5u);
    // In merge_and_trim a limit of 0 means no trimming, so the path still starts at generation 1.
    EXPECT_EQ(five.merge_and_trim(chain(6, {"f", "e"}), 0).tree.paths.at(0).pos, 1u);
    EXPECT_EQ(five.merge_and_trim_pruned(chain(6, {"f", "e"}), 3).pruned.size(), 3u);

    // 1-a -> 2-b -> {3-c, 3-x -> 4-y}: with limit 2 the shared 2-b stays for the long branch only.
    auto shared = tree_of({chain(3, {"c", "b", "a"}), chain(4, {"y", "x", "b", "a"})});
    // The cut splits the tree into two paths. 2-b is not reported as removed because the tree
    // still holds it.
    EXPECT_EQ(texts(shared.trim_to_limit(2)), (std::vector<std::string>{"1-a"}));
    EXPECT_EQ(leaf_texts(shared), (std::vector<std::string>{"4-y", "3-c"}));
    EXPECT_TRUE(shared.contains(2, "b"));
    EXPECT_EQ(shared.paths.size(), 2u);
}

TEST(Trim, VeryLongHistoryNeedsNoDeepStack) {
    std::vector<std::string> ids;
    for (int g = 100000; g >= 1; --g) ids.push_back("h" + std::to_string(g));
    RevTree tree;
    tree = tree.merge_path(RevPath::from_ids(100000, ids, false, RevStatus::Available)).tree;
    RevTree copy = tree;  // copies and compares iteratively too
    EXPECT_EQ(copy, tree);
    // Keeping 1000 of 100000 generations removes 99000, so the path now starts at 99001. copy was
    // taken before this and still has the full history.
    const auto removed = tree.trim_to_limit(1000);
    EXPECT_EQ(removed.size(), 99000u);
    EXPECT_EQ(removed.front(), (Revision{1, "h1"}));
    EXPECT_EQ(tree.paths.at(0).pos, 99001u);
    EXPECT_EQ(tree.winner(), (Revision{100000, "h100000"}));
    EXPECT_EQ(copy.revs_info(100000, "h100000")->size(), 100000u);
    // Two ids are enough because h100000 is already the leaf of copy. The joined branch has 100001
    // entries and is cut to 1000 in the same call.
    auto extended =
        copy.merge_and_trim(RevPath::from_ids(100001, {"next", "h100000"}, false, RevStatus::Available), 1000);
    EXPECT_EQ(extended.outcome, MergeOutcome::LeafExtended);
    EXPECT_EQ(extended.tree.leaf_paths().at(0).entries.size(), 1000u);
}

TEST(Purge, RemovesLeavesAndTheirOwnBranches) {
    auto single = tree_of({chain(2, {"b", "a"})});
    // The ancestor 1-a goes along with its only leaf, but removed names just the leaf that was
    // asked for.
    auto gone = single.remove_leaves({"2-b"});
    EXPECT_TRUE(gone.tree.empty());
    EXPECT_EQ(gone.removed, (std::vector<std::string>{"2-b"}));

    auto forked = tree_of({chain(2, {"b", "a"}), chain(2, {"c", "a"})});
    // The repeated 2-b is reported once and the unknown 9-z is skipped. 1-a survives because 2-c
    // still descends from it.
    auto one_left = forked.remove_leaves({"2-b", "2-b", "9-z"});
    EXPECT_EQ(one_left.removed, (std::vector<std::string>{"2-b"}));
    EXPECT_EQ(leaf_texts(one_left.tree), (std::vector<std::string>{"2-c"}));
    EXPECT_TRUE(one_left.tree.contains(1, "a"));

    // 02-b is not the spelling the tree uses for 2-b, and 1-a is not a leaf; both are ignored
    // without an error.
    for (const auto& ignored : {"02-b", "1-a"}) {
        auto same = forked.remove_leaves({ignored});
        EXPECT_TRUE(same.removed.empty());
        EXPECT_EQ(same.tree, forked);
    }
}

TEST(RevsDiff, MissingAndPossibleAncestors) {
    // With a null tree the requested revisions are missing, listed in sorted order, and there are
    // no possible ancestors.
    EXPECT_EQ(RevTree::revs_diff(nullptr, {"2-b", "1-a"})->value(), (RevsDiffResult{{"1-a", "2-b"}, {}}));
    auto tree =
        tree_of({chain(3, {"a", "x", "r"}, true), chain(3, {"b", "x", "r"}), chain(5, {"c", "q", "p", "x", "r"})});
    // The result has two layers: the outer one carries an error for an unreadable revision, and
    // the inner one is empty when nothing is missing.
    EXPECT_FALSE(RevTree::revs_diff(&tree, {"3-a", "5-c"})->has_value());
    auto diff = RevTree::revs_diff(&tree, {"4-x", "3-b"});
    // x is known at generation 2 but not at 4, so 4-x is missing. Possible ancestors are the
    // leaves below generation 4, the live 3-b before the deleted 3-a; 5-c is too new.
    EXPECT_EQ(diff->value(), (RevsDiffResult{{"4-x"}, {"3-b", "3-a"}}));
    // A 32-digit hex hash comes back in lower case, and a revision asked for twice is listed
    // twice.
    auto upper =
        RevTree::revs_diff(&tree, {"9-0123456789ABCDEF0123456789ABCDEF", "9-0123456789ABCDEF0123456789ABCDEF"});
    EXPECT_EQ(upper->value().missing.front(), "9-0123456789abcdef0123456789abcdef");
    EXPECT_EQ(upper->value().missing.size(), 2u);
    // One unreadable text fails the whole call, although 3-b is known.
    EXPECT_EQ(RevTree::revs_diff(&tree, {"3-b", "bad"}).error(), DbError::invalid_rev("bad"));
}
