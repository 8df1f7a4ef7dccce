// The transaction tracker: the write slot, numbering, reader holders and savepoint pins, and
// the numbering a caller sees after an open.
#include "transaction_tracker.hpp"

#include <tlvd/db.hpp>
#include <tlvd/testing/backends.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tlvd {
namespace {

// A second start_write blocks while the first write is live. Built with 7, the tracker hands out 9
// first, two above, and then 10: the next number is one higher.
TEST(TxnTracker, WritersAreSerialisedAndNumbered) {
    TransactionTracker tracker(7);
    EXPECT_EQ(tracker.start_write(), 9u);
    std::atomic<uint64_t> second{0};
    std::thread t([&] { second = tracker.start_write(); });
    // Zero marks a thread that has no number yet. A thread slow to start also reads as 0, so a
    // short sleep can weaken this check but not make it fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(second.load(), 0u);
    tracker.end_write(9);
    t.join();
    EXPECT_EQ(second.load(), 10u);
    tracker.end_write(10);
    EXPECT_FALSE(tracker.live_write().has_value());
}

TEST(TxnTracker, HoldersAndSavepointPins) {
    TransactionTracker tracker(1);
    tracker.register_persistent_savepoint(4, 3);
    // Registering id 4 again moves its bound from 3 to 6 but leaves the earlier pin, so both
    // transactions now have one holder.
    tracker.register_persistent_savepoint(4, 6);
    EXPECT_EQ(tracker.savepoint_bound(), (std::optional<std::pair<SavepointId, TransactionId>>({4, 6})));
    EXPECT_EQ(tracker.holders(3), 1u);
    EXPECT_EQ(tracker.holders(6), 1u);
    EXPECT_EQ(tracker.oldest_live_read(), 3u);
    // The pin on 6 goes with the savepoint; the pin on 3 from the first registration stays and
    // still decides the oldest live read.
    tracker.invalidate_savepoint(4, 6);
    EXPECT_FALSE(tracker.any_savepoint());
    EXPECT_EQ(tracker.oldest_live_read(), 3u);
    tracker.invalidate_savepoint(99, 3);  // unknown savepoint: only the pin goes
    EXPECT_FALSE(tracker.oldest_live_read().has_value());
    // EXPECT_DEATH runs its statement in a child process, so the tracker used below is unchanged
    // by it.
    EXPECT_DEATH(tracker.end_read(3), "removing a reader that is not registered");
    tracker.register_persistent_savepoint(1, 2);
    EXPECT_DEATH(tracker.restore_savepoint_counter(5), "savepoint counter restored");
}

TEST(TxnTracker, ReadersPinTheirSnapshotUntilTheLastViewGoes) {
    auto file = std::make_shared<testing::MemFile>();
    KvDatabaseBuilder b;
    b.set_cache_size(4 << 20);
    auto db = KvDatabase::open_with_backend(std::make_unique<testing::MemBackend>(file), true, b);
    ASSERT_TRUE(db.has_value());
    auto r1 = db->begin_read();
    auto r2 = db->begin_read();
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->transaction_id(), r2->transaction_id());
    const uint64_t last = r1->transaction_id();
    // The open ran one transaction of its own: the first caller's is the last committed + 3.
    auto w = db->begin_write();
    ASSERT_TRUE(w.has_value());
    // A fresh tracker starts two above the last commit; the open's own transaction took that
    // number, which leaves + 3 here.
    EXPECT_EQ(w->transaction_id(), last + 3);
    {
        auto t = w->open_table_str("t");
        ASSERT_TRUE(t && t->insert("k", "v"));
    }
    ASSERT_TRUE(w->commit());
    auto w2 = db->begin_write();
    {
        auto t = w2->open_table_str("t");
        ASSERT_TRUE(t && t->insert("k", "v2"));
    }
    ASSERT_TRUE(w2->commit());
    auto r3 = db->begin_read();
    // The two commits took last + 3 and last + 4. A new reader gets the newer one although r1 and
    // r2 still hold the old snapshot.
    EXPECT_EQ(r3->transaction_id(), last + 4);
}

}  // namespace
}  // namespace tlvd
