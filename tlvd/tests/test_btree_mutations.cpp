// Insert, delete with merge and rebalance, in-place changes and value guards on real trees.
#include <gtest/gtest.h>

#include "test_btree_fixture.hpp"
#include "tree_store/table_tree.hpp"

namespace tlvd::test {
namespace {

std::string big(size_t n, char c = 'v') { return std::string(n, c); }

// Goes through check_structure, so each call also checks order, bounds, leaf depth and entry
// count.
std::vector<std::string> keys_of(TreeFixture& f) {
    std::vector<std::string> out;
    for (const auto& [k, v] : f.check_structure()) out.push_back(std::string(k.begin(), k.end()));
    return out;
}

// For variable-width keys only. The strings are copies and outlive the page.
std::vector<std::string> separators(const PageImpl& branch) {
    BranchReader r(branch.memory(), std::nullopt);
    std::vector<std::string> out;
    for (size_t i = 0; i < r.num_keys(); ++i) out.push_back(text(*r.key(i)));
    return out;
}

TEST(BtreeInsertTest, FirstInsertOverwriteAndLength) {
    TreeFixture f;
    auto r = f.insert("a", "1");
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
    ASSERT_TRUE(f.tree().root().has_value());
    EXPECT_EQ(f.tree().root()->length, 1u);
    // A changed root carries the placeholder until finalize_checksums runs.
    EXPECT_EQ(f.tree().root()->checksum, PLACEHOLDER_CHECKSUM);

    r = f.insert("a", "22");  // in place: the previous value is an owned copy
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ(text((*r)->value_bytes()), "1");
    EXPECT_EQ(f.tree().root()->length, 1u);
    EXPECT_EQ(f.get("a"), "22");
    EXPECT_EQ(f.get("b"), std::nullopt);

    // Overwriting in a committed leaf queues the leaf; its bytes stay readable through the guard.
    const auto committed = f.commit();
    r = f.insert("a", "333");
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ(text((*r)->value_bytes()), "22");
    // The replaced leaf is still part of the committed state, so it is queued for release after
    // the next commit and not freed now.
    EXPECT_EQ(f.freed()->pages, std::vector<PageNumber>{committed->root});
}

TEST(BtreeInsertTest, RebuiltUncommittedLeafIsFreedAtOnceAndThePreviousValueSurvives) {
    TreeFixture f(512);
    // The two entries use 4 + 2 x 8 + 2 key bytes + 301 value bytes = 323 of 512, which leaves 189
    // free. The overwrite below grows the value by 490 - 300 = 190, one byte too many, and both
    // entries would need 513 bytes, so they no longer share a leaf.
    f.put("a", big(300));
    f.put("b", "x");
    const size_t pages = f.allocated_pages();
    auto r = f.insert("a", big(490, 'w'));  // 190 more bytes than the leaf has free: rebuilt
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ(text((*r)->value_bytes()), big(300));
    // The old leaf was never committed, so no earlier state needs it and it skips the queue.
    EXPECT_TRUE(f.freed()->pages.empty());
    EXPECT_EQ(f.allocated_pages(), pages + 2);  // two leaves and a root replace one leaf
    EXPECT_EQ(f.get("a"), big(490, 'w'));
}

// An entry of 4 + 8 + 1 + 600 = 613 bytes needs more than one 512-byte page. A small key on either
// side of it gets a leaf of its own, and the large page is linked as it stands.
TEST(BtreeInsertTest, LeafWhoseOnlyEntryFillsAPageGetsNeighbours) {
    TreeFixture f(512);
    f.put("m", big(600));
    const auto first = f.commit();
    EXPECT_GE(first->root.order, 1);  // one entry larger than a page is never split

    f.put("a", "1");
    PageImpl root = f.root_page();
    ASSERT_EQ(root.memory()[PAGE_TYPE_OFFSET], BRANCH);
    BranchReader r(root.memory(), std::nullopt);
    ASSERT_EQ(r.num_keys(), 1u);
    // The separator is the largest key of the left child, here the new leaf.
    EXPECT_EQ(text(*r.key(0)), "a");
    EXPECT_EQ(r.child_page(1), first->root);  // the big leaf is neither copied nor rehashed
    EXPECT_EQ(r.child_checksum(1), first->checksum);

    // The same from the other side: the new key sorts after the big one, so the big leaf becomes
    // the left child and its own key the separator.
    TreeFixture g(512);
    g.put("m", big(600));
    const auto big_leaf = g.commit();
    g.put("z", "1");
    BranchReader rz(g.root_page().memory(), std::nullopt);
    EXPECT_EQ(text(*rz.key(0)), "m");
    EXPECT_EQ(rz.child_page(0), big_leaf->root);
    EXPECT_EQ(keys_of(g), (std::vector<std::string>{"m", "z"}));
}

TEST(BtreeInsertTest, RootSplitGivesTwoChildrenAndOneKey) {
    TreeFixture f(512);
    // Each entry takes 8 + 1 + 100 = 109 bytes. Four fill 4 + 436 = 440 of 512 and a fifth would
    // make 549, so the leaf splits once, at "e", and "f" still fits into one of the halves.
    for (char c = 'a'; c <= 'f'; ++c) f.put(std::string(1, c), big(100));
    PageImpl root = f.root_page();
    ASSERT_EQ(root.memory()[PAGE_TYPE_OFFSET], BRANCH);
    EXPECT_EQ(BranchReader(root.memory(), std::nullopt).num_keys(), 1u);
    EXPECT_EQ(keys_of(f), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    EXPECT_TRUE(f.freed()->pages.empty());  // every replaced page was the transaction's own
}

TEST(BtreeDeleteTest, AbsentKeysAndTheLastEntry) {
    TreeFixture f;
    auto r = f.tree().remove(as_bytes("x"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    f.put("a", "1");
    const auto root = f.commit();
    r = f.tree().remove(as_bytes("b"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    // A miss changes nothing: the root record, checksum included, is the committed one and no page
    // is queued.
    EXPECT_EQ(f.tree().root(), root);
    EXPECT_TRUE(f.freed()->pages.empty());
    f.del("a");
    // Removing the last entry leaves a tree without a root, not an empty leaf.
    EXPECT_FALSE(f.tree().root().has_value());
    EXPECT_EQ(f.freed()->pages, std::vector<PageNumber>{root->root});
}

// Removing "b" from a leaf of the running transaction: in place when what stays is at least half
// a page (512 / 2 = 256 bytes: 4 + 2 x 8 + 2 x (1 + 117)), copied one byte below.
TEST(BtreeDeleteTest, InPlaceThresholdIsHalfAPage) {
    for (size_t c_len : {size_t{117}, size_t{116}}) {
        TreeFixture f(512);
        // Left uncommitted on purpose: the leaf of a committed tree would be copied at either
        // size. A single leaf is also the root, so no sibling takes part.
        f.build_two_levels({{{"a", big(117)}, {"b", "removed"}, {"c", big(c_len)}}}, false);
        const PageNumber leaf = f.tree().root()->root;
        auto r = f.tree().remove(as_bytes("b"));
        ASSERT_TRUE(r && r->has_value());
        EXPECT_EQ(text((*r)->value_bytes()), "removed");
        // At 256 bytes the entry stays in the page until the guard is released; at 255 the rest
        // has already been copied to a new page and the guard has nothing left to do.
        EXPECT_EQ((*r)->has_pending_removal(), c_len == 117) << c_len;
        EXPECT_EQ(f.tree().root()->root == leaf, c_len == 117);
        // Completes the pending removal; before this the page may still hold "b".
        r->reset();
        EXPECT_EQ(keys_of(f), (std::vector<std::string>{"a", "c"}));
    }
}

TEST(BtreeDeleteTest, PendingRemovalGuardBlocksTheTreeUntilReleased) {
    TreeFixture f(4096);
    f.put("a", "1");
    f.put("b", "2");
    // Keeps the remainder, 4 + 2 x 8 + 2 + 3001 = 3023 bytes, above half of 4096, so that the
    // removal of "b" is done in place and stays pending.
    f.put("c", big(3000));
    auto r = f.tree().remove(as_bytes("b"));
    ASSERT_TRUE(r && r->has_value() && (*r)->has_pending_removal());
    // Lookup, insert and range scan each have to refuse with an error while the guard is held.
    for (auto attempt : {0, 1, 2}) {
        StorageError err = attempt == 0 ? f.tree().get(as_bytes("a")).error()
            : attempt == 1              ? f.insert("d", "4").error()
                                        : f.tree().range(RangeBound::unbounded(), RangeBound::unbounded()).error();
        EXPECT_EQ(err.kind(), StorageError::Kind::Io);
        EXPECT_NE(err.to_string().find("has not been released"), std::string::npos);
    }
    // The refused calls have not disturbed the bytes the guard points to.
    EXPECT_EQ(text((*r)->value_bytes()), "2");
    r->reset();
    EXPECT_EQ(f.get("b"), std::nullopt);
    f.put("d", "4");
    EXPECT_EQ(keys_of(f), (std::vector<std::string>{"a", "c", "d"}));
    // The edited page equals a fresh build of what remains.
    std::vector<uint8_t> fresh(4096, 0);
    // Three entries with three key bytes in total. The writer is told both before the first
    // append.
    LeafPageWriter w(fresh, std::nullopt, std::nullopt, 3, 3);
    w.append(as_bytes("a"), as_bytes("1"));
    const std::string c = big(3000);
    w.append(as_bytes("c"), as_bytes(c));
    w.append(as_bytes("d"), as_bytes("4"));
    w.finish();
    const PageImpl root = f.root_page();
    // Only the used prefix is compared, 4 + 3 x 8 + 3 + 3002 = 3033 bytes. What an edit leaves
    // behind it is not part of the page's content.
    const size_t used = LeafReader(root.memory(), std::nullopt, std::nullopt).total_length();
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.begin() + static_cast<ptrdiff_t>(used), root.memory().begin()));
}

TEST(BtreeDeleteTest, GuardsHeldAcrossTheCommitStayIntact) {
    TreeFixture f(512);
    // Each value is filled with its own key's letter, so a guard that ended up on another entry's
    // bytes would show it.
    for (char c = 'a'; c <= 'h'; ++c) f.put(std::string(1, c), big(100, c));
    auto g = f.tree().get(as_bytes("c"));
    ASSERT_TRUE(g && g->has_value());
    // The guard is still alive while the commit sets checksums and frees the queued pages.
    f.commit();
    EXPECT_EQ(text((*g)->value_bytes()), big(100, 'c'));
    EXPECT_TRUE(*f.untyped().verify());
}

TEST(BtreeDeleteTest, LiveReadGuardIsNeverEditedUnderneath) {
    TreeFixture f;
    f.put("a", "old");
    f.put("b", "2");
    auto g = f.tree().get(as_bytes("a"));
    ASSERT_TRUE(g && g->has_value());
    // The put has to leave the guarded page as it is and change a copy, which is why the guard
    // still reads "old" at the end.
    f.put("a", "new!");  // would fit in place, but the guard shares the page
    f.del("b");
    EXPECT_EQ(text((*g)->value_bytes()), "old");
    EXPECT_EQ(f.get("a"), "new!");
}

// Leaf of "m" and "o" under a root branch, 512-byte pages: after removing "o" it holds
// 4 + 8 + 1 + len("m" value) bytes; at 170 (= 512 / 3) it is copied, at 169 it is merged.
TEST(BtreeDeleteTest, UnderfullThresholdIsAThirdOfAPage) {
    for (size_t m_len : {size_t{157}, size_t{156}}) {
        TreeFixture f(512);
        // The left leaf uses 213 bytes, so it is not underfull itself. Merged, the two need 4 + 2
        // x 8 + 2 + 356 = 378 bytes and fit one page; the root then has a single child and gives
        // way to that leaf.
        f.build_two_levels({{{"a", big(200)}}, {{"m", big(m_len)}, {"o", "x"}}});
        f.del("o");
        const bool merged = m_len == 156;
        EXPECT_EQ(f.root_page().memory()[PAGE_TYPE_OFFSET], merged ? LEAF : BRANCH) << m_len;
        EXPECT_EQ(keys_of(f), (std::vector<std::string>{"a", "m"}));
    }
}

// The leaves use 24, 123 and 113 bytes, all under a third of a page, yet only the leaf that
// changed looks for a partner. It is the left neighbour, or the right one for the first child.
TEST(BtreeDeleteTest, MergePartnersAndSeparators) {
    struct Case {
        const char* name;
        std::string removed;
        std::vector<std::string> separators;  // of the root afterwards
        std::vector<std::string> keys;
    };
    const std::vector<std::vector<Entry>> leaves{
        {{"a", "1"}, {"b", "2"}}, {{"m", big(100)}, {"n", "x"}}, {{"t", big(100)}}};
    const Case cases[] = {
        {"leftmost merges right", "b", {"n"}, {"a", "m", "n", "t"}},
        {"middle merges left", "n", {"n"}, {"a", "b", "m", "t"}},
        {"last child emptied takes the last separator", "t", {"b"}, {"a", "b", "m", "n"}},
    };
    for (const auto& c : cases) {
        TreeFixture f(512);
        f.build_two_levels(leaves);
        // Held across the removal so that `old` can still be read afterwards.
        const PageImpl before = f.root_page();
        BranchReader old(before.memory(), std::nullopt);
        f.del(c.removed);
        const PageImpl root = f.root_page();
        ASSERT_EQ(root.memory()[PAGE_TYPE_OFFSET], BRANCH) << c.name;
        EXPECT_EQ(separators(root), c.separators) << c.name;
        EXPECT_EQ(keys_of(f), c.keys) << c.name;
        if (c.removed == "t") {
            BranchReader now(root.memory(), std::nullopt);
            // The remaining children keep their page numbers, so they were neither copied nor
            // merged although both are small.
            EXPECT_EQ(now.child_page(0), old.child_page(0));
            EXPECT_EQ(now.child_page(1), old.child_page(1));
        }
    }
}

TEST(BtreeDeleteTest, FirstChildEmptiedDropsTheFirstSeparator) {
    TreeFixture f(512);
    f.build_two_levels({{{"a", "1"}}, {{"m", "2"}}, {{"t", "3"}}});
    f.del("a");
    // The separators were "a" and "m". Without its first child the branch has no use for "a", and
    // "m" still divides the other two.
    EXPECT_EQ(separators(f.root_page()), (std::vector<std::string>{"m"}));
    EXPECT_EQ(keys_of(f), (std::vector<std::string>{"m", "t"}));
}

TEST(BtreeDeleteTest, MergedLeavesThatOverflowAreSplitAgain) {
    TreeFixture f(512);
    // After "o" goes, the right leaf uses 4 + 8 + 1 + 150 = 163 bytes, under 170. All four entries
    // together need 4 + 32 + 4 + 600 = 640, more than a page, so they are divided again as {a, b}
    // and {c, m} with 322 bytes each.
    f.build_two_levels({{{"a", big(150)}, {"b", big(150)}, {"c", big(150)}}, {{"m", big(150)}, {"o", "x"}}});
    f.del("o");
    const PageImpl root = f.root_page();
    ASSERT_EQ(root.memory()[PAGE_TYPE_OFFSET], BRANCH);
    EXPECT_EQ(separators(root), (std::vector<std::string>{"b"}));
    EXPECT_EQ(keys_of(f), (std::vector<std::string>{"a", "b", "c", "m"}));
}

TEST(BtreeDeleteTest, UnderfullLeafBesideAOnePageEntryIsRebuiltAlone) {
    TreeFixture f(512);
    // The neighbour's single entry takes 613 bytes, more than a page, so the pair cannot share
    // one. The leaf of "m" is rewritten alone and stays at 23 bytes, below the threshold.
    f.build_two_levels({{{"a", big(600)}}, {{"m", big(10)}, {"o", "x"}}});
    const PageNumber big_leaf = *BranchReader(f.root_page().memory(), std::nullopt).child_page(0);
    f.del("o");
    const PageImpl root = f.root_page();
    ASSERT_EQ(root.memory()[PAGE_TYPE_OFFSET], BRANCH);
    EXPECT_EQ(BranchReader(root.memory(), std::nullopt).child_page(0), big_leaf);
    EXPECT_EQ(keys_of(f), (std::vector<std::string>{"a", "m"}));
}

TEST(BtreeDeleteTest, RootCollapsesToItsLastChild) {
    TreeFixture f(512);
    f.build_two_levels({{{"a", big(200)}}, {{"m", big(200)}}});
    const PageImpl before = f.root_page();
    const BranchReader old(before.memory(), std::nullopt);
    const PageNumber left = *old.child_page(0);
    // Read from the committed branch: the checksum has to move up into the root record unchanged,
    // as the child is not rewritten.
    const Checksum left_sum = old.child_checksum(0);
    f.del("m");
    EXPECT_EQ(f.tree().root()->root, left);  // one level lower, the child untouched
    EXPECT_EQ(f.tree().root()->checksum, left_sum);
    EXPECT_EQ(f.tree().root()->length, 1u);
}

TEST(BtreeDeleteTest, UnderfullRootLeafIsRebuiltWithoutMerge) {
    TreeFixture f(512);
    f.build_two_levels({{{"a", "1"}, {"b", "2"}}});
    f.del("b");
    // The leaf shrinks to 14 bytes but has no sibling. The placeholder shows that it was
    // rewritten.
    EXPECT_EQ(f.tree().root()->checksum, PLACEHOLDER_CHECKSUM);
    EXPECT_EQ(keys_of(f), (std::vector<std::string>{"a"}));
}

// Root over branches B0 (leaves "a", "b") and B1 (leaves "n", K, "z"). Emptying "n" leaves B1 with
// the one key K: 32 + 28 + |K| bytes. At 170 (= 512 / 3) it stays; at 169 it merges with B0 and
// the root collapses onto the merged branch.
PageNumber one_entry_leaf(TreeFixture& f, const std::string& key) {
    LeafBuilder b(f.mem(), f.tracker(), 1, std::nullopt, std::nullopt);
    // The value is empty. Leaves made here are not reachable from the tree until a root above them
    // is passed to reopen().
    b.push(as_bytes(key), {});
    return b.build()->get_page_number();
}

PageNumber branch_of(TreeFixture& f, const std::vector<PageNumber>& children, const std::vector<std::string>& keys) {
    // Expects one key fewer than children; key i separates child i from child i + 1.
    BranchBuilder b(f.mem(), f.tracker(), children.size(), std::nullopt);
    for (size_t i = 0; i < children.size(); ++i) {
        b.push_child(children[i], PLACEHOLDER_CHECKSUM);
        if (i < keys.size()) b.push_key(as_bytes(keys[i]));
    }
    return b.build()->get_page_number();
}

TEST(BtreeDeleteTest, BranchUnderfullThresholdAndMergeIntoTheLeftSibling) {
    for (size_t k_len : {size_t{110}, size_t{109}}) {
        TreeFixture f(512);
        // Starts with "p" so that it sorts between "n" and "z" at both lengths.
        const std::string k = "p" + std::string(k_len - 1, 'x');
        auto leaf = [&](const std::string& key) { return one_entry_leaf(f, key); };
        auto branch = [&](std::vector<PageNumber> children, std::vector<std::string> keys) {
            return branch_of(f, children, keys);
        };
        const PageNumber b0 = branch({leaf("a"), leaf("b")}, {"a"});
        const PageNumber b1 = branch({leaf("n"), leaf(k), leaf("z")}, {"n", k});
        // The length is given by hand and must match the five leaves, since check_structure
        // compares it with the entries it finds.
        f.reopen(TreeRoot{branch({b0, b1}, {"b"}), PLACEHOLDER_CHECKSUM, 5});
        f.commit();
        f.del("n");
        const bool merged = k_len == 109;
        // In a merge the root's separator "b" moves down between the two key lists, giving "a",
        // "b", K in 32 + 3 x 28 + 111 = 227 bytes. Without one the root keeps "b" alone.
        const auto expected = merged ? std::vector<std::string>{"a", "b", k} : std::vector<std::string>{"b"};
        EXPECT_EQ(separators(f.root_page()), expected) << k_len;
        EXPECT_EQ(keys_of(f), (std::vector<std::string>{"a", "b", k, "z"}));
        f.commit();
        EXPECT_TRUE(*f.untyped().verify());
    }
}

// A branch left with one child hands that child up; the parent merges it into the neighbour.
TEST(BtreeDeleteTest, CollapsedBranchMergesIntoItsNeighbour) {
    struct Case {
        std::string removed;
        std::vector<std::string> separators;
    };
    // Removing "n" leaves only the leaf of "z", which joins the left branch behind the root's "b".
    // Removing "a" leaves only the leaf of "b", which goes in front of the right branch, again
    // with "b" as the separator. Either way the root collapses onto the merged branch.
    for (const auto& c : {Case{"n", {"a", "b"}}, Case{"a", {"b", "n"}}}) {
        TreeFixture f(512);
        const PageNumber b0 = branch_of(f, {one_entry_leaf(f, "a"), one_entry_leaf(f, "b")}, {"a"});
        const PageNumber b1 = branch_of(f, {one_entry_leaf(f, "n"), one_entry_leaf(f, "z")}, {"n"});
        f.reopen(TreeRoot{branch_of(f, {b0, b1}, {"b"}), PLACEHOLDER_CHECKSUM, 4});
        f.commit();
        f.del(c.removed);
        EXPECT_EQ(separators(f.root_page()), c.separators) << c.removed;
        EXPECT_EQ(f.check_structure().size(), 3u);
        f.commit();
        EXPECT_TRUE(*f.untyped().verify());
    }
}

TEST(BtreeInPlaceTest, ReservedInsertAndOverwriteWithoutAllocation) {
    TreeFixture f(4096, TreeSpec::of(types::transaction_id_with_pagination(), types::page_list()));
    const auto key = page_list_key(7, 0);
    {
        // The slot starts out zeroed and is filled through value_mut(), directly in the page. The
        // block ends its lifetime before the tree is used again.
        auto slot = f.tree().insert_reserved(key, static_cast<uint32_t>(page_list_bytes(200)));
        ASSERT_TRUE(slot);
        ASSERT_EQ(slot->length(), page_list_bytes(200));
        auto v = slot->value_mut();
        EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; }));
        write_u16(v, PAGE_LIST_COUNT_OFFSET, 3);
        for (size_t i = 0; i < 3; ++i)
            write_u64(v, page_list_entry_offset(i), PageNumber(0, uint32_t(i + 1), 0).to_u64());
    }
    auto g = f.tree().get(key);
    ASSERT_TRUE(g && g->has_value());
    EXPECT_EQ((*g)->value_bytes().size(), page_list_bytes(200));
    EXPECT_EQ(read_u16((*g)->value_bytes(), PAGE_LIST_COUNT_OFFSET), 3);
    // Releases the page before the next change; a live guard would force a copy.
    g->reset();

    {
        auto again = f.tree().insert_reserved(key, static_cast<uint32_t>(page_list_bytes(100)));
        ASSERT_TRUE(again);
    }
    g = f.tree().get(key);
    ASSERT_TRUE(g && g->has_value());
    EXPECT_EQ((*g)->value_bytes().size(), page_list_bytes(100));
    // Nothing was written to the second slot, so a count of 0 shows that reserving over an old
    // value clears it: the earlier count was 3.
    EXPECT_EQ(read_u16((*g)->value_bytes(), PAGE_LIST_COUNT_OFFSET), 0);
    g->reset();

    const TreeRoot before = *f.tree().root();
    const size_t pages = f.allocated_pages();
    std::vector<uint8_t> same(page_list_bytes(100), 9);
    ASSERT_TRUE(f.tree().with_private_freed_list(key, same));
    // Same page number, same length and no new allocation: the value was replaced where it stood.
    EXPECT_EQ(f.tree().root()->root, before.root);
    EXPECT_EQ(f.tree().root()->length, before.length);
    EXPECT_EQ(f.tree().root()->checksum, PLACEHOLDER_CHECKSUM);
    EXPECT_EQ(f.allocated_pages(), pages);
    std::vector<uint8_t> shorter(100, 5);
    ASSERT_TRUE(f.tree().with_private_freed_list(key, shorter));
    g = f.tree().get(key);
    EXPECT_EQ(std::vector<uint8_t>((*g)->value_bytes().begin(), (*g)->value_bytes().end()), shorter);
}

TEST(BtreeInPlaceTest, OverwriteInTwoLevelsMarksThePath) {
    TreeFixture f(512);
    for (char c = 'a'; c <= 'h'; ++c) f.put(std::string(1, c), big(100));
    ASSERT_EQ(f.root_page().memory()[PAGE_TYPE_OFFSET], BRANCH);
    // Finalised but not committed: the checksums are real, yet the pages still belong to the
    // transaction and can be edited in place.
    ASSERT_TRUE(f.tree().finalize_checksums());
    const TreeRoot before = *f.tree().root();
    ASSERT_NE(before.checksum, PLACEHOLDER_CHECKSUM);
    ASSERT_TRUE(f.tree().with_private_freed_list(as_bytes("h"), as_bytes(big(100, 'z'))));
    EXPECT_EQ(f.tree().root()->root, before.root);
    BranchReader r(f.root_page().memory(), std::nullopt);
    // "h" sorts last, and the last child has index num_keys(). Its checksum in the parent must
    // fall back to the placeholder, or the stale sum would no longer match the edited leaf.
    EXPECT_EQ(r.child_checksum(r.num_keys()), PLACEHOLDER_CHECKSUM);
    EXPECT_EQ(f.get("h"), big(100, 'z'));
}

TEST(BtreeFailureTest, FailedMutationPoisonsTheTransaction) {
    auto plan = std::make_shared<testing::FaultPlan>();
    auto file = std::make_shared<testing::MemFile>();
    TreeFixture f(512, TreeSpec::of(types::str(), types::bytes()),
                  std::make_unique<testing::FaultBackend>(std::make_unique<testing::MemBackend>(file), plan));
    for (char c = 'a'; c <= 'h'; ++c) f.put(std::string(1, c), big(100));
    const auto committed = f.commit();
    // Written out first and then dropped from the cache, so that the next descent has to go to the
    // backend, where the fault is set.
    ASSERT_TRUE(f.mem().storage().flush());
    f.mem().storage().invalidate_all();
    // Counted from the reads made so far: the next one succeeds and the one after it fails.
    plan->fail_nth(testing::CallKind::Read, plan->calls(testing::CallKind::Read) + 2, EIO);
    auto r = f.insert("c", "x");  // the root reads, the leaf read fails
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageError::Kind::Io);
    EXPECT_EQ(f.tree().root(), committed);  // the root record is untouched
    auto again = f.insert("zz", "1");
    ASSERT_FALSE(again);
    // The tree repeats its first error for any later change, and finalize_checksums does too, so a
    // half-done change cannot be committed.
    EXPECT_EQ(again.error(), r.error());
    auto fin = f.tree().finalize_checksums();
    ASSERT_FALSE(fin);
    EXPECT_EQ(fin.error(), r.error());
}

}  // namespace
}  // namespace tlvd::test
