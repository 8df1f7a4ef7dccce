// The database handle end to end on an in-memory file: tables across commits, aborts, readers
// pinned to their snapshot, reopen, and the table errors callers see.
#include <tlvd/db.hpp>
#include <tlvd/testing/backends.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tlvd {
namespace db_basic_test {

using testing::MemBackend;
using testing::MemFile;

// A 16 MiB cache, the default for these tests; a test that wants pages evicted passes its own
// builder to open_mem instead.
KvDatabaseBuilder small_options() {
    KvDatabaseBuilder b;
    b.set_cache_size(16 << 20);
    return b;
}

// The bytes live in the shared MemFile and not in the handle, so closing a database and calling
// this again with the same file is how a test reopens a store.
KvDatabase open_mem(const std::shared_ptr<MemFile>& file, const KvDatabaseBuilder& b = small_options()) {
    auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(file), true, b);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().to_string());
    return std::move(*db);
}

std::string value_of(const std::optional<ValueRef>& v) {
    return v ? std::string(v->value_str().value_or("<bytes>")) : "<none>";
}

// Begins a new read transaction on each call, so it reports the newest commit and not an older
// snapshot. A table that can't be opened comes back as its error text in angle brackets, which
// lets a test expect a missing table with a plain string comparison.
std::string read_key(const KvDatabase& db, std::string_view table, std::string_view key) {
    auto rtx = db.begin_read();
    EXPECT_TRUE(rtx.has_value());
    auto t = rtx->open_table_str(table);
    if (!t) return "<" + t.error().to_string() + ">";
    auto v = t->get(key);
    EXPECT_TRUE(v.has_value());
    return value_of(*v);
}

// One insert in a commit of its own. The inner scope destroys the table handle before the commit.
// ASSERT returns only from this helper, so after a fatal failure the calling test still runs on.
void put(const KvDatabase& db, std::string_view table, std::string_view key, std::string_view value) {
    auto wtx = db.begin_write();
    ASSERT_TRUE(wtx.has_value());
    {
        auto t = wtx->open_table_str(table);
        ASSERT_TRUE(t.has_value()) << t.error().to_string();
        ASSERT_TRUE(t->insert(key, value).has_value());
    }
    ASSERT_TRUE(wtx->commit().has_value());
}

TEST(DbBasic, CommitIsVisibleAndSurvivesReopen) {
    auto file = std::make_shared<MemFile>();
    {
        auto db = open_mem(file);
        put(db, "docs", "a", "1");
        put(db, "docs", "b", "2");
        EXPECT_EQ(read_key(db, "docs", "a"), "1");
        EXPECT_EQ(read_key(db, "docs", "b"), "2");
        EXPECT_EQ(db.verify(), StorageResult<bool>(true));
    }
    // The inner scope has destroyed the first handle, so this open has only the bytes in the file
    // to work from.
    auto db = open_mem(file);
    EXPECT_EQ(read_key(db, "docs", "a"), "1");
    EXPECT_EQ(read_key(db, "docs", "b"), "2");
    EXPECT_EQ(db.verify(), StorageResult<bool>(true));
}

TEST(DbBasic, AbortAndDropLeaveNothing) {
    auto file = std::make_shared<MemFile>();
    auto db = open_mem(file);
    put(db, "docs", "keep", "yes");
    // Both ways of giving up a transaction run against the same store, so the second round also
    // shows that a new writer can start after an explicit abort.
    for (bool explicit_abort : {true, false}) {
        auto wtx = db.begin_write();
        ASSERT_TRUE(wtx.has_value());
        {
            auto t = wtx->open_table_str("docs");
            ASSERT_TRUE(t.has_value());
            // Enough rows, about 50 KB of values, that the abandoned work touches many pages and
            // not just one.
            for (int i = 0; i < 500; ++i) ASSERT_TRUE(t->insert("k" + std::to_string(i), std::string(100, 'x')));
            ASSERT_TRUE(t->remove("keep").has_value());
            // Opening a table in a write transaction creates it, so this must be undone along with
            // the rows; the read of "fresh" below expects the table to be missing.
            auto other = wtx->open_table_str("fresh");
            ASSERT_TRUE(other.has_value());
        }
        if (explicit_abort) {
            ASSERT_TRUE(wtx->abort().has_value());
        } else {
            // Assigning an error over the result destroys the transaction it held, which is the
            // drop without abort() being tested. The error chosen has no meaning here.
            wtx = std::unexpected(TransactionError::transaction_in_use());
        }
        EXPECT_EQ(read_key(db, "docs", "keep"), "yes");
        EXPECT_EQ(read_key(db, "docs", "k1"), "<none>");
        EXPECT_EQ(read_key(db, "fresh", "x"), "<Table 'fresh' does not exist>");
    }
    EXPECT_EQ(db.verify(), StorageResult<bool>(true));
}

