// Revision spellings: hashes with capitals brought to lower case, revisions that meet merged, the best
// spelling deciding the merged revision's deleted flag, and winners that change reported.

#include "plan.hpp"
#include "rev_data_key.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::upgrade {
namespace {

// The same 32 hexadecimal digits in two spellings, so the two meet as one revision once respelled.
// substr(1) drops the leading "A", which gives the tests a 31-digit hash or room for another first
// digit.
const std::string UPPER = "ABCDEF0123456789ABCDEF0123456789";
const std::string LOWER = "abcdef0123456789abcdef0123456789";

RevNode node(std::string hash, bool deleted = false, std::vector<RevNode> children = {}) {
    RevNode out(std::move(hash), RevStatus::Available, deleted);
    out.children = std::move(children);
    return out;
}

RevTree tree_of(std::vector<RevPath> paths) { return RevTree{std::move(paths)}; }

TEST(UpgradeSpelling, RespellRevLowersOnlyA32DigitHashAfterTheFirstDash) {
    const std::pair<std::string, std::string> cases[] = {
        {"no-dash-here-" + UPPER, "no-dash-here-" + UPPER},  // the hash part is everything after the first "-"
        {"3-" + UPPER, "3-" + LOWER},
        {"x-" + UPPER, "x-" + LOWER},  // the prefix is not checked
        {"3-" + LOWER, "3-" + LOWER},
        {"nodash", "nodash"},
        {"3-" + UPPER.substr(1), "3-" + UPPER.substr(1)},              // 31 digits
        {"3-" + UPPER + "A", "3-" + UPPER + "A"},                      // 33 digits
        {"3-" + UPPER.substr(1) + "G", "3-" + UPPER.substr(1) + "G"},  // not hexadecimal
    };
    // The input is printed on failure, since the loop would otherwise not show which spelling
    // broke.
    for (const auto& [in, out] : cases) EXPECT_EQ(respell_rev(in), out) << in;
}

TEST(UpgradeSpelling, BestSpellingPrefersLiveLeafThenDeletedLeafThenInnerThenUnknown) {
    // Each pair of flags reads as leaf, then deleted. "1-unknown" is left out on purpose: a
    // spelling without an entry ranks below an inner node.
    const RevisionFlagsMap flags = {{"1-live", {true, false}}, {"1-dead", {true, true}}, {"1-inner", {false, false}}};
    EXPECT_EQ(best_spelling({"1-unknown", "1-inner", "1-dead", "1-live"}, flags), "1-live");
    // The best candidate now comes first instead of last, so the answer can't depend on its
    // position.
    EXPECT_EQ(best_spelling({"1-live", "1-dead", "1-inner"}, flags), "1-live");
    EXPECT_EQ(best_spelling({"1-unknown", "1-inner", "1-dead"}, flags), "1-dead");
    EXPECT_EQ(best_spelling({"1-inner", "1-unknown"}, flags), "1-inner");
    // Within one class the greatest text: the lower-case spelling over its capitalised variants.
    EXPECT_EQ(best_spelling({"1-" + LOWER, "1-" + UPPER}, {}), "1-" + LOWER);
    EXPECT_EQ(best_spelling({"1-a", "1-a"}, {}), "1-a");
}

TEST(UpgradeSpelling, CanonicalTreesAreLeftAlone) {
    // One hash already in lower case, then three with capitals that don't qualify: 31 digits, 33
    // digits, and 32 characters of which "G" is no hexadecimal digit.
    for (const auto& hash : {LOWER, UPPER.substr(1), UPPER + "0", "G" + UPPER.substr(1)}) {
        UpgradeReport report;
        std::set<std::string> collided;
        // An empty result means that the tree needs no rewriting.
        EXPECT_FALSE(canonicalize_rev_tree(tree_of({{1, node(hash)}}), "d", collided, report)) << hash;
        EXPECT_EQ(report.respelled_revisions, 0u);
        EXPECT_TRUE(collided.empty());
    }
}

TEST(UpgradeSpelling, SingleCapitalisedNodeIsRespelledWithoutChangingTheWinner) {
    UpgradeReport report;
    std::set<std::string> collided;
    auto converted = canonicalize_rev_tree(tree_of({{1, node(UPPER)}}), "d", collided, report);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->paths.at(0).tree.hash, LOWER);
    EXPECT_EQ(report.respelled_revisions, 1u);
    // The winner goes from 1-UPPER to 1-LOWER, but that is one revision spelled anew, so it
    // doesn't count as changed.
    EXPECT_EQ(report.changed_winners, 0u);
    EXPECT_TRUE(collided.empty());
}

TEST(UpgradeSpelling, SiblingSpellingsOfOneLeafMergeIntoTheLiveOne) {
    UpgradeReport report;
    std::set<std::string> collided;
    // Both children have 32-digit hashes, "2BCDEF..." live and "2bcdef..." deleted, and meet under
    // the root "r". The deleted one already has the final spelling, so a merge that simply kept
    // its flag would lose the live leaf.
    const RevTree tree =
        tree_of({{1, node("r", false, {node("2" + UPPER.substr(1)), node("2" + LOWER.substr(1), true)})}});
    auto converted = canonicalize_rev_tree(tree, "d", collided, report);
    ASSERT_TRUE(converted);
    ASSERT_EQ(converted->paths.size(), 1u);
    const auto& children = converted->paths[0].tree.children;
    ASSERT_EQ(children.size(), 1u);
    EXPECT_FALSE(children[0].deleted);
    EXPECT_EQ(report.changed_winners, 0u);
    // The key is noted under the lower-case spelling, where the data of both would land. In "2-2"
    // the first 2 is the generation and the second the hash's own first digit.
    EXPECT_EQ(collided, (std::set<std::string>{rev_data_key("d", "2-2" + LOWER.substr(1))}));
}

TEST(UpgradeSpelling, MergedRootLosesItsLiveLeafAndTheWinnerChanges) {
    UpgradeReport report;
    std::set<std::string> collided;
    // Before the merge the live leaf 1-UPPER wins over the deleted 2-child. Merged, the root has a
    // child and is no leaf any more, so the deleted 2-child is the only leaf left to win.
    const RevTree tree = tree_of({{1, node(UPPER)}, {1, node(LOWER, false, {node("child", true)})}});
    auto converted = canonicalize_rev_tree(tree, "doc", collided, report);
    ASSERT_TRUE(converted);
    ASSERT_EQ(converted->winner()->to_string(), "2-child");
    EXPECT_TRUE(converted->winner_deleted());
    EXPECT_EQ(report.changed_winners, 1u);
    EXPECT_EQ(report.changed_winner_docs, std::vector<std::string>{"doc"});
    EXPECT_TRUE(collided.contains(rev_data_key("doc", "1-" + LOWER)));
}

TEST(UpgradeSpelling, ChangedWinnersAreAllCountedButOnlyFiftyListed) {
    UpgradeReport report;
    std::set<std::string> collided;
    const RevTree tree = tree_of({{1, node(UPPER)}, {1, node(LOWER, false, {node("child", true)})}});
    // One report gathers all 51 calls, doc0 to doc50. The last is still counted but finds the list
    // full, so the list ends at doc49.
    for (int i = 0; i < 51; ++i) canonicalize_rev_tree(tree, "doc" + std::to_string(i), collided, report);
    EXPECT_EQ(report.changed_winners, 51u);
    ASSERT_EQ(report.changed_winner_docs.size(), MAX_SAMPLES);
    EXPECT_EQ(report.changed_winner_docs.back(), "doc49");
}

}  // namespace
}  // namespace dorvikdb::upgrade
