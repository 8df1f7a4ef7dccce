// Table directories and system tables on a page store of their own: staged roots, deletion of
// a table with all its pages, listing order, kind and type checks, and page-list filing.
#include "tree_store/page_store/page_manager.hpp"
#include "tree_store/table_tree.hpp"

#include <tlvd/testing/backends.hpp>

#include <gtest/gtest.h>

namespace tlvd {
namespace {

// Fixture with one table directory on an in-memory page store. The test keeps its own handle to
// the freed-page list it gives the directory, so it can check which pages a deletion hands back.
// There is no transaction around the calls: trees, staged roots and flushes all stay uncommitted
// until the tear-down.
class Directory : public ::testing::Test {
protected:
    void SetUp() override {
        PageStoreOptions o;
        o.allow_initialize = true;
        o.read_cache_bytes = 4 << 20;
        o.write_cache_bytes = 1 << 20;
        auto opened = PageStore::open(std::make_unique<testing::MemBackend>(), o);
        ASSERT_TRUE(opened.has_value());
        mem_ = *opened;
        freed_ = std::make_shared<FreedPageList>();
        dir_.emplace(std::nullopt, nullptr, mem_, freed_, std::make_shared<PageTracker>(PageTrackingPolicy::ignore()),
                     std::make_shared<MutationState>());
    }
    // The staged roots go first, then the directory itself, and only then does the store take back
    // the uncommitted pages, so the directory never outlives the pages its roots point to.
    void TearDown() override {
        dir_->clear_pending_updates();
        dir_.reset();
        mem_->rollback_uncommitted_writes();
    }

    // Creates a str -> bytes table with n entries and stages its root.
    std::optional<TreeRoot> fill(const std::string& name, int n) {
        auto def = dir_->open_or_create(name, TableType::Normal, types::str(), types::bytes());
        EXPECT_TRUE(def.has_value());
        // The tree continues from the root in the definition, and each call inserts the same keys
        // from k0 up. Filling with 5 and then 40 therefore overwrites k0 to k4 and ends with 40
        // entries, not 45.
        WritableBtree tree = dir_->open_tree(def->table_root, TreeSpec::of(types::str(), types::bytes()));
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(tree.insert(as_bytes("k" + std::to_string(i)), as_bytes(std::string(300, 'v'))));
        // A tree that got no entries has no root, so its length is staged as 0 instead of being
        // read from the root.
        dir_->stage_root_update(name, tree.root(), tree.root() ? tree.root()->length : 0);
        return tree.root();
    }

