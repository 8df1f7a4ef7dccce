// An insert below a committed branch copies the branch whole and patches one child. Guards that
// the copy is byte for byte the page the branch builder writes: any difference would change the
// file and the checksums a commit stores.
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
    struct Case {
        const char* name;
        TreeSpec spec;
        std::vector<uint8_t> (*key)(int);
    };
    const Case cases[] = {
        {"text keys", TreeSpec::of(types::str(), types::bytes()),
         [](int i) {
             const std::string k = "key" + std::to_string(1000 + i * 7);
             return std::vector<uint8_t>(k.begin(), k.end());
         }},
        {"fixed-width keys", TreeSpec::of(types::u64(), types::bytes()),
         [](int i) { return u64_key(static_cast<uint64_t>(i) * 7); }},
    };
    for (const Case& c : cases) {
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

}  // namespace
}  // namespace tlvd::test