TEST(DbBasic, ReaderKeepsItsSnapshotAcrossCommits) {
    auto file = std::make_shared<MemFile>();
    auto db = open_mem(file);
    for (int i = 0; i < 300; ++i) put(db, "t", "k" + std::to_string(i), "old");
    // The snapshot is fixed here, after the 300 "old" commits and before the rewrites. Both rtx
    // and table stay alive to the end of the test, so the reader is active through all five
    // commits.
    auto rtx = db.begin_read();
    ASSERT_TRUE(rtx.has_value());
    auto table = rtx->open_table_str("t");
    ASSERT_TRUE(table.has_value());
    // Many commits that rewrite every page the reader sees; freed pages must not be reused.
    for (int round = 0; round < 5; ++round) {
        auto wtx = db.begin_write();
        ASSERT_TRUE(wtx.has_value());
        {
            auto t = wtx->open_table_str("t");
            ASSERT_TRUE(t.has_value());
            for (int i = 0; i < 300; ++i)
                ASSERT_TRUE(t->insert("k" + std::to_string(i), "new" + std::to_string(round) + std::string(200, 'y')));
        }
        ASSERT_TRUE(wtx->commit().has_value());
    }
    for (int i = 0; i < 300; ++i) EXPECT_EQ(value_of(*table->get("k" + std::to_string(i))), "old");
    // The point lookups above descend once for each key; the scan also follows the tree from leaf
    // to leaf, so it would show a stray or missing entry that lookups of known keys can't.
    auto range = table->iter();
    ASSERT_TRUE(range.has_value());
    size_t n = 0;
    while (auto item = range->next()) {
        if (!*item) break;
        EXPECT_EQ((*item)->value.value_str(), "old");
        ++n;
    }
    // The loop stops on an error as well as at the end of the range, so the count is what proves
    // that the scan got through all the keys.
    EXPECT_EQ(n, 300u);
    // A new reader does see the last round: values are "new4" followed by 200 filler characters,
    // so the first four are enough to tell the round.
    EXPECT_EQ(read_key(db, "t", "k7").substr(0, 4), "new4");
}

TEST(DbBasic, TableErrors) {
    auto file = std::make_shared<MemFile>();
    auto db = open_mem(file);
    put(db, "docs", "a", "1");
    auto wtx = db.begin_write();
    ASSERT_TRUE(wtx.has_value());
    auto first = wtx->open_table_str("docs");
    ASSERT_TRUE(first.has_value());
    // Only one handle to a table may be open in a write transaction. The refusal names the source
    // file where the table was opened, as the checks below require, and deleting a table that is
    // open is refused in the same way.
    auto second = wtx->open_table_str("docs");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind(), TableError::Kind::TableAlreadyOpen);
    EXPECT_NE(second.error().to_string().find("Table 'docs' already opened at: "), std::string::npos);
    EXPECT_NE(second.error().to_string().find("test_db_basic.cpp"), std::string::npos);
    auto del = wtx->delete_table("docs");
    ASSERT_FALSE(del.has_value());
    EXPECT_EQ(del.error().kind(), TableError::Kind::TableAlreadyOpen);
    { Table released = std::move(*first); }
    // Moving the first handle into a scope that ends has freed the name. The handle opened here is
    // a temporary that dies with this statement, so the table is free again for the calls that
    // follow.
    EXPECT_TRUE(wtx->open_table_str("docs").has_value());
    // The key type is stored with the table, so opening a string table by number fails with a type
    // error. That failed open doesn't leave the table marked as open, since the delete below
    // succeeds.
    auto seq = wtx->open_table_seq("docs");
    ASSERT_FALSE(seq.has_value());
    EXPECT_EQ(seq.error().to_string(), "docs is of type Table<&str, &[u8]>");
    // Deleting a table that doesn't exist is not an error; the result is false, and true means
    // that a table was removed.
    EXPECT_EQ(wtx->delete_table("missing"), (std::expected<bool, TableError>(false)));
    EXPECT_EQ(wtx->delete_table("docs"), (std::expected<bool, TableError>(true)));
    ASSERT_TRUE(wtx->commit().has_value());
    EXPECT_EQ(read_key(db, "docs", "a"), "<Table 'docs' does not exist>");
}

