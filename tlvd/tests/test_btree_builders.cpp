// Page builders: where splits fall, higher-order pages, and pages that start from zeros.
#include <gtest/gtest.h>

#include <algorithm>

#include "test_btree_fixture.hpp"

namespace tlvd::test {
namespace {

std::vector<std::string> leaf_keys(const PageMut& page) {
    LeafReader r(page.memory(), std::nullopt, std::nullopt);
    std::vector<std::string> out;
    for (size_t i = 0; i < r.num_pairs(); ++i) out.push_back(text(r.key(i)));
    return out;
}

TEST(LeafBuilderTest, SplitFallsAtHalfTheKeyAndValueBytes) {
    struct Case {
        const char* name;
        std::vector<size_t> value_sizes;  // keys are one byte each
        size_t left;
    };
    const Case cases[] = {
        {"four entries 10/30/5/40 (half 42)", {9, 29, 4, 39}, 3}, {"two entries whatever their sizes", {600, 1}, 1},
        {"first already reaches half", {500, 10, 10, 10}, 1},     {"only the last is large", {1, 1, 1, 900}, 3},
        {"odd total rounds half down (7 -> 3)", {2, 0, 2}, 1},
    };
    for (const auto& c : cases) {
        TreeFixture f(512);
        LeafBuilder b(f.mem(), f.tracker(), c.value_sizes.size(), std::nullopt, std::nullopt);
        std::vector<std::string> keys, values;
        for (size_t i = 0; i < c.value_sizes.size(); ++i) {
            keys.push_back(std::string(1, char('a' + i)));
            values.push_back(std::string(c.value_sizes[i], 'v'));
        }
        for (size_t i = 0; i < keys.size(); ++i) b.push(as_bytes(keys[i]), as_bytes(values[i]));
        auto split = b.build_split();
        ASSERT_TRUE(split) << c.name;
        const auto left = leaf_keys(split->left);
        EXPECT_EQ(left.size(), c.left) << c.name;
        EXPECT_EQ(text(split->separator), left.back()) << c.name;
        EXPECT_EQ(leaf_keys(split->right).size(), keys.size() - c.left) << c.name;
    }
}

TEST(LeafBuilderTest, OneEntryNeverSplitsAndTakesAHigherOrderPage) {
    TreeFixture f(512);
    const std::string v(2000, 'v');
    LeafBuilder one(f.mem(), f.tracker(), 1, std::nullopt, std::nullopt);
    one.push(as_bytes("k"), as_bytes(v));
    EXPECT_FALSE(one.should_split());
    auto page = one.build();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->get_page_number().order, 2);  // 2013 bytes need four base pages
    LeafBuilder two(f.mem(), f.tracker(), 2, std::nullopt, std::nullopt);
    two.push(as_bytes("a"), as_bytes(std::string(250, 'v')));
    two.push(as_bytes("b"), as_bytes(std::string(240, 'v')));  // 4 + 16 + 492 = 512: fits
    EXPECT_FALSE(two.should_split());
    two.push(as_bytes("c"), {});
    EXPECT_TRUE(two.should_split());
}

TEST(BranchBuilderTest, MiddleKeyMovesUpAndSmallBranchesNeverSplit) {
    TreeFixture f(512);
    auto make = [&](size_t keys, size_t key_len) {
        auto b = std::make_unique<BranchBuilder>(f.mem(), f.tracker(), keys + 1, std::nullopt);
        static std::vector<std::string> storage;
        storage.clear();
        storage.reserve(keys);
        b->push_child(PageNumber(0, 1, 0), Checksum{1, 0});
        for (size_t i = 0; i < keys; ++i) {
            storage.push_back(std::string(key_len, char('a' + i)));
            b->push_key(as_bytes(storage.back()));
            b->push_child(PageNumber(0, uint32_t(i + 2), 0), Checksum{i + 2, 0});
        }
        return b;
    };
    EXPECT_FALSE(make(2, 400)->should_split());  // two keys never split, however long
    EXPECT_TRUE(make(3, 200)->should_split());

    struct Case {
        size_t keys, left_keys, right_keys;
        char separator;
    };
    for (const Case c : {Case{3, 1, 1, 'b'}, Case{4, 2, 1, 'c'}, Case{5, 2, 2, 'c'}}) {
        auto b = make(c.keys, 3);
        auto split = b->build_split();
        ASSERT_TRUE(split);
        BranchReader left(split->left.memory(), std::nullopt), right(split->right.memory(), std::nullopt);
        EXPECT_EQ(left.num_keys(), c.left_keys);
        EXPECT_EQ(right.num_keys(), c.right_keys);
        EXPECT_EQ(text(split->separator), std::string(3, c.separator));
        // The right half starts with the child after the separator.
        EXPECT_EQ(right.child_page(0), PageNumber(0, uint32_t(c.left_keys + 2), 0));
        EXPECT_EQ(right.child_checksum(0), (Checksum{c.left_keys + 2, 0}));
    }
}

// A leaf's bytes, unused header byte included, depend only on its entries, never on what the
// reused page held before.
TEST(LeafBuilderTest, NewPagesStartFromZerosSoChecksumsAreDeterministic) {
    TreeFixture fresh(512), reused(512);
    for (int i = 0; i < 40; ++i) reused.put("junk" + std::to_string(i), std::string(90, char(0xA5)));
    reused.commit();
    for (int i = 0; i < 40; ++i) reused.del("junk" + std::to_string(i));
    reused.commit();
    for (auto* f : {&fresh, &reused}) {
        f->put("a", "1");
        f->put("b", "2");
    }
    EXPECT_EQ(fresh.commit()->checksum, reused.commit()->checksum);
}

// New pages reach the builders unzeroed (in a debug build they hold a pattern), so a byte no builder
// writes would reach the file. Pages built, split, rebuilt after deletes and copied whole (a changed
// child of a committed branch) hold zeros in the unused header bytes, and after their entries only
// zeros or what in-place edits left there: no key or value here holds the pattern.
TEST(LeafBuilderTest, NoBuiltPageKeepsAnUnwrittenByte) {
    const KeyLayoutCase cases[] = {
        {"variable-width keys", TreeSpec::of(types::str(), types::bytes()),
         [](uint64_t i) { return text_key("k", 100000 + i * 13 % 5000); }},
        {"fixed-width keys", TreeSpec::of(types::u64(), types::bytes()),
         [](uint64_t i) {
             const uint64_t x = i * 13 % 5000;
             return u64_key((x / 100) << 8 | x % 100);  // every byte below 0x80
         }},
    };
    for (const KeyLayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        TreeFixture f(512, c.spec);
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 5000; ++i) {
                if (round == 1 && i % 3 != 0) continue;
                const auto k = c.key(i);
                if (round == 2 && i % 2 == 0) {
                    ASSERT_TRUE(f.tree().remove(k));
                } else {
                    const std::string v(static_cast<size_t>(i % 37 + round), 'v');
                    ASSERT_TRUE(f.tree().insert(k, as_bytes(v)));
                }
            }
            f.commit();
        }
        ASSERT_EQ(f.root_page().memory()[0], BRANCH);
        std::vector<PageNumber> pages;
        ASSERT_TRUE(f.untyped().visit_pages(collect_pages(pages)));
        for (PageNumber p : pages) {
            SCOPED_TRACE(p.to_string());
            const auto bytes = f.page(p).memory();
            const bool leaf = bytes[0] == LEAF;
            const size_t used = leaf ? LeafReader(bytes, c.spec.key_width, c.spec.value_width).total_length()
                                     : BranchReader(bytes, c.spec.key_width).total_length();
            const size_t header = leaf ? LEAF_HEADER_SIZE : BRANCH_HEADER_SIZE;
            EXPECT_EQ(bytes[UNUSED_HEADER_BYTE_OFFSET], 0);
            for (size_t i = ENTRY_COUNT_END; i < header; ++i) EXPECT_EQ(bytes[i], 0) << "header byte " << i;
            const auto tail = bytes.subspan(used);
            EXPECT_EQ(std::count(tail.begin(), tail.end(), CachedFile::UNWRITTEN_PATTERN), 0);
        }
    }
}

TEST(MutateHelperTest, WithoutInPlaceChangesEveryReplacedPageIsQueued) {
    TreeFixture f;
    f.put("a", std::string(1500, '1'));
    f.put("b", "2");
    f.put("c", std::string(1500, '3'));
    std::optional<TreeRoot> root = f.tree().root();
    const PageNumber leaf = root->root;
    std::vector<PageNumber> queued;
    MutateHelper helper(root, false, f.mem(), queued, f.tracker(), f.spec());
    auto removed = helper.remove(as_bytes("b"));
    ASSERT_TRUE(removed && removed->has_value());
    EXPECT_FALSE((*removed)->has_pending_removal());  // copied although half full stays
    EXPECT_EQ(text((*removed)->value_bytes()), "2");
    EXPECT_EQ(queued, std::vector<PageNumber>{leaf});  // the transaction's own page, not freed
    EXPECT_TRUE(f.mem().uncommitted(leaf));
    EXPECT_NE(root->root, leaf);
}

}  // namespace
}  // namespace tlvd::test
