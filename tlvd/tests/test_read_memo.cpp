// A read view's memo of the branch pages it walked: which views keep one, that its pages serve
// lookups after the read cache let them go, its bounds, and that a reader's snapshot stays whole
// while commits free and reuse pages around the pages it pins.
#include <tlvd/cached_reads.hpp>
#include <tlvd/db.hpp>
#include <tlvd/testing/backends.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_btree_fixture.hpp"

namespace tlvd::test {
namespace read_memo_test {

std::string key_of(int i) {
    std::string s = std::to_string(i);
    return "k" + std::string(5 - s.size(), '0') + s;
}

// 2,000 keys on 512-byte pages, written in a scattered order so that leaves split in halves: a tree of
// four levels with more than ten branches (keys written in order would leave full leaves and fewer).
constexpr int KEYS = 2000;
constexpr int SCATTER = 7919;  // prime, so i * SCATTER % KEYS visits every key once

size_t branch_pages(TreeFixture& f) {
    std::vector<PageNumber> pages;
    EXPECT_TRUE(f.untyped().visit_pages(collect_pages(pages)).has_value());
    size_t n = 0;
    for (PageNumber p : pages) n += page_type(f.page(p).memory()) == BRANCH ? 1 : 0;
    return n;
}

std::optional<std::string> view_get(const ReadOnlyBtree& view, const std::string& key) {
    auto r = view.get(as_bytes(key));
    EXPECT_TRUE(r.has_value()) << r.error().to_string();
    if (!r || !*r) return std::nullopt;
    return text((*r)->value_bytes());
}

class MemoView : public ::testing::Test {
protected:
    void SetUp() override {
        for (int n = 0; n < KEYS; ++n) {
            const int i = n * SCATTER % KEYS;
            f.put(key_of(i), "v" + std::to_string(i));
        }
        root = f.commit();
    }
    StorageResult<ReadOnlyBtree> view(ReadSource source, TransactionTicket ticket) {
        return ReadOnlyBtree::make(root, f.spec(), source, std::move(ticket), f.mem_ptr());
    }