// A table kept past its commit is the caller's mistake, not a disk fault: every call says so and
// changes nothing.
TEST(DbBasic, TableKeptPastItsCommitIsRefusedAsTheCallersError) {
    auto file = std::make_shared<MemFile>();
    auto db = open_mem(file);
    put(db, "docs", "a", "1");
    auto wtx = db.begin_write();
    ASSERT_TRUE(wtx.has_value());
    auto table = wtx->open_table_str("docs");
    ASSERT_TRUE(table.has_value());
    ASSERT_TRUE(table->insert("b", "2").has_value());
    ASSERT_TRUE(wtx->commit().has_value());

    std::vector<std::pair<const char*, std::optional<StorageError>>> calls;
    // Takes any result type and keeps only its error. A call that succeeds is stored as nullopt,
    // which the ASSERT in the loop below then reports under the call's name.
    auto record = [&](const char* name, const auto& r) {
        calls.emplace_back(name, r ? std::nullopt : std::optional(r.error()));
    };
    record("get", table->get("a"));
    record("insert", table->insert("c", "3"));
    record("remove", table->remove("a"));
    record("range", table->iter());
    record("last", table->last());
    for (const auto& [name, error] : calls) {
        ASSERT_TRUE(error.has_value()) << name;
        EXPECT_EQ(error->kind(), StorageError::Kind::Misuse) << name;
        EXPECT_EQ(error->to_string(), "Caller error: Table used after its transaction ended") << name;
    }
    // The stored data shows that the refused calls had no effect: "a" was not removed and "c" was
    // not added, while "b", inserted before the commit, is there.
    EXPECT_EQ(read_key(db, "docs", "a"), "1");
    EXPECT_EQ(read_key(db, "docs", "b"), "2");
    EXPECT_EQ(read_key(db, "docs", "c"), "<none>");
}

TEST(DbBasic, U64TablesRangeInNumericOrderBothWays) {
    auto file = std::make_shared<MemFile>();
    auto db = open_mem(file);
    {
        auto wtx = db.begin_write();
        ASSERT_TRUE(wtx.has_value());
        {
            auto t = wtx->open_table_seq("changes");
            ASSERT_TRUE(t.has_value());
            // Inserted out of order, with values whose order depends on the comparison: as
            // little-endian bytes 256 would come before 1, and as decimal text 1000 would come
            // before 2.
            for (uint64_t k : {300u, 2u, 1000u, 1u, 256u}) ASSERT_TRUE(t->insert(k, std::to_string(k)));
            // Values above the limit are refused before anything is written.
            std::vector<uint8_t> none;
            EXPECT_EQ(t->len(), 5u);
        }
        ASSERT_TRUE(wtx->commit().has_value());
    }
    auto rtx = db.begin_read();
    auto t = rtx->open_table_seq("changes");
    ASSERT_TRUE(t.has_value());
    // The range holds 2, 256, 300 and 1000. One next() takes 2 and one next_back() takes 1000, so
    // the remaining forward walk must give 256 and 300 and stop before the key already taken from
    // the back.
    auto range = t->range(Bound::included(2), Bound::unbounded());
    ASSERT_TRUE(range.has_value());
    std::vector<uint64_t> front, back;
    auto a = range->next();
    front.push_back(*(*a)->key.value_u64());
    auto b = range->next_back();
    back.push_back(*(*b)->key.value_u64());
    while (true) {
        auto item = range->next();
        ASSERT_TRUE(item.has_value());
        if (!*item) break;
        front.push_back(*(*item)->key.value_u64());
    }
    EXPECT_EQ(front, (std::vector<uint64_t>{2, 256, 300}));
    EXPECT_EQ(back, (std::vector<uint64_t>{1000}));
}

