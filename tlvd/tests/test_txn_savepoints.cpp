// Persistent savepoints found in a file: restored into the tracker at open, kept by an aborted
// deletion, removed by a committed one.
#include "transactions.hpp"
#include "tree_store/page_store/page_manager.hpp"
#include "tree_store/page_store/savepoint.hpp"

#include <tlvd/db.hpp>
#include <tlvd/testing/backends.hpp>

#include <gtest/gtest.h>

namespace tlvd {
namespace txn_savepoints_test {

using testing::MemBackend;
using testing::MemFile;

KvDatabaseBuilder small() {
    KvDatabaseBuilder b;
    b.set_cache_size(4 << 20);
    return b;
}

// Writes savepoint records straight into the system tables of a closed store file.
void plant_savepoints(const std::shared_ptr<MemFile>& file, std::vector<SavepointId> ids, SavepointId next) {
    PageStoreOptions o;
    o.read_cache_bytes = 4 << 20;
    o.write_cache_bytes = 1 << 20;
    auto mem = PageStore::open(std::make_unique<MemBackend>(file), o);
    ASSERT_TRUE(mem.has_value());
    std::shared_ptr<PageStore> store = *mem;
    auto last = store->last_committed_transaction();
    ASSERT_TRUE(last.has_value());
    // Seeding the tracker with the last committed id makes the number of the write started below
    // follow on from what the file already holds.
    auto tracker = std::make_shared<TransactionTracker>(*last);
    const TransactionId id = tracker->start_write();
    auto core = detail::WriteCore::make(std::make_shared<const TicketState>(id, tracker, true), tracker, store,
                                        std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(core.has_value());
    {
        auto table = (*core)->system->open_system_table(SystemTableDefinition::PERSISTENT_SAVEPOINTS,
                                                        types::savepoint_id(), types::serialized_savepoint());
        ASSERT_TRUE(table.has_value());
        // Each key is the savepoint id as eight bytes. All the records carry the same transaction
        // and data root, those last committed before this write, so they differ only in their id.
        for (SavepointId sp : ids) {
            SavepointRecord record;
            record.id = sp;
            record.transaction_id = *last;
            record.user_root = store->get_data_root();
            std::array<uint8_t, 8> key{};
            write_u64(key, 0, sp);
            ASSERT_TRUE(table->tree().insert(key, SerializedSavepoint::to_bytes(record)));
        }
        // The counter table is keyed by unit, so its single row sits under the empty key. The test
        // passes 6 here, one above the highest planted id, 5.
        auto counter = (*core)->system->open_system_table(SystemTableDefinition::NEXT_SAVEPOINT_ID, types::unit(),
                                                          types::savepoint_id());
        ASSERT_TRUE(counter.has_value());
        std::array<uint8_t, 8> value{};
        write_u64(value, 0, next);
        ASSERT_TRUE(counter->tree().insert({}, value));
    }
    (*core)->quick_repair = true;
    // The block above has ended, so both table handles are gone by now; the planted rows are made
    // part of the store by this commit.
    ASSERT_TRUE((*core)->commit());
}

// Listing is a method of the write transaction, so this opens one and drops it uncommitted on
// return. Callers end their own write block first, since writers are serialised. A failed listing
// is recorded as a test failure and then reads as empty.
std::vector<SavepointId> listed(const KvDatabase& db) {
    auto w = db.begin_write();
    auto ids = w->list_persistent_savepoints();
    EXPECT_TRUE(ids.has_value());
    return ids.value_or(std::vector<SavepointId>{});
}

TEST(TxnSavepoints, RestoredAtOpenAndRemovedOnlyByACommit) {
    auto file = std::make_shared<MemFile>();
    {
        auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(file), true, small());
        ASSERT_TRUE(db.has_value());
        EXPECT_TRUE(listed(*db).empty());
    }
    // The first database has left its scope, so nothing else has the store open while the records
    // are planted, and the next open has to find them in the file.
    plant_savepoints(file, {2, 5}, 6);
    auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(file), false, small());
    ASSERT_TRUE(db.has_value()) << db.error().to_string();
    EXPECT_EQ(listed(*db), (std::vector<SavepointId>{2, 5}));
    {
        auto w = db->begin_write();
        EXPECT_EQ(w->delete_persistent_savepoint(2), StorageResult<bool>(true));
        // Id 77 was never planted: deleting an unknown savepoint answers false and is not an
        // error.
        EXPECT_EQ(w->delete_persistent_savepoint(77), StorageResult<bool>(false));
        ASSERT_TRUE(w->abort());
    }
    // The deletion of 2 had already answered true inside the transaction, yet the abort took it
    // back.
    EXPECT_EQ(listed(*db), (std::vector<SavepointId>{2, 5}));
    {
        auto w = db->begin_write();
        EXPECT_EQ(w->delete_persistent_savepoint(2), StorageResult<bool>(true));
        ASSERT_TRUE(w->commit());
    }
    EXPECT_EQ(listed(*db), (std::vector<SavepointId>{5}));
    // Opening the file again shows that the deletion is stored, and not just remembered by the
    // live database.
    db->close();
    auto again = KvDatabase::open_with_backend(std::make_unique<MemBackend>(file), false, small());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(listed(*again), (std::vector<SavepointId>{5}));
}

}  // namespace txn_savepoints_test
}  // namespace tlvd