    std::shared_ptr<PageStore> mem_;
    SharedFreedPages freed_;
    std::optional<TableDirectory> dir_;
};

TEST_F(Directory, StagedRootsAreSeenAndWrittenOnce) {
    fill("t", 5);
    const auto second = fill("t", 40);
    auto found = dir_->get_table("t", TableType::Normal);
    ASSERT_TRUE(found && *found);
    // Before the flush a lookup already answers with the staged root, and the second staging has
    // replaced the first.
    EXPECT_EQ((*found)->table_root, second);
    EXPECT_EQ((*found)->table_length, 40u);
    ASSERT_TRUE(dir_->flush_pending_updates());
    EXPECT_FALSE(dir_->has_pending());
    auto stored = dir_->get_table("t", TableType::Normal);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->table_length, 40u);
    // Only the page number is compared here. The flush keeps the root on its page but replaces the
    // placeholder checksum, so the whole record would no longer equal the staged one.
    EXPECT_EQ((*stored)->table_root->root, second->root);
    EXPECT_NE((*stored)->table_root->checksum, PLACEHOLDER_CHECKSUM);
}

TEST_F(Directory, DeleteFreesTheStagedTreeAndForgetsTheName) {
    const auto root = fill("gone", 60);
    ASSERT_TRUE(root.has_value());
    // The pages are gathered before the deletion, while the tree can still be walked from its
    // root.
    std::vector<PageNumber> expected;
    ASSERT_TRUE(
        visit_tree_pages(root->root, std::nullopt, std::nullopt, mem_, [&](PageNumber p) -> StorageResult<void> {
            expected.push_back(p);
            return {};
        }));
    ASSERT_GT(expected.size(), 1u);
    EXPECT_EQ(dir_->delete_table("gone", TableType::Normal), (std::expected<bool, TableError>(true)));
    // Comparing whole vectors checks the order as well: pages are freed in the order the walk
    // visits them. It also shows that building the table had put nothing on the list.
    EXPECT_EQ(freed_->pages, expected);
    EXPECT_FALSE(dir_->has_pending());
    // Deleting a name that is gone reports false, not an error, and must not free the pages a
    // second time.
    EXPECT_EQ(dir_->delete_table("gone", TableType::Normal), (std::expected<bool, TableError>(false)));
    EXPECT_EQ(freed_->pages.size(), expected.size());
    auto empty = dir_->open_or_create("empty", TableType::Normal, types::str(), types::bytes());
    ASSERT_TRUE(empty.has_value());
    // Emptied so that the last check sees only what deleting a table without a root adds, which is
    // nothing.
    freed_->pages.clear();
    EXPECT_EQ(dir_->delete_table("empty", TableType::Normal), (std::expected<bool, TableError>(true)));
    EXPECT_TRUE(freed_->pages.empty());
}

TEST_F(Directory, ListingOrderKindsAndTypeChecks) {
    // Created out of order on purpose. The listing comes back sorted by name, with "a" before "ab"
    // because a prefix sorts first.
    for (const char* name : {"b", "ab", "a"})
        ASSERT_TRUE(dir_->open_or_create(name, TableType::Normal, types::str(), types::bytes()));
    ASSERT_TRUE(dir_->open_or_create("m", TableType::Multimap, types::str(), types::bytes()));
    EXPECT_EQ(dir_->list_by_kind(TableType::Normal), (StorageResult<std::vector<std::string>>({"a", "ab", "b"})));
    EXPECT_EQ(dir_->list_by_kind(TableType::Multimap), (StorageResult<std::vector<std::string>>({"m"})));

    struct Case {
        const char* name;
        TableType kind;
        const TypeSpec& key;
        std::string text;
    } cases[] = {
        {"a", TableType::Multimap, types::str(), "a is not a multimap table"},
        {"m", TableType::Normal, types::str(), "m is a multimap table"},
        {"a", TableType::Normal, types::u64(), "a is of type Table<&str, &[u8]>"},
    };
    // The first two cases differ from the stored table only in kind, the third only in key type.
    // The text of the third names the stored types, not the requested u64.
    for (const auto& c : cases) {
        auto r = dir_->get_table_typed(c.name, c.kind, c.key, types::bytes());
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().to_string(), c.text);
    }
    // Same names, another fixed width: the definition-changed text names the requested type.
    TypeSpec wide_str = types::str();
    wide_str.fixed_width = 8;
    auto r = dir_->get_table_typed("a", TableType::Normal, wide_str, types::bytes());
    ASSERT_FALSE(r.has_value());
    // The width printed is the stored one, None; the requested width of 8 does not appear in the
    // text.
    EXPECT_EQ(r.error().to_string(),
              "Current definition of &str does not match stored definition (width=None, alignment=1)");
}