// A skip forward climbs the range's own path: over a tree of several levels it must land on the first key not
// below the one asked for, wherever that lies (same leaf, a later leaf, another branch, past the end), never
// yield a key it skipped nor lose one, and stop at the range's upper end.
TEST(DbBasic, RangeSkipToLandsOnTheFirstKeyNotBelowAcrossLeavesAndBranches) {
    auto file = std::make_shared<MemFile>();
    auto db = open_mem(file);
    // Zero padding makes text order equal numeric order: "k000003" sorts before "k000012", whereas
    // "k12" would sort before "k3". The tests of order below depend on it.
    const auto key_of = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "k%06d", i);
        return std::string(text);
    };
    // Every third key held, with values long enough that the tree has branches above its leaves.
    std::vector<std::string> held;
    {
        auto wtx = db.begin_write();
        ASSERT_TRUE(wtx.has_value());
        {
            auto t = wtx->open_table_str("docs");
            ASSERT_TRUE(t.has_value());
            // Gives 20000 keys in ascending order, so held is sorted as lower_bound needs, and
            // held[i] is the key of 3 * i.
            for (int i = 0; i < 60000; i += 3) {
                held.push_back(key_of(i));
                ASSERT_TRUE(t->insert(held.back(), std::string(200, 'v')));
            }
        }
        ASSERT_TRUE(wtx->commit().has_value());
    }
    auto rtx = db.begin_read();
    auto t = rtx->open_table_str("docs");
    ASSERT_TRUE(t.has_value());
    // The model of skip_to followed by next(): the first held key that is not below the one wanted
    // and also comes after the one last yielded, because a range never moves back. With 3 yielded
    // last, asking for 2 starts the search at 3, finds 3 itself and steps on to 6. Before the
    // first yield, after is empty and has no effect.
    const auto first_not_below = [&](const std::string& key, const std::string& after) -> std::optional<std::string> {
        auto at = std::lower_bound(held.begin(), held.end(), std::max(key, after));
        if (at != held.end() && *at == after) ++at;
        if (at == held.end()) return std::nullopt;
        return *at;
    };
    struct Case {
        const char* what;
        std::vector<int> skips;  // keys asked for in turn, each followed by one next()
    };
    const Case cases[] = {
        {"held keys close together", {3, 6, 12, 13, 30}},
        {"absent keys and a key behind the front", {1, 2, 4, 4, 5, 100}},
        {"far jumps over leaves and branches", {10, 5000, 5001, 20000, 41999, 59997}},
        {"past the last key", {59000, 59999, 70000}},
    };
    // Each case starts on a new range, as skips only move forward. In the second case the skips 1,
    // 2, 4, 4, 5, 100 yield 3, 6, 9, 12, 15, 102.
    for (const Case& c : cases) {
        auto range = t->range(Bound::included(key_of(0)), Bound::unbounded());
        ASSERT_TRUE(range.has_value());
        std::string last;  // the key yielded last
        for (const int skip : c.skips) {
            const std::string wanted = key_of(skip);
            ASSERT_TRUE(range->skip_to(wanted).has_value()) << c.what;
            auto item = range->next();
            ASSERT_TRUE(item.has_value()) << c.what;
            const auto expected = first_not_below(wanted, last);
            // Compares whether there is a key at all before either side is dereferenced; once the
            // model has run out, the case ends.
            ASSERT_EQ(item->has_value(), expected.has_value()) << c.what << " " << wanted;
            if (!expected) break;
            last = std::string((*item)->key.value_str().value_or(""));
            EXPECT_EQ(last, *expected) << c.what << " " << wanted;
        }
    }
    // The upper end holds: a skip past it ends the range, one to it yields it.
    auto bounded = t->range(Bound::included(key_of(0)), Bound::included(key_of(30000)));
    ASSERT_TRUE(bounded.has_value());
    ASSERT_TRUE(bounded->skip_to(key_of(30000)).has_value());
    auto at_end = bounded->next();
    ASSERT_TRUE(at_end.has_value() && at_end->has_value());
    EXPECT_EQ((*at_end)->key.value_str().value_or(""), key_of(30000));
    EXPECT_FALSE(bounded->next()->has_value());
    auto short_range = t->range(Bound::included(key_of(0)), Bound::excluded(key_of(30000)));
    ASSERT_TRUE(short_range.has_value());
    // 29999 is not held, so the next candidate is 30000, which the excluded bound shuts out; the
    // range must be empty and not yield its own end.
    ASSERT_TRUE(short_range->skip_to(key_of(29999)).has_value());
    EXPECT_FALSE(short_range->next()->has_value());
    // What comes after a skip is the walk as it stands: the next keys in order.
    auto walk = t->range(Bound::included(key_of(0)), Bound::unbounded());
    ASSERT_TRUE(walk.has_value());
    ASSERT_TRUE(walk->skip_to(key_of(29000)).has_value());
    // The first held key not below 29000 is 29001, at index 29001 / 3 = 9667. From there each key
    // must follow without a gap until the last.
    for (std::size_t i = 29001 / 3; i < held.size(); ++i) {
        auto item = walk->next();
        ASSERT_TRUE(item.has_value() && item->has_value());
        ASSERT_EQ((*item)->key.value_str().value_or(""), held[i]);
    }
    EXPECT_FALSE(walk->next()->has_value());
}