    TreeFixture f{512};
    std::optional<TreeRoot> root;
};

TEST_F(MemoView, OnlyAReadersViewOfCommittedPagesKeepsOne) {
    struct Case {
        const char* name;
        ReadSource source;
        bool ticket;
        bool memo;
    };
    const Case cases[] = {
        {"reader", ReadSource::Committed, true, true},
        {"view of the write transaction", ReadSource::Latest, true, false},
        {"view without a transaction", ReadSource::Committed, false, false},
    };
    const size_t branches = branch_pages(f);
    ASSERT_GT(branches, 10u);
    for (const Case& c : cases) {
        auto v = view(c.source, c.ticket ? std::make_shared<int>(0) : nullptr);
        ASSERT_TRUE(v.has_value()) << c.name;
        EXPECT_EQ(v->memo_pages(), 0u) << c.name;
        for (int i = 0; i < KEYS; i += 3) EXPECT_EQ(view_get(*v, key_of(i)), "v" + std::to_string(i)) << c.name;
        // Every branch but the root, which the view holds anyway.
        EXPECT_EQ(v->memo_pages(), c.memo ? branches - 1 : 0u) << c.name;
    }
}

TEST_F(MemoView, PinnedBranchesServeLookupsAfterTheCacheLetsThemGo) {
    auto v = view(ReadSource::Committed, std::make_shared<int>(0));
    ASSERT_TRUE(v.has_value());
    for (int i = 0; i < KEYS; ++i) ASSERT_EQ(view_get(*v, key_of(i)), "v" + std::to_string(i));
    f.mem().storage().invalidate_all();
    ASSERT_EQ(f.mem().storage().read_cache_used(), 0u);
    // The first lookup loads only its leaf back into the cache; the branches above it stay pinned.
    EXPECT_EQ(view_get(*v, key_of(1234)), "v1234");
    {
        CachedReadsOnly scope;
        EXPECT_EQ(view_get(*v, key_of(1234)), "v1234");
        EXPECT_FALSE(scope.missed());
    }
    {
        // A leaf the cache let go is read again, with its check, not taken from the memo.
        CachedReadsOnly scope;
        auto r = v->get(as_bytes(key_of(7)));
        EXPECT_FALSE(r.has_value());
        EXPECT_TRUE(scope.missed());
    }
    for (int i = 0; i < KEYS; i += 7) EXPECT_EQ(view_get(*v, key_of(i)), "v" + std::to_string(i));
    // A copy of the view starts with a memo of its own.
    ReadOnlyBtree copy = *v;
    EXPECT_EQ(copy.memo_pages(), 0u);
    EXPECT_EQ(view_get(copy, key_of(5)), "v5");
}

TEST(PageMemo, KeepsEachPageOnceAndStaysWithinItsBounds) {
    PageMemo by_count;
    const auto small = PageBuffer::zeroed(64);
    for (uint32_t i = 0; i < PageMemo::MAX_PAGES + 10; ++i) by_count.keep(PageNumber(0, i, 0), small);
    by_count.keep(PageNumber(0, 0, 0), PageBuffer::zeroed(64));
    EXPECT_EQ(by_count.size(), PageMemo::MAX_PAGES);
    EXPECT_EQ(by_count.find(PageNumber(0, 0, 0)), small.get());
    EXPECT_EQ(by_count.find(PageNumber(0, PageMemo::MAX_PAGES, 0)), nullptr);
    EXPECT_EQ(by_count.find(PageNumber(1, 0, 0)), nullptr);

    PageMemo by_bytes;
    const size_t big = PageMemo::MAX_BYTES / 4;
    for (uint32_t i = 0; i < 8; ++i) by_bytes.keep(PageNumber(0, i, 8), PageBuffer::zeroed(big));
    EXPECT_EQ(by_bytes.size(), 4u);
}

// The searches read offsets straight from the page; damaged ones must still stop them.
TEST(PageSearchTest, DamagedOffsetsAreUnreadableNotReadsOutsideThePage) {
    TreeFixture f(512);
    f.build_two_levels({{{"a", "1"}, {"b", "2"}}, {{"m", "3"}, {"n", "4"}}, {{"x", "5"}, {"y", "6"}}});
    const auto root = f.root_page().memory();
    const size_t n = read_u16(root, ENTRY_COUNT_OFFSET);
    ASSERT_EQ(n, 2u);
    struct Case {
        const char* name;
        size_t end;  // which key end
        uint32_t value;
    };
    const Case cases[] = {{"first key end beyond the page", 0, 0xFFFF}, {"key ends decreasing", 1, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> page(root.begin(), root.end());
        write_u32(page, branch_key_end_offset(n, c.end), c.value);
        const BranchReader branch(page, std::nullopt);
        EXPECT_FALSE(branch.try_child_for_key(as_bytes("n"), str_key_compare).has_value()) << c.name;
        EXPECT_EQ(branch.child_index_for_key(as_bytes("n"), str_key_compare), BranchReader::NO_CHILD) << c.name;
    }
    const PageNumber leaf_number = *BranchReader(root, std::nullopt).child_page(1);
    const auto leaf_bytes = f.page(leaf_number).memory();
    std::vector<uint8_t> leaf(leaf_bytes.begin(), leaf_bytes.end());
    const LeafReader intact(leaf, std::nullopt, std::nullopt);
    const auto found = intact.lookup(as_bytes("n"), str_key_compare);
    ASSERT_EQ(found.kind, LeafReader::Lookup::Kind::Found);
    EXPECT_EQ(text(Bytes(leaf).subspan(found.value_start, found.value_end - found.value_start)), "4");
    EXPECT_EQ(intact.lookup(as_bytes("o"), str_key_compare).kind, LeafReader::Lookup::Kind::Absent);
    write_u32(leaf, leaf_value_end_offset(2, std::nullopt, 1), 0xFFFF);
    EXPECT_EQ(LeafReader(leaf, std::nullopt, std::nullopt).lookup(as_bytes("n"), str_key_compare).kind,
              LeafReader::Lookup::Kind::Unreadable);
}

// ---------------------------------------------------------------------------------------------
// Through the database

KvDatabase open_small_pages(const std::shared_ptr<testing::MemFile>& file) {
    KvDatabaseBuilder b;
    b.set_cache_size(16 << 20);
    b.set_page_size(512);
    auto db = KvDatabase::open_with_backend(std::make_unique<testing::MemBackend>(file), true, b);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().to_string());
    return std::move(*db);
}

void write_all(const KvDatabase& db, const std::string& value) {
    auto w = db.begin_write();
    ASSERT_TRUE(w.has_value());
    {
        auto t = w->open_table_str("t");
        ASSERT_TRUE(t.has_value());
        for (int i = 0; i < KEYS; ++i) ASSERT_TRUE(t->insert(key_of(i), value + std::to_string(i)).has_value());
    }
    ASSERT_TRUE(w->commit().has_value());
}

void expect_all(const ReadOnlyTable& t, const std::string& value) {
    for (int i = 0; i < KEYS; ++i) {
        auto v = t.get(key_of(i));
        ASSERT_TRUE(v.has_value() && v->has_value()) << key_of(i);
        ASSERT_EQ((*v)->value_str(), value + std::to_string(i)) << key_of(i);
    }
}

TEST(ReadMemo, SnapshotStaysWholeWhileCommitsFreeAndReusePages) {
    auto file = std::make_shared<testing::MemFile>();
    auto db = open_small_pages(file);
    write_all(db, "old");
    std::optional<ReadTransaction> rtx(*db.begin_read());
    std::optional<ReadOnlyTable> table(*rtx->open_table_str("t"));
    expect_all(*table, "old");
    // Each commit frees the pages of the one before; those no reader sees are reused at once,
    // beside the pages this reader pins.
    for (int round = 0; round < 6; ++round) {
        write_all(db, "r" + std::to_string(round) + "-");
        expect_all(*table, "old");
        auto other = db.begin_read();
        ASSERT_TRUE(other.has_value());
        expect_all(*other->open_table_str("t"), "r" + std::to_string(round) + "-");
    }
    // The table holds the transaction: without the transaction's handle it still reads its snapshot.
    rtx.reset();
    write_all(db, "late");
    expect_all(*table, "old");
    // Once the table goes, its pages are free for the writer to reuse and change.
    table.reset();
    for (int round = 0; round < 3; ++round) write_all(db, "after" + std::to_string(round) + "-");
    auto fresh = db.begin_read();
    ASSERT_TRUE(fresh.has_value());
    expect_all(*fresh->open_table_str("t"), "after2-");
}

TEST(ReadMemo, OneTableSharedByThreadsAnswersEachOfThem) {
    auto file = std::make_shared<testing::MemFile>();
    auto db = open_small_pages(file);
    write_all(db, "v");
    auto rtx = db.begin_read();
    ASSERT_TRUE(rtx.has_value());
    auto table = rtx->open_table_str("t");
    ASSERT_TRUE(table.has_value());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (int i = t; i < KEYS; i += 2) {
                    auto v = table->get(key_of(i));
                    if (!v || !*v || (*v)->value_str() != "v" + std::to_string(i)) ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace read_memo_test
}  // namespace tlvd::test