TEST_F(Directory, PageListsAreFiledFromTheEndInChunks) {
    WritableBtree tree = dir_->open_tree(std::nullopt, page_list_spec());
    FreedPageList list;
    // Pages 10 to 410 make 401 entries, one more than a chunk of 400 holds, so exactly two chunks
    // are needed.
    for (uint32_t i = 0; i < 401; ++i) list.pages.emplace_back(0, i + 10, 0);
    uint64_t counter = 0;
    ASSERT_TRUE(file_page_list(tree, 5, counter, list, DATA_PAGE_LIST_CAPACITY));
    // The counter supplies the index part of each key and moves on by one per chunk, so 0 becomes
    // 2 after keys (5, 0) and (5, 1).
    EXPECT_EQ(counter, 2u);
    EXPECT_TRUE(list.pages.empty());
    auto first = tree.get(page_list_key(5, 0));
    auto second = tree.get(page_list_key(5, 1));
    ASSERT_TRUE(first && *first && second && *second);
    EXPECT_EQ((*first)->value_bytes().size(), page_list_bytes(400));
    auto a = read_page_list((*first)->value_bytes());
    auto b = read_page_list((*second)->value_bytes());
    ASSERT_EQ(a->size(), 400u);
    // Chunks are cut from the end of the list but keep their inner order: the first holds pages 11
    // to 410, and page 10 is left for the second.
    EXPECT_EQ(a->front(), PageNumber(0, 11, 0));
    EXPECT_EQ(a->back(), PageNumber(0, 410, 0));
    EXPECT_EQ(*b, (std::vector<PageNumber>{PageNumber(0, 10, 0)}));
    // Keys order by transaction id, then index, both unsigned.
    EXPECT_TRUE(transaction_id_with_pagination_compare(page_list_key(5, 1), page_list_key(6, 0)) < 0);
    // With a signed comparison UINT64_MAX would count as -1 and sort before index 1.
    EXPECT_TRUE(transaction_id_with_pagination_compare(page_list_key(5, UINT64_MAX), page_list_key(5, 1)) > 0);
    first->reset();
    second->reset();
}

TEST_F(Directory, SystemPageListsAndCorruptSystemTables) {
    SystemTables system(std::nullopt, nullptr, mem_, std::make_shared<MutationState>());
    FreedPageList list;
    for (uint32_t i = 0; i < 450; ++i) list.pages.emplace_back(0, i + 20, 0);
    // Starting at 3 shows that filing continues from the caller's counter: 450 pages in chunks of
    // 200 take indexes 3, 4 and 5 and leave the counter at 6.
    uint64_t counter = 3;
    ASSERT_TRUE(system.flush_page_lists("system_pages_unreachable", list, 9, counter));
    EXPECT_EQ(counter, 6u);
    auto def =
        system.get_table("system_pages_unreachable", types::transaction_id_with_pagination(), types::page_list());
    ASSERT_TRUE(def && *def);
    auto tree = ReadOnlyBtree::make((*def)->table_root, page_list_spec(), ReadSource::Latest, nullptr, mem_);
    ASSERT_TRUE(tree.has_value());
    const size_t counts[] = {200, 200, 50};
    for (uint64_t i = 0; i < 3; ++i) {
        auto v = tree->get(page_list_key(9, 3 + i));
        ASSERT_TRUE(v && *v);
        const auto bytes = (*v)->value_bytes();
        // Every record has the size of a full chunk, even the last one with 50 pages. The count
        // inside tells how many entries are real, and the rest of the record must be zero.
        ASSERT_EQ(bytes.size(), page_list_bytes(SYSTEM_PAGE_LIST_CAPACITY));
        auto pages = read_page_list(bytes);
        ASSERT_EQ(pages->size(), counts[i]);
        EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<ptrdiff_t>(page_list_entry_offset(counts[i])), bytes.end(),
                                [](uint8_t b) { return b == 0; }));
    }
    // A system table stored with other types is reported as corruption.
    ASSERT_TRUE(system.directory().open_or_create("persistent_savepoints", TableType::Normal, types::savepoint_id(),
                                                  types::bytes()));
    // The key type agrees and only the value type differs. For a user table this would be a plain
    // type error; for a system table the same text comes wrapped as corruption.
    auto opened =
        system.open_system_table("persistent_savepoints", types::savepoint_id(), types::serialized_savepoint());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().to_string(),
              "DB corrupted: Internal error. System table is corrupted: persistent_savepoints is of type "
              "Table<tlvd::SavepointId, &[u8]>");
    // This directory belongs to the local system tables, so the fixture's tear-down does not reach
    // its staged roots and they are dropped here.
    system.directory().clear_pending_updates();
}

}  // namespace
}  // namespace tlvd