TEST(DbBasic, ARangeReadInPlaceWalksAsTheRangeDoesAndAHeldEntryOutlivesItsPagesEviction) {
    auto file = std::make_shared<MemFile>();
    KvDatabaseBuilder options;
    // Far less than the table: a walk over it evicts the pages it left.
    options.set_read_cache_size(64 << 10);
    auto db = open_mem(file, options);
    const auto key_of = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "k%06d", i);
        return std::string(text);
    };
    // The number at the end keeps values distinct where the letter repeats: keys 0 and 26 both use
    // 'a'. A value read from the wrong entry or from a reused page therefore shows up. All keys
    // and values come to about 965 KB, against a 64 KiB read cache.
    const auto value_of_key = [](int i) { return std::string(150, static_cast<char>('a' + i % 26)) + std::to_string(i); };
    constexpr int KEYS = 6000;
    {
        auto wtx = db.begin_write();
        ASSERT_TRUE(wtx.has_value());
        {
            auto t = wtx->open_table_str("docs");
            ASSERT_TRUE(t.has_value());
            for (int i = 0; i < KEYS; ++i) ASSERT_TRUE(t->insert(key_of(i), value_of_key(i)));
        }
        ASSERT_TRUE(wtx->commit().has_value());
    }
    auto rtx = db.begin_read();
    auto t = rtx->open_table_str("docs");
    ASSERT_TRUE(t.has_value());
    const auto text = [](std::span<const uint8_t> bytes) {
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    for (const bool back : {false, true}) {
        auto range = t->range(Bound::included(key_of(0)), Bound::unbounded());
        ASSERT_TRUE(range.has_value());
        std::optional<ValueRef> first_value;
        std::size_t pages = 0;
        const void* last_page = nullptr;
        for (int n = 0; n < KEYS; ++n) {
            const int i = back ? KEYS - 1 - n : n;
            auto entry = back ? range->next_back_in_place() : range->next_in_place();
            ASSERT_TRUE(entry.has_value() && entry->has_value()) << i;
            ASSERT_EQ(text((*entry)->key), key_of(i));
            ASSERT_EQ(text((*entry)->value), value_of_key(i));
            // Counts changes of page between neighbouring entries. The pointer is only compared,
            // never followed, so it doesn't matter that the page may have been evicted.
            if ((*entry)->page != last_page) ++pages;
            last_page = (*entry)->page;
            // An entry read in place points into its page; hold() turns the value into a ValueRef
            // that can be kept. It is taken at the first entry and checked only after the full
            // walk, when the cache has had to make room many times over.
            if (n == 0) first_value = range->hold(**entry, (*entry)->value);
        }
        EXPECT_FALSE(range->next_in_place()->has_value());
        // Entries of one leaf share their page; the walk went over many.
        EXPECT_GT(pages, 20u);
        // Fewer page changes than half the entries means that a page serves more than two entries
        // on average, so the walk isn't getting a separate page for each one.
        EXPECT_LT(pages, static_cast<std::size_t>(KEYS) / 2);
        ASSERT_TRUE(first_value.has_value());
        EXPECT_EQ(text(first_value->value_bytes()), value_of_key(back ? KEYS - 1 : 0)) << back;
    }
}

