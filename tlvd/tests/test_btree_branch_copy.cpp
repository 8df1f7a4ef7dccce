// An insert below a committed branch copies the branch whole and patches one child; a branch of the
// running transaction takes a split child's separator in place. Guards that the copy and the edit are
// byte for byte the page the branch builder writes: any difference would change the file and the
// checksums a commit stores.
#include "test_btree_fixture.hpp"

namespace tlvd::test {
namespace {

// The page the builder writes for the entries of `branch`.
std::vector<uint8_t> rebuilt(TreeFixture& f, const BranchReader& branch) {
    BranchBuilder b(f.mem(), f.tracker(), branch.count_children(), f.spec().key_width);
    b.push_all(branch);
    auto page = b.build();
    EXPECT_TRUE(page.has_value());
    const Bytes bytes = page->memory();
    return {bytes.begin(), bytes.end()};
}

TEST(BtreeBranchCopy, CopiedBranchEqualsTheRebuiltOne) {
    const KeyLayoutCase cases[] = {
        {"text keys", TreeSpec::of(types::str(), types::bytes()),
         [](uint64_t i) { return text_key("key", 1000 + i * 7); }},
        {"fixed-width keys", TreeSpec::of(types::u64(), types::bytes()), [](uint64_t i) { return u64_key(i * 7); }},
    };
    for (const KeyLayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        TreeFixture f(4096, c.spec);
        // Enough entries for a three-level tree, so that the inserts below copy branches at two levels.
        for (int i = 0; i < 20000; ++i) {
            const auto k = c.key(i);
            ASSERT_TRUE(f.tree().insert(k, as_bytes(std::string(60, 'v'))));
        }
        f.commit();
        ASSERT_EQ(f.root_page().memory()[0], BRANCH);
        // One insert into a leaf with room: every branch on its path is copied, none rebuilt or split.
        const auto k = c.key(2500);
        ASSERT_TRUE(f.tree().insert(k, as_bytes(std::string(10, 'w'))));
        PageImpl page = f.root_page();
        size_t levels = 0;
        while (page.memory()[0] == BRANCH) {
            ASSERT_TRUE(f.mem().uncommitted(page.get_page_number())) << "a branch on the path was not replaced";
            const BranchReader branch(page.memory(), c.spec.key_width);
            const Bytes copied = page.memory();
            EXPECT_EQ(std::vector<uint8_t>(copied.begin(), copied.end()), rebuilt(f, branch)) << "level " << levels;
            auto child = branch.child_for_key(k, c.spec.compare);
            page = f.page(child.second);
            ++levels;
        }
        EXPECT_GE(levels, 2u);
        EXPECT_EQ(f.check_structure().size(), 20000u);
        f.commit();
        EXPECT_EQ(f.get(std::string(k.begin(), k.end())), std::string(10, 'w'));
    }
}

// Every branch of the tree against the builder's page for its entries; returns the branches seen.
size_t expect_branches_as_built(TreeFixture& f, PageNumber pn) {
    PageImpl page = f.page(pn);
    if (page.memory()[0] != BRANCH) return 0;
    const BranchReader branch(page.memory(), f.spec().key_width);
    const Bytes bytes = page.memory();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), rebuilt(f, branch)) << page_text(pn);
    size_t seen = 1;
    for (size_t i = 0; i < branch.count_children(); ++i) seen += expect_branches_as_built(f, *branch.child_page(i));
    return seen;
}

TEST(BtreeBranchSplit, BranchEditedInPlaceEqualsTheRebuiltOne) {
    const KeyLayoutCase cases[] = {
        {"text keys", TreeSpec::of(types::str(), types::bytes()), [](uint64_t i) { return text_key("key", i); }},
        {"fixed-width keys", TreeSpec::of(types::u64(), types::bytes()), [](uint64_t i) { return u64_key(i); }},
    };
    for (const KeyLayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        TreeFixture f(512, c.spec);
        const auto in_tree_order = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
            return c.spec.compare(a, b) < 0;
        };
        std::map<std::vector<uint8_t>, std::string, decltype(in_tree_order)> model(in_tree_order);
        auto put = [&](uint64_t i) {
            const auto k = c.key(i);
            const std::string v(20 + i % 13, char('a' + i % 26));
            ASSERT_TRUE(f.tree().insert(k, as_bytes(v)));
            model[k] = v;
        };
        // Keys in a scattered order, so that splits land at the front, the middle and the end of branches.
        uint64_t i = 0;
        auto root_keys = [&] { return BranchReader(f.root_page().memory(), c.spec.key_width).num_keys(); };
        do put((i++ * 7919) % 4001);
        while (f.root_page().memory()[0] != BRANCH);
        const PageNumber root = f.tree().root()->root;
        const size_t keys_before = root_keys();
        while (root_keys() == keys_before) {
            put((i++ * 7919) % 4001);
            ASSERT_LT(i, 200u);
        }
        // The root took the next leaf split without moving.
        EXPECT_EQ(f.tree().root()->root, root);

        for (; i < 3000; ++i) put((i * 7919) % 4001);
        EXPECT_GT(expect_branches_as_built(f, f.tree().root()->root), 3u);
        const auto entries = f.check_structure();
        ASSERT_EQ(entries.size(), model.size());
        size_t at = 0;
        for (const auto& [k, v] : model) {
            EXPECT_EQ(entries[at].first, k);
            EXPECT_EQ(std::string(entries[at].second.begin(), entries[at].second.end()), v);
            ++at;
        }
        f.commit();
        EXPECT_EQ(f.check_structure().size(), model.size());
    }
}

}  // namespace
}  // namespace tlvd::test
