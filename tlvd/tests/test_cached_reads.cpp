// Reads confined to the page cache: a read of a cold page fails without reaching the file and is recorded,
// and the miss leaves no mark on the store (later reads and writes work as before).
#include <tlvd/cached_reads.hpp>
#include <tlvd/db.hpp>
#include <tlvd/testing/backends.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace tlvd {
namespace cached_reads_test {

using testing::CallCounts;
using testing::CountingBackend;
using testing::MemBackend;
using testing::MemFile;

constexpr int KEYS = 2000;

std::string key_of(int i) { return "key-" + std::to_string(i); }

KvDatabase open_counted(const std::shared_ptr<MemFile>& file, const std::shared_ptr<CallCounts>& counts) {
    KvDatabaseBuilder options;
    options.set_cache_size(16 << 20);
    auto db = KvDatabase::open_with_backend(
        std::make_unique<CountingBackend>(std::make_unique<MemBackend>(file), counts), true, options);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().to_string());
    return std::move(*db);
}

void fill(KvDatabase& db) {
    auto txn = db.begin_write();
    ASSERT_TRUE(txn.has_value());
    {
        auto table = txn->open_table_str("t");
        ASSERT_TRUE(table.has_value());
        for (int i = 0; i < KEYS; ++i) ASSERT_TRUE(table->insert(key_of(i), "value-" + std::to_string(i)));
    }
    ASSERT_TRUE(txn->commit());
}

// The value under `key` in a fresh read transaction, or none when any step failed.
std::optional<std::string> read_value(const KvDatabase& db, const std::string& key) {
    auto txn = db.begin_read();
    if (!txn) return std::nullopt;
    auto table = txn->open_table_str("t");
    if (!table) return std::nullopt;
    auto found = table->get(key);
    if (!found || !*found) return std::nullopt;
    return std::string((*found)->value_str().value_or(""));
}

TEST(CachedReadsOnly, ColdReadIsRefusedWithoutFileAccessAndLeavesNoMark) {
    auto file = std::make_shared<MemFile>();
    auto counts = std::make_shared<CallCounts>();
    {
        KvDatabase db = open_counted(file, counts);
        fill(db);
    }
    KvDatabase db = open_counted(file, counts);  // a new page cache: every data page is cold
    const std::string key = key_of(KEYS - 1);

    const uint64_t reads_before = counts->reads.load();
    {
        CachedReadsOnly scope;
        EXPECT_EQ(read_value(db, key), std::nullopt);
        EXPECT_TRUE(scope.missed());
    }
    EXPECT_EQ(counts->reads.load(), reads_before);

    EXPECT_EQ(read_value(db, key), "value-" + std::to_string(KEYS - 1));  // outside a scope it reads the file
    {
        CachedReadsOnly scope;
        EXPECT_EQ(read_value(db, key), "value-" + std::to_string(KEYS - 1));
        EXPECT_FALSE(scope.missed());
    }

    auto txn = db.begin_write();  // the refused read did not mark the file failed
    ASSERT_TRUE(txn.has_value());
    {
        auto table = txn->open_table_str("t");
        ASSERT_TRUE(table.has_value());
        ASSERT_TRUE(table->insert("after", "miss"));
    }
    EXPECT_TRUE(txn->commit());
    EXPECT_EQ(read_value(db, "after"), "miss");
}

TEST(CachedReadsOnly, InnerScopeMissReachesTheOuterScope) {
    auto file = std::make_shared<MemFile>();
    auto counts = std::make_shared<CallCounts>();
    {
        KvDatabase db = open_counted(file, counts);
        fill(db);
    }
    KvDatabase db = open_counted(file, counts);
    CachedReadsOnly outer;
    {
        CachedReadsOnly inner;
        EXPECT_FALSE(inner.missed());
        EXPECT_EQ(read_value(db, key_of(0)), std::nullopt);
        EXPECT_TRUE(inner.missed());
    }
    EXPECT_TRUE(outer.missed());
}

}  // namespace cached_reads_test
}  // namespace tlvd
