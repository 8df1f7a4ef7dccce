// Writes cut short by a crash or failed by the disk: the file reopens to a whole batch or none of it, with the
// counts, the change log and the document records agreeing, and a failed commit announces nothing.
#include "fixture.hpp"

#include <common/try.hpp>

#include <tlvd/testing/crash_sim.hpp>

#include <cerrno>

namespace dorvikdb {
namespace crash_test {

using testing::doc;
using testing::rev_of;
using testing::write_batch;

constexpr int BATCHES = 4;

// Batch i: two new documents, an update of a document of the previous batch, and from the third batch on a
// deletion.
// `acked` counts the batches whose commit returned success.
std::expected<void, DbError> run_batches(TlvdShared& shared, int& acked) {
    std::vector<Revision> last;
    acked = 0;
    for (int i = 0; i < BATCHES; ++i) {
        std::vector<Document> docs{doc("n" + std::to_string(2 * i)), doc("n" + std::to_string(2 * i + 1))};
        if (i > 0) docs.push_back(doc("n" + std::to_string(2 * i - 2), {{"i", i}}, last[0]));
        if (i > 1) docs.push_back(doc("n" + std::to_string(2 * i - 1), {}, last[1], true));
        TRY_ASSIGN(results, write_batch(shared, std::move(docs)));
        last = {rev_of(results[0]), rev_of(results[1])};
        ++acked;
    }
    return {};
}

// What the file holds after `batches` whole batches: documents and the update sequence.
struct Expected {
    std::size_t docs;
    uint64_t update_seq;
};
Expected after(int batches) {
    Expected out{0, 0};
    for (int i = 0; i < batches; ++i) {
        out.docs += 2;
        out.update_seq += 2 + (i > 0 ? 1 : 0) + (i > 1 ? 1 : 0);
    }
    return out;
}

// The stored state agrees with itself: one change entry per document under its record's seq, counts that
// match the winners; and, when `acked` is given, the state of the acknowledged batches or of the one in flight.
std::string check_consistent(const TlvdShared& shared, std::optional<int> acked) {
    auto txn = shared.db.begin_read();
    if (!txn) return "begin_read: " + txn.error().to_string();
    auto docs = open_read_str(*txn, DOCS_TABLE);
    auto changes = open_read_seq(*txn, CHANGES_TABLE);
    auto meta_table = open_read_str(*txn, META_TABLE);
    if (!docs || !changes || !meta_table) return "tables missing";
    auto meta = read_meta_record(*meta_table);
    if (!meta) return "meta: " + meta.error().message();
    uint64_t live = 0;
    uint64_t deleted = 0;
    std::size_t count = 0;
    auto range = docs->iter();
    for (;;) {
        auto item = range->next();
        if (!item) return "docs range failed";
        if (!*item) break;
        ++count;
        const std::string id(as_text((*item)->key.value_bytes()));
        auto record = decode_doc_record(as_text((*item)->value.value_bytes()));
        if (!record) return "record of " + id + ": " + record.error().message();
        (record->tree.winner_deleted() ? deleted : live) += 1;
        auto change = changes->get(tlvd::Key(record->seq));
        if (!change || !*change) return "no change entry for " + id;
        auto change_record = ChangeRecord::from_json(as_text((**change).value_bytes()));
        if (!change_record || change_record->doc_id != id) return "change entry of " + id + " names another document";
    }
    if (changes->len() != count) return "change log and documents differ in size";
    if (meta->doc_count != live || meta->doc_del_count != deleted) return "counts drifted";
    if (!acked) return {};
    const Expected acked_state = after(*acked);
    const Expected next_state = after(std::min(*acked + 1, BATCHES));
    const bool at_acked = count == acked_state.docs && meta->update_seq == acked_state.update_seq;
    const bool at_next = count == next_state.docs && meta->update_seq == next_state.update_seq;
    if (!at_acked && !at_next) return "state is neither the acknowledged batch nor the one in flight";
    return {};
}

TEST(CrashTest, EveryCutLeavesWholeBatchesAndAConsistentFile) {
    uint64_t total = 0;
    {
        auto sim = tlvd::testing::CrashSimulator::create();
        auto shared = testing::open_store(sim->backend());
        ASSERT_TRUE(shared);
        int acked = 0;
        ASSERT_TRUE(run_batches(*shared, acked).has_value());
        ASSERT_EQ(acked, BATCHES);
        total = sim->mutating_calls();
    }
    ASSERT_GT(total, 10u);
    int checked = 0;
    for (uint64_t cut = 1; cut <= total; ++cut) {
        auto sim = tlvd::testing::CrashSimulator::create();
        sim->cut_at(cut);
        int acked = -1;  // -1: the new-file layout itself was not acknowledged
        bool opened = false;
        {
            auto db = tlvd::KvDatabase::open_with_backend(sim->backend(), true, testing::small_store());
            opened = db.has_value();
            if (db && testing::set_up_new_file(*db)) {
                TlvdShared shared(std::move(*db), "crash", "fp");
                (void)run_batches(shared, acked);
            }
        }
        for (auto mode : {tlvd::testing::CrashMode::DropUnsynced, tlvd::testing::CrashMode::KeepUnsynced,
                          tlvd::testing::CrashMode::Reorder, tlvd::testing::CrashMode::Tear512}) {
            auto image = sim->crash_image(mode, cut);
            auto db = tlvd::KvDatabase::open_with_backend(std::make_unique<tlvd::testing::MemBackend>(std::move(image)),
                                                          true, testing::small_store());
            if (!db && !opened) continue;  // the store file itself was never completed
            ASSERT_TRUE(db.has_value()) << "cut " << cut << " " << tlvd::testing::to_string(mode) << ": "
                                        << db.error().to_string();
            auto reopened = std::make_shared<TlvdShared>(std::move(*db), "crash", "fp");
            auto probe = reopened->db.begin_read();
            ASSERT_TRUE(probe.has_value());
            if (!open_read_str(*probe, META_TABLE)) {
                EXPECT_EQ(acked, -1) << "layout lost after it was acknowledged, cut " << cut;
                continue;
            }
            const std::string problem = check_consistent(*reopened, std::max(acked, 0));
            if (acked == -1) {
                EXPECT_EQ(testing::meta_of(*reopened).update_seq, 0u) << "cut " << cut;
            }
            EXPECT_EQ(problem, "") << "cut " << cut << " " << tlvd::testing::to_string(mode) << " acked " << acked;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(FaultTest, FailedCommitKeepsTheOldStateAndAnnouncesNothing) {
    for (auto kind : {tlvd::testing::CallKind::Write, tlvd::testing::CallKind::Sync}) {
        auto file = std::make_shared<tlvd::testing::MemFile>();
        auto plan = std::make_shared<tlvd::testing::FaultPlan>();
        auto shared = testing::open_store(
            std::make_unique<tlvd::testing::FaultBackend>(std::make_unique<tlvd::testing::MemBackend>(file), plan));
        ASSERT_TRUE(shared);
        ASSERT_TRUE(write_batch(*shared, {doc("kept")}).has_value());
        auto receiver = shared->changes.subscribe();
        plan->fail_nth(kind, plan->calls(kind) + 1, EIO, true);
        auto failed = write_batch(*shared, {doc("lost"), doc("lost2")});
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().kind(), DbErrorKind::Database);
        EXPECT_FALSE(receiver.try_recv().has_value());
        auto next = write_batch(*shared, {doc("after")});
        ASSERT_FALSE(next.has_value());
        EXPECT_EQ(next.error(),
                  DbError::database("Previous I/O error occurred. Please close and re-open the database."));
        shared.reset();

        plan->clear();
        auto reopened = testing::open_store(std::make_unique<tlvd::testing::MemBackend>(file), false);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(check_consistent(*reopened, std::nullopt), "");
        // A failed write never switches the file to the new commit; after a failed flush the bytes may have
        // reached the disk anyway, so the batch is there whole or not at all.
        const auto docs = testing::table_rows(*reopened, DOCS_TABLE);
        const uint64_t seq = testing::meta_of(*reopened).update_seq;
        const bool old_state = docs.size() == 1 && docs.count("kept") == 1 && seq == 1;
        const bool new_state = docs.size() == 3 && seq == 3;
        EXPECT_TRUE(old_state || (kind == tlvd::testing::CallKind::Sync && new_state))
            << docs.size() << " documents, update_seq " << seq;
    }
}

}  // namespace crash_test
}  // namespace dorvikdb
