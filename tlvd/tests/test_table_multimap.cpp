// Whole-table walks over a multimap table: an inline collection and a grown value tree under
// one main tree; page visits, checksum finishing of the changed value tree, and verification
// that notices a damaged value tree even when the main tree is sound.
#include "multimap_table.hpp"
#include "tree_store/page_store/page_manager.hpp"

#include <tlvd/testing/backends.hpp>

#include <gtest/gtest.h>

#include <set>

namespace tlvd {
namespace {

// Fixture that builds main and value trees by hand on one in-memory page store, without a table
// directory. The trees share the freed-page list and the tracker, but each gets its own mutation
// state. Nothing is committed, and the tear-down rolls the pages back.
class Multimap : public ::testing::Test {
protected:
    void SetUp() override {
        PageStoreOptions o;
        o.allow_initialize = true;
        o.read_cache_bytes = 4 << 20;
        o.write_cache_bytes = 1 << 20;
        auto opened = PageStore::open(std::make_unique<testing::MemBackend>(), o);
        ASSERT_TRUE(opened.has_value());
        mem_ = *opened;
    }
    void TearDown() override { mem_->rollback_uncommitted_writes(); }

    WritableBtree tree(TreeSpec spec) {
        return WritableBtree(std::nullopt, spec, mem_, nullptr, freed_, tracker_, std::make_shared<MutationState>());
    }
    // The root must be present, since it is dereferenced unchecked. The widths must match the
    // tree's own layout: none for variable-length entries, 8 and 0 for the value tree.
    std::set<PageNumber> pages_of(const std::optional<TreeRoot>& root, Width kw, Width vw) {
        std::set<PageNumber> out;
        EXPECT_TRUE(visit_tree_pages(root->root, kw, vw, mem_, [&](PageNumber p) -> StorageResult<void> {
            out.insert(p);
            return {};
        }));
        return out;
    }

    std::shared_ptr<PageStore> mem_;
    SharedFreedPages freed_ = std::make_shared<FreedPageList>();
    SharedPageTracker tracker_ = std::make_shared<PageTracker>(PageTrackingPolicy::ignore());
};

TEST_F(Multimap, WalksFinishesAndVerifiesValueTrees) {
    // The values of a multimap key are stored as the keys of their own tree, with an empty value
    // of width 0 beside each.
    const TreeSpec value_spec{8u, 0u, u64_key_compare};
    WritableBtree values = tree(value_spec);
    // 2000 keys of 8 bytes are 16,000 bytes, meant to spread over several pages; the test asserts
    // further down that there is more than one.
    for (uint64_t i = 0; i < 2000; ++i) {
        std::array<uint8_t, 8> k{};
        write_u64(k, 0, i);
        ASSERT_TRUE(values.insert(k, {}));
    }
    WritableBtree main = tree(TreeSpec{std::nullopt, std::nullopt, str_key_compare});
    const std::vector<uint8_t> inline_value{COLLECTION_INLINE, 1, 2, 3};
    std::vector<uint8_t> subtree_value(COLLECTION_SUBTREE_SIZE);
    subtree_value[COLLECTION_KIND_OFFSET] = COLLECTION_SUBTREE;
    // The record is copied while the value tree still has its placeholder checksum, so finishing
    // must rewrite these bytes inside the main tree's leaf.
    values.root()->to_bytes(
        std::span<uint8_t>(subtree_value).subspan<COLLECTION_ROOT_OFFSET, TreeRoot::SERIALIZED_SIZE>());
    ASSERT_TRUE(main.insert(as_bytes("a"), inline_value));
    ASSERT_TRUE(main.insert(as_bytes("b"), subtree_value));

    // The value tree has to be finished before the leaf that holds its root record, because that
    // leaf's checksum covers the record.
    auto finished = MultimapTable::finalize_checksums(main.root(), std::nullopt, 8u, mem_);
    ASSERT_TRUE(finished && *finished);
    TableDefinition def = TableDefinition::make(TableType::Multimap, *finished, 2, types::str(), types::u64());

    // The value tree's root record in the main tree now carries its real checksum.
    auto page = mem_->get_page((*finished)->root);
    ASSERT_TRUE(page.has_value());
    // Two short entries fit in one leaf, so the main root page is itself the leaf to search. Only
    // "b" yields a root; the inline entry "a" must not.
    auto subs = MultimapTable::subtree_roots(page->memory(), std::nullopt);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_NE(subs[0].checksum, PLACEHOLDER_CHECKSUM);
    EXPECT_EQ(subs[0].root, values.root()->root);

    std::set<PageNumber> expected = pages_of(*finished, std::nullopt, std::nullopt);
    const auto value_pages = pages_of(values.root(), 8u, 0u);
    ASSERT_GT(value_pages.size(), 1u);
    expected.insert(value_pages.begin(), value_pages.end());
    std::vector<PageNumber> visited;
    ASSERT_TRUE(mark_table_pages(def, mem_, [&](PageNumber p) -> StorageResult<void> {
        visited.push_back(p);
        return {};
    }));
    EXPECT_EQ(std::set<PageNumber>(visited.begin(), visited.end()), expected);
    // Equal sets show that no page is missed; equal counts show that none is visited twice.
    EXPECT_EQ(visited.size(), expected.size());
    {
        auto ok = verify_table_pages(def, mem_);
        ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
        EXPECT_TRUE(*ok);
    }

    // Damage one page of the value tree: the main tree still verifies, the table does not.
    const PageNumber victim = *value_pages.rbegin();
    {
        // The inner block ends the mutable access before the verifications below read the page.
        auto mut = mem_->get_page_mut(victim);
        ASSERT_TRUE(mut.has_value());
        mut->memory_mut()[LEAF_HEADER_SIZE + 1] ^= 0xff;  // inside the first key, of fixed width
    }
    // Verifying the main tree alone does not follow root records held in its values, and its own
    // pages are unchanged.
    EXPECT_EQ(Btree(def.table_root, std::nullopt, std::nullopt, mem_).verify(), StorageResult<bool>(true));
    {
        // A checksum mismatch is an answer of false, not an error, so the result must hold a
        // value.
        auto ok = verify_table_pages(def, mem_);
        ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
        EXPECT_FALSE(*ok);
    }

    // A table without a root verifies as true and the walk calls the visitor for no page.
    TableDefinition empty = TableDefinition::make(TableType::Multimap, std::nullopt, 0, types::str(), types::u64());
    EXPECT_EQ(verify_table_pages(empty, mem_), StorageResult<bool>(true));
    EXPECT_TRUE(mark_table_pages(empty, mem_, [](PageNumber) -> StorageResult<void> {
        ADD_FAILURE() << "visited a page of an empty table";
        return {};
    }));
}

}  // namespace
}  // namespace tlvd
