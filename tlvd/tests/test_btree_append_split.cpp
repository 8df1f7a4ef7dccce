// Keys past the end of the tree's last leaf start a leaf of their own once that leaf is full, so keys
// that come in order leave full leaves. Anywhere else a full leaf still splits at half its bytes.
#include "test_btree_fixture.hpp"

#include <cstdio>

namespace tlvd::test {
namespace btree_append_split_test {

constexpr size_t PAGE = 512;

std::string key_of(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "k%05d", i);
    return buf;
}

// Entry counts of the leaves, left to right.
void leaf_sizes(TreeFixture& f, PageNumber pn, std::vector<size_t>& out) {
    const PageImpl page = f.page(pn);
    if (page.memory()[0] == LEAF) {
        out.push_back(LeafReader(page.memory(), std::nullopt, std::nullopt).num_pairs());
        return;
    }
    const BranchReader branch(page.memory(), std::nullopt);
    for (size_t i = 0; i < branch.count_children(); ++i) leaf_sizes(f, *branch.child_page(i), out);
}

std::vector<size_t> leaf_sizes(TreeFixture& f) {
    std::vector<size_t> out;
    leaf_sizes(f, f.tree().root()->root, out);
    return out;
}

TEST(BtreeAppendSplit, KeysInOrderLeaveFullLeavesAndInnerLeavesSplitInHalf) {
    TreeFixture f(PAGE);
    std::map<std::string, std::string> model;
    auto put = [&](const std::string& k) {
        const std::string v(20, 'v');
        f.put(k, v);
        model[k] = v;
    };
    // Half in one transaction, half above committed leaves.
    for (int i = 0; i < 200; ++i) put(key_of(i));
    f.commit();
    for (int i = 200; i < 400; ++i) put(key_of(i));

    // An entry takes 8 + 6 + 20 = 34 bytes: a leaf holds (512 - 4) / 34 = 14 of them.
    std::vector<size_t> sizes = leaf_sizes(f);
    ASSERT_GT(sizes.size(), 20u);
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 14u) << "leaf " << i;

    // Past the end of an inner leaf (its last key removed, so below the separator above it): an
    // ordinary split, no lone entry.
    f.del(key_of(13));
    model.erase(key_of(13));
    put(key_of(12) + "a");  // the first leaf is full again
    put(key_of(12) + "b");
    sizes = leaf_sizes(f);
    EXPECT_GE(sizes[0], 7u);
    EXPECT_GE(sizes[1], 7u);
    EXPECT_EQ(sizes[0] + sizes[1], 15u);

    const auto entries = f.check_structure();
    ASSERT_EQ(entries.size(), model.size());
    size_t at = 0;
    for (const auto& [k, v] : model) {
        EXPECT_EQ(std::string(entries[at].first.begin(), entries[at].first.end()), k);
        ++at;
    }
    f.commit();
    EXPECT_EQ(f.get(key_of(399)), std::string(20, 'v'));
}

}  // namespace btree_append_split_test
}  // namespace tlvd::test