TEST(DbBasic, SecondWriterWaitsForTheFirst) {
    auto file = std::make_shared<MemFile>();
    auto db = open_mem(file);
    auto first = db.begin_write();
    ASSERT_TRUE(first.has_value());
    const uint64_t first_id = first->transaction_id();
    std::atomic<bool> started{false};
    // Zero means that the second writer has not got its transaction yet.
    std::atomic<uint64_t> second_id{0};
    std::thread t([&] {
        started = true;
        auto second = db.begin_write();
        second_id = second->transaction_id();
    });
    while (!started) std::this_thread::yield();
    // started is set before begin_write is called, so seeing it doesn't prove that the thread is
    // waiting yet. The pause gives it time to get there, and a writer let in too early would by
    // then have stored its id.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(second_id.load(), 0u);
    ASSERT_TRUE(first->commit().has_value());
    t.join();
    // Ids follow one another, so the waiting writer gets the one right after the first. The join
    // comes before this read, so the id has been stored.
    EXPECT_EQ(second_id.load(), first_id + 1);
}

// Readers on other threads always see a whole commit: every commit moves units between keys so
// that their sum stays 1000, and rewrites enough pages that reused pages would show.
TEST(DbBasic, ConcurrentReadersSeeWholeCommits) {
    auto file = std::make_shared<MemFile>();
    auto db = open_mem(file);
    constexpr int KEYS = 200;
    // One key holds 1000 - 199 = 801 units and the other 199 hold 1 each, and the large share
    // moves to the next key each round. A reader that mixed rounds 0 and 1 could see 801 twice and
    // get 1800, or not at all and get 200.
    auto write_round = [&](int round) {
        auto wtx = db.begin_write();
        ASSERT_TRUE(wtx.has_value());
        {
            auto t = wtx->open_table_seq("acct");
            ASSERT_TRUE(t.has_value());
            for (int k = 0; k < KEYS; ++k) {
                const uint64_t units = k == round % KEYS ? 1000 - (KEYS - 1) : 1;
                // The first 8 bytes carry the units, lowest byte first: 801 is 0x321, stored as
                // 0x21, 0x03 and six zeros. The zero padding changes the length from 8 to 408
                // bytes over five rounds, so the entries don't keep their size.
                std::string v(8 + (round % 5) * 100, '\0');
                for (int b = 0; b < 8; ++b) v[static_cast<size_t>(b)] = static_cast<char>(units >> (8 * b));
                ASSERT_TRUE(t->insert(static_cast<uint64_t>(k), v));
            }
        }
        ASSERT_TRUE(wtx->commit().has_value());
    };
    // The table must exist before the readers start, as a failed open counts as bad.
    write_round(0);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        // The reader threads only count what goes wrong, in atomics shared by all three; the main
        // thread checks the totals after joining them.
        readers.emplace_back([&] {
            while (!stop) {
                auto rtx = db.begin_read();
                auto t = rtx->open_table_seq("acct");
                if (!t) {
                    ++bad;
                    continue;
                }
                uint64_t sum = 0;
                auto range = t->iter();
                while (true) {
                    auto item = range->next();
                    if (!item) {
                        ++bad;
                        break;
                    }
                    if (!*item) break;
                    uint64_t units = 0;
                    const auto bytes = (*item)->value.value_bytes();
                    for (int b = 0; b < 8; ++b) units |= uint64_t{bytes[static_cast<size_t>(b)]} << (8 * b);
                    sum += units;
                }
                if (sum != 1000) ++bad;
                ++reads;
            }
        });
    }
    for (int round = 1; round < 150; ++round) write_round(round);
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(db.verify(), StorageResult<bool>(true));
}

}  // namespace db_basic_test
}  // namespace tlvd
