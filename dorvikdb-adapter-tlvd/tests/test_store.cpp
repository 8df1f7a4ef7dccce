// Tables, body keys and the revision store on a real store file in memory: counts, the change log, the
// announcements and their ordering against the commit.
#include "fixture.hpp"

#include <barrier>
#include <thread>

namespace dorvikdb {
namespace store_test {

using testing::doc;
using testing::memory_store;
using testing::meta_of;
using testing::rev_of;
using testing::table_rows;
using testing::write_batch;

// Runs the table openers, the body-key functions, store_revision and commit_and_announce on stores
// kept in memory. Most tests write through write_batch and then read the result back with
// table_rows, meta_of or a change receiver. Where a state is needed that a normal batch would not
// leave, the test opens its own write transaction, changes tables directly, and lets the table
// handles go before it commits. Counts and sequence numbers live in one MetaRecord, which
// store_revision changes in place, while announcements are made from the entries of the change
// log.
TEST(TablesTest, NewFileHasEveryTableOfItsShape) {
    auto store = memory_store();
    ASSERT_TRUE(store);
    auto txn = store->db.begin_read();
    ASSERT_TRUE(txn.has_value());
    auto names = txn->list_tables();
    ASSERT_TRUE(names.has_value());
    // Each name is looked up by itself, so a further table in the file does not fail the test, and
    // the order of the listing does not matter.
    for (auto name :
         {DOCS_TABLE, REV_DATA_TABLE, CHANGES_TABLE, LOCAL_DOCS_TABLE, ATTACHMENTS_TABLE, META_TABLE, FORMAT_TABLE}) {
        EXPECT_NE(std::find(names->begin(), names->end(), name), names->end()) << name;
    }
    // The change log is keyed by u64 sequence numbers. Opening it with string keys has to fail
    // with the table's real type in the text, not return misread rows.
    auto changes_as_text = open_read_str(*txn, CHANGES_TABLE);
    ASSERT_FALSE(changes_as_text.has_value());
    EXPECT_EQ(changes_as_text.error(), DbError::database("changes is of type Table<u64, &[u8]>"));
    // The marker table's value type has a name that is itself a message. A program that opens
    // "metadata" with plain byte values gets that text in its error and so learns which version
    // the file needs.
    auto marker_as_bytes = open_read_str(*txn, FORMAT_TABLE);
    ASSERT_FALSE(marker_as_bytes.has_value());
    EXPECT_EQ(
        marker_as_bytes.error(),
        DbError::database("metadata is of type Table<&str, dorvikdb-format-2 (this file requires dorvikdb >= 0.5)>"));
    // open_marker_table uses the matching value type, so the same table opens here.
    auto marker = open_marker_table(*txn);
    ASSERT_TRUE(marker.has_value());
    auto format = marker->get(tlvd::Key(FORMAT_KEY));
    // The outer check is for a failed read, the inner one for an absent key. The marker's value is
    // empty, so the presence of the key is all there is to find.
    ASSERT_TRUE(format.has_value() && format->has_value());
    EXPECT_TRUE((*format)->value_bytes().empty());
}

TEST(TablesTest, CreateKeepsContentAndDeletedTablesComeBack) {
    auto store = memory_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(write_batch(*store, {doc("a")}).has_value());
    {
        auto txn = store->db.begin_write();
        ASSERT_TRUE(txn.has_value());
        // The tables exist already and "a" is stored, so this second call must leave the existing
        // rows alone.
        ASSERT_TRUE(create_tables(*txn).has_value());
        ASSERT_TRUE(txn->commit().has_value());
    }
    EXPECT_EQ(table_rows(*store, DOCS_TABLE).size(), 1u);

    auto txn = store->db.begin_write();
    ASSERT_TRUE(txn.has_value());
    // The value tells whether the table was there. value_or(false) makes an error fail the test
    // just like a table that was not found.
    ASSERT_TRUE(txn->delete_table(DOCS_TABLE).value_or(false));
    // docs is in this list again although it is already gone: deleting an absent table gives a
    // value and not an error, so only has_value is checked.
    for (auto name : {DOCS_TABLE, REV_DATA_TABLE, CHANGES_TABLE, LOCAL_DOCS_TABLE, ATTACHMENTS_TABLE, META_TABLE}) {
        EXPECT_TRUE(txn->delete_table(name).has_value()) << name;
    }
    // Deleting and creating happen in one transaction, so no reader can see the file without its
    // tables. The new docs table starts empty and the row for "a" does not return.
    ASSERT_TRUE(create_tables(*txn).has_value());
    ASSERT_TRUE(txn->commit().has_value());
    EXPECT_TRUE(table_rows(*store, DOCS_TABLE).empty());
}

TEST(TablesTest, ReadingAMissingTableIsAnErrorNotAnEmptyTable) {
    // With false the store opens without its tables being created, which is what the error below
    // depends on.
    auto store = testing::open_store(std::make_unique<tlvd::testing::MemBackend>(), false);
    ASSERT_TRUE(store);
    auto txn = store->db.begin_read();
    ASSERT_TRUE(txn.has_value());
    auto docs = open_read_str(*txn, DOCS_TABLE);
    ASSERT_FALSE(docs.has_value());
    EXPECT_EQ(docs.error(), DbError::database("Table 'docs' does not exist"));
}

TEST(TablesTest, FailedOpenClosesWhatItOpened) {
    auto store = testing::open_store(std::make_unique<tlvd::testing::MemBackend>(), false);
    ASSERT_TRUE(store);
    // Nothing is committed in this test; the wrong table and the handles live only in this
    // transaction.
    auto txn = store->db.begin_write();
    ASSERT_TRUE(txn.has_value());
    {
        auto wrong = txn->open_table_seq(ATTACHMENTS_TABLE);  // a table of another shape under that name
        ASSERT_TRUE(wrong.has_value());
    }
    // The handle opened above is closed by now, so the failure comes from the key type of
    // attachments and not from a table that is still open.
    auto tables = open_write_tables(*txn);
    ASSERT_FALSE(tables.has_value());
    EXPECT_EQ(tables.error(), DbError::database("attachments is of type Table<u64, &[u8]>"));
    // A handle left open by the failed call would make these opens fail with "already opened", as
    // in the next test.
    for (auto name : {DOCS_TABLE, REV_DATA_TABLE}) EXPECT_TRUE(open_write_str(*txn, name).has_value()) << name;
    EXPECT_TRUE(open_write_seq(*txn, CHANGES_TABLE).has_value());
}

TEST(TablesTest, OpenTableCannotBeOpenedTwice) {
    auto store = memory_store();
    ASSERT_TRUE(store);
    auto txn = store->db.begin_write();
    ASSERT_TRUE(txn.has_value());
    auto tables = open_write_tables(*txn);
    ASSERT_TRUE(tables.has_value());
    auto again = open_write_str(*txn, DOCS_TABLE);
    ASSERT_FALSE(again.has_value());
    // Only the fixed start is compared, because the text goes on with the place of the first
    // opening.
    EXPECT_TRUE(again.error().detail().starts_with("Table 'docs' already opened at: ")) << again.error().detail();
    // Closing gives the tables back while the transaction stays usable, so docs can be opened
    // again in it.
    tables->close();
    EXPECT_TRUE(open_write_str(*txn, DOCS_TABLE).has_value());
}

TEST(RevDataKeyTest, IdNulRevision) {
    // The key is the id, a NUL byte and the revision: 1 + 1 + 3 = 5 bytes. The length is given
    // because a plain C string would end at the NUL, and the literal is split because "\01" would
    // be read as one octal escape.
    EXPECT_EQ(rev_data_key("a", "1-x"),
              std::string("a\0"
                          "1-x",
                          5));
    // An empty id is allowed and gives a key that starts with the NUL, here 1 + 3 = 4 bytes.
    EXPECT_EQ(rev_data_key("", "1-x"),
              std::string("\0"
                          "1-x",
                          4));
}

TEST(RevDataKeysTest, ListsOnlyTheDocumentsOwnBodies) {
    auto store = memory_store();
    ASSERT_TRUE(store);
    const std::string a("a", 1);
    // This id holds a NUL itself, so its body keys start with the same two bytes as those of "a".
    // Matching on the prefix "a\0" alone would count its bodies as belonging to "a".
    const std::string a_nul_b("a\0b", 3);
    {
        auto txn = store->db.begin_write();
        ASSERT_TRUE(txn.has_value());
        auto rev_data = open_write_str(*txn, REV_DATA_TABLE);
        ASSERT_TRUE(rev_data.has_value());
        // Besides the bodies of "a", one of them with an empty revision, there are three
        // neighbours that must not be mixed in: the id with the NUL, "ab", which merely starts
        // with the same letter, and the empty id.
        for (const auto& key : {rev_data_key(a, "1-x"), rev_data_key(a, "2-y"), rev_data_key(a, ""),
                                rev_data_key(a_nul_b, "1-z"), rev_data_key("ab", "1-w"), rev_data_key("", "1-v")}) {
            ASSERT_TRUE(rev_data->insert(tlvd::Key(key), std::string_view("{}")).has_value());
        }
        txn->close_table(std::move(*rev_data));
        ASSERT_TRUE(txn->commit().has_value());
    }
    {
        auto txn = store->db.begin_read();
        auto rev_data = open_read_str(*txn, REV_DATA_TABLE);
        ASSERT_TRUE(rev_data.has_value());
        // The keys come in byte order. The one with the empty revision is a prefix of the other
        // two and so comes first.
        EXPECT_EQ(rev_data_keys(*rev_data, a).value(),
                  (std::vector<std::string>{rev_data_key(a, ""), rev_data_key(a, "1-x"), rev_data_key(a, "2-y")}));
        EXPECT_EQ(rev_data_keys(*rev_data, a_nul_b).value(), std::vector<std::string>{rev_data_key(a_nul_b, "1-z")});
        EXPECT_EQ(rev_data_keys(*rev_data, "").value(), std::vector<std::string>{rev_data_key("", "1-v")});
        EXPECT_TRUE(rev_data_keys(*rev_data, "none").value().empty());
    }
    auto txn = store->db.begin_write();
    auto rev_data = open_write_str(*txn, REV_DATA_TABLE);
    ASSERT_TRUE(rev_data.has_value());
    // The list names the revisions to keep. All three are named here, so nothing is removed and
    // the count stays 3.
    ASSERT_TRUE(remove_rev_data_except(*rev_data, a, {"", "1-x", "2-y"}).has_value());
    EXPECT_EQ(rev_data_keys_rw(*rev_data, a).value().size(), 3u);
    ASSERT_TRUE(remove_rev_data_except(*rev_data, a, {"2-y"}).has_value());
    // The _rw form reads through the open write table, so it sees removals that are not committed
    // yet.
    EXPECT_EQ(rev_data_keys_rw(*rev_data, a).value(), std::vector<std::string>{rev_data_key(a, "2-y")});
    // An empty list keeps nothing, but only for this id: the body of "a\0b" must still be there
    // afterwards.
    ASSERT_TRUE(remove_rev_data_except(*rev_data, a, {}).has_value());
    EXPECT_TRUE(rev_data_keys_rw(*rev_data, a).value().empty());
    EXPECT_EQ(rev_data_keys_rw(*rev_data, a_nul_b).value().size(), 1u);
}

TEST(RevisionStoreTest, CountsFollowTheWinnerOfEachWrite) {
    auto store = memory_store();
    ASSERT_TRUE(store);
    auto first = write_batch(*store, {doc("a", {{"v", 1}}), doc("b")});
    ASSERT_TRUE(first.has_value());
    MetaRecord meta = meta_of(*store);
    EXPECT_EQ(meta.update_seq, 2u);
    EXPECT_EQ(meta.doc_count, 2u);
    // The log has one entry per document, keyed by the sequence number of its latest change;
    // table_rows gives those numbers as text.
    EXPECT_EQ(table_rows(*store, CHANGES_TABLE),
              (std::map<std::string, std::string>{{"1", R"({"doc_id":"a","deleted":false})"},
                                                  {"2", R"({"doc_id":"b","deleted":false})"}}));

    const Revision a1 = rev_of((*first)[0]);
    auto update = write_batch(*store, {doc("a", {{"v", 2}}, a1)});
    ASSERT_TRUE(update.has_value());
    meta = meta_of(*store);
    // The winner of "a" was live before and is live after the update, so the count stays at 2
    // while the sequence goes from 2 to 3.
    EXPECT_EQ(meta.doc_count, 2u);
    EXPECT_EQ(meta.update_seq, 3u);
    EXPECT_EQ(table_rows(*store, CHANGES_TABLE).count("1"), 0u);  // the document's old entry is gone

    auto removal = write_batch(*store, {doc("b", {}, rev_of((*first)[1]), true)});
    ASSERT_TRUE(removal.has_value());
    meta = meta_of(*store);
    // The winner of "b" turns from live to deleted, which moves one document from one count to the
    // other: 2 and 0 become 1 and 1.
    EXPECT_EQ(meta.doc_count, 1u);
    EXPECT_EQ(meta.doc_del_count, 1u);
    EXPECT_EQ(table_rows(*store, CHANGES_TABLE).at("4"), R"({"doc_id":"b","deleted":true})");

    const auto docs = table_rows(*store, DOCS_TABLE);
    auto a_record = decode_doc_record(docs.at("a"));
    ASSERT_TRUE(a_record.has_value());
    // The record of "a" keeps the number of its own last change, 3, although the store has since
    // reached 4 with the removal of "b".
    EXPECT_EQ(a_record->seq, 3u);
    const auto bodies = table_rows(*store, REV_DATA_TABLE);
    EXPECT_EQ(bodies.at(rev_data_key("a", rev_of((*update)[0]).to_string())), R"({"data":{"v":2},"deleted":false})");
}

TEST(RevisionStoreTest, CountsNeverGoNegativeAndAnEmptiedTreeIsNoDocument) {
    auto store = memory_store();
    ASSERT_TRUE(store);
    auto txn = store->db.begin_write();
    ASSERT_TRUE(txn.has_value());
    auto tables = open_write_tables(*txn);
    ASSERT_TRUE(tables.has_value());

    // This tree is made by hand and was never counted, so the fresh MetaRecord below still has 0
    // documents when store_revision takes the old live winner off.
    RevTree live;
    live.paths.push_back(RevPath{1, RevNode("h", RevStatus::Available, false)});
    MetaRecord meta;
    auto prepared = write_doc_revision(&live, doc("x", {}, Revision{1, "h"}), nullptr,
                                       {.inherit_attachments = true, .revs_limit = 1000});
    ASSERT_TRUE(std::holds_alternative<PreparedWrite>(prepared));
    // The record is changed in place by the call. The 0 stands where the number of the document's
    // earlier change goes.
    ASSERT_TRUE(store_revision(*tables, meta, &live, 0, std::get<PreparedWrite>(std::move(prepared))).has_value());
    EXPECT_EQ(meta.doc_count, 1u);  // 0 stays 0, then the new winner counts

    // A tree without paths has no winner, so no earlier document may be taken off the count: 1
    // becomes 2 and the deleted count stays 0.
    const RevTree emptied;
    meta.doc_count = 1;
    auto fresh = write_doc_revision(&emptied, doc("y"), nullptr, {.inherit_attachments = true, .revs_limit = 1000});
    ASSERT_TRUE(std::holds_alternative<PreparedWrite>(fresh));
    ASSERT_TRUE(store_revision(*tables, meta, &emptied, 0, std::get<PreparedWrite>(std::move(fresh))).has_value());
    EXPECT_EQ(meta.doc_count, 2u);
    EXPECT_EQ(meta.doc_del_count, 0u);
}

TEST(RevisionStoreTest, AttachmentBytesAreStoredOncePerDigestAndNeverSwapped) {
    auto store = memory_store();
    ASSERT_TRUE(store);
    // The digest is not set here. The body checked below shows that the write adds it, together
    // with the length and revpos.
    auto with = [](std::string id, std::string data) {
        Document d = doc(std::move(id));
        Attachment attachment;
        attachment.content_type = "text/plain";
        attachment.data = std::move(data);
        attachment.stub = false;
        d.attachments.emplace("f.txt", std::move(attachment));
        return d;
    };
    ASSERT_TRUE(write_batch(*store, {with("a", "same"), with("b", "same")}).has_value());
    const auto blobs = table_rows(*store, ATTACHMENTS_TABLE);
    // Both documents carry the same four bytes, so they share one row, keyed by the digest of the
    // content.
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs.begin()->first, attachment_digest("same"));
    EXPECT_EQ(blobs.begin()->second, "same");
    const auto body = table_rows(*store, REV_DATA_TABLE).begin()->second;
    // Only this fragment of the body is looked for. The length 4 is that of "same", and revpos is
    // 1 because the attachment came with the first revision.
    EXPECT_NE(body.find(R"("attachments":{"f.txt":{"content_type":"text/plain","digest":")" +
                        attachment_digest("same") + R"(","length":4,"revpos":1}})"),
              std::string::npos)
        << body;

    // Bytes found under a digest that is not theirs (a damaged or tampered file) are not taken for new content.
    {
        auto txn = store->db.begin_write();
        auto attachments = open_write_str(*txn, ATTACHMENTS_TABLE);
        // Puts foreign bytes under the digest of "other", so that the later write of the real
        // "other" finds its key taken by different content.
        ASSERT_TRUE(
            attachments->insert(tlvd::Key(attachment_digest("other")), std::string_view("tampered")).has_value());
        txn->close_table(std::move(*attachments));
        ASSERT_TRUE(txn->commit().has_value());
    }
    const MetaRecord before = meta_of(*store);
    auto refused = write_batch(*store, {with("c", "other")});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), DbErrorKind::Database);
    EXPECT_NE(refused.error().detail().find(attachment_digest("other")), std::string::npos);
    // Equal records before and after show that the refused batch used up no sequence number and
    // changed no count.
    EXPECT_EQ(meta_of(*store), before);
    EXPECT_EQ(table_rows(*store, DOCS_TABLE).count("c"), 0u);
}

TEST(RevisionStoreTest, TrimmedRevisionsLoseTheirBodies) {
    auto store = memory_store();
    ASSERT_TRUE(store);
    // The last argument limits the tree to two revisions. The third write therefore trims the
    // first revision, and its body has to go with it, or it would stay in the table with no tree
    // naming it.
    auto r1 = write_batch(*store, {doc("a", {{"n", 1}})}, 2);
    auto r2 = write_batch(*store, {doc("a", {{"n", 2}}, rev_of((*r1)[0]))}, 2);
    auto r3 = write_batch(*store, {doc("a", {{"n", 3}}, rev_of((*r2)[0]))}, 2);
    ASSERT_TRUE(r3.has_value());
    const auto bodies = table_rows(*store, REV_DATA_TABLE);
    EXPECT_EQ(bodies.count(rev_data_key("a", rev_of((*r1)[0]).to_string())), 0u);
    EXPECT_EQ(bodies.count(rev_data_key("a", rev_of((*r2)[0]).to_string())), 1u);
    EXPECT_EQ(bodies.count(rev_data_key("a", rev_of((*r3)[0]).to_string())), 1u);
}

TEST(AnnounceTest, OneMessagePerChangedDocumentInSequenceOrder) {
    auto store = memory_store();
    ASSERT_TRUE(store);
    // The receiver has to exist before the write, since the events are read from it afterwards.
    auto receiver = store->changes.subscribe();
    auto first = write_batch(*store, {doc("a"), doc("b"), doc("c")});
    ASSERT_TRUE(first.has_value());
    for (uint64_t seq = 1; seq <= 3; ++seq) {
        auto event = receiver.try_recv();
        ASSERT_TRUE(event.has_value());
        // Sequence 1 belongs to "a", 2 to "b" and 3 to "c", in the order of the batch.
        EXPECT_EQ(*event, (ChangeEvent{std::string(1, static_cast<char>('a' + seq - 1)), seq, false}));
    }
    EXPECT_FALSE(receiver.try_recv().has_value());

    auto batch = write_batch(*store, {doc("e")});
    ASSERT_TRUE(batch.has_value());
    // Takes the event for "e" out, so that the next one received can only come from the
    // transaction below.
    ASSERT_TRUE(receiver.try_recv().has_value());
    // Two updates of one document in one batch: only the last change stays in the log and is announced.
    auto txn = store->db.begin_write();
    MetaRecord meta = meta_of(*store);
    // The last number used before this transaction, here 4. commit_and_announce reads the log
    // entries after it, so it must be taken before store_revision moves the record on.
    const uint64_t since = meta.update_seq;
    {
        auto tables = open_write_tables(*txn);
        ASSERT_TRUE(tables.has_value());
        for (int n = 0; n < 2; ++n) {
            // Read anew in each round through the open table: the second update needs the tree and
            // the sequence number left by the first. With the number 5 store_revision can remove
            // the first update's log entry.
            auto stored = read_doc_record_rw(tables->docs(), "e");
            ASSERT_TRUE(stored.has_value() && stored->has_value());
            auto winner = (*stored)->tree.winner();
            auto prepared = write_doc_revision(&(*stored)->tree, doc("e", {{"n", n + 10}}, winner), nullptr,
                                               {.inherit_attachments = true, .revs_limit = 1000});
            ASSERT_TRUE(std::holds_alternative<PreparedWrite>(prepared));
            ASSERT_TRUE(store_revision(*tables, meta, &(*stored)->tree, (*stored)->seq,
                                       std::get<PreparedWrite>(std::move(prepared)))
                            .has_value());
        }
    }
    // The tables went out of scope above, and the transaction itself is handed over by the move.
    ASSERT_TRUE(commit_and_announce(store->changes, std::move(*txn), since).has_value());
    auto only = receiver.try_recv();
    ASSERT_TRUE(only.has_value());
    EXPECT_EQ(*only, (ChangeEvent{"e", since + 2, false}));
    EXPECT_FALSE(receiver.try_recv().has_value());
    const auto changes = table_rows(*store, CHANGES_TABLE);
    // The updates took numbers 5 and 6. Entry 5 was replaced by 6, which is why a single event
    // arrives.
    EXPECT_EQ(changes.count(std::to_string(since + 1)), 0u);
    EXPECT_EQ(changes.count(std::to_string(since + 2)), 1u);
}

TEST(AnnounceTest, ReceiverThatLagsPastCapacityLearnsHowManyItLost) {
    auto store = memory_store();
    ASSERT_TRUE(store);
    auto receiver = store->changes.subscribe();
    std::vector<Document> docs;
    // Starting at 10000 keeps the ids equally long. The 1100 documents must outnumber
    // CHANGE_BROADCAST_CAPACITY, or the receiver would lose nothing.
    for (int i = 0; i < 1100; ++i) docs.push_back(doc("d" + std::to_string(10000 + i)));
    ASSERT_TRUE(write_batch(*store, std::move(docs)).has_value());
    auto lag = receiver.try_recv();
    ASSERT_FALSE(lag.has_value());
    // The loss is told first, as an error with the number of dropped events; the receiver then
    // goes on with the oldest event still kept.
    EXPECT_EQ(lag.error(),
              (common::async::RecvError{common::async::RecvErrc::lagged, 1100 - CHANGE_BROADCAST_CAPACITY}));
    // The dropped events are the oldest, so the first kept number is the loss plus one. The last
    // is 1100, which leaves expected at 1101.
    uint64_t expected = 1100 - CHANGE_BROADCAST_CAPACITY + 1;
    while (auto event = receiver.try_recv()) EXPECT_EQ(event->seq, expected++);
    EXPECT_EQ(expected, 1101u);
}

TEST(AnnounceTest, UndecodableChangeEntryAbandonsTheWrite) {
    auto store = memory_store();
    ASSERT_TRUE(store);
    auto receiver = store->changes.subscribe();
    auto txn = store->db.begin_write();
    {
        auto docs = open_write_str(*txn, DOCS_TABLE);
        // This row shares the transaction with the bad log entry, so its absence at the end shows
        // that the whole write was given up.
        ASSERT_TRUE(docs->insert(tlvd::Key("ghost"), std::string_view(R"({"revs":[],"seq":1})")).has_value());
        auto changes = open_write_seq(*txn, CHANGES_TABLE);
        // Sequence 1 lies after the starting point 0 passed below, so the entry has to be decoded
        // for its announcement.
        ASSERT_TRUE(changes->insert(tlvd::Key(uint64_t{1}), std::string_view("not json")).has_value());
    }
    auto done = commit_and_announce(store->changes, std::move(*txn), 0);
    ASSERT_FALSE(done.has_value());
    // The decoding error comes back before anything is committed, and no event is sent for a
    // change that did not happen.
    EXPECT_EQ(done.error().kind(), DbErrorKind::Json);
    EXPECT_FALSE(receiver.try_recv().has_value());
    EXPECT_TRUE(table_rows(*store, DOCS_TABLE).empty());
}

TEST(AnnounceTest, NoReceiverStillCommits) {
    auto store = memory_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(write_batch(*store, {doc("a")}).has_value());
    EXPECT_EQ(meta_of(*store).update_seq, 1u);
    // With nobody subscribed there is no one to send to, and that must not turn the finished
    // commit into an error.
    EXPECT_EQ(store->changes.receiver_count(), 0u);
}

// A receiver that subscribes while a write is in flight, and then sees the state before that write, must be
// told about the write.
TEST(AnnounceTest, SubscriberRacingACommitNeverMissesIt) {
    auto store = memory_store();
    ASSERT_TRUE(store);
    constexpr int rounds = 10000;
    // The first barrier lets both threads go together, so that subscribing and writing overlap.
    // The second holds the check back until write_batch has returned, so a missing event is truly
    // missing and not just late.
    std::barrier start(2);
    std::barrier done(2);
    std::thread writer([&] {
        for (int i = 0; i < rounds; ++i) {
            start.arrive_and_wait();
            auto written = write_batch(*store, {doc("d" + std::to_string(i))});
            EXPECT_TRUE(written.has_value());
            done.arrive_and_wait();
        }
    });
    int missed = 0;
    int raced = 0;
    for (int i = 0; i < rounds; ++i) {
        start.arrive_and_wait();
        // Subscribing comes before reading the state. The other way round, a write could commit
        // and be announced between the two steps and be seen in neither.
        auto receiver = store->changes.subscribe();
        const uint64_t seen = meta_of(*store).update_seq;
        done.arrive_and_wait();
        // Each round writes one new document, so round 0 ends at sequence 1 and round i at i + 1.
        const uint64_t written = static_cast<uint64_t>(i) + 1;
        // Only a reader that saw the older state depends on the event. If the state already
        // includes the write, it does not matter whether an event arrived too.
        if (seen < written) {
            ++raced;
            auto event = receiver.try_recv();
            if (!event || event->seq != written) ++missed;
        }
    }
    writer.join();
    EXPECT_EQ(missed, 0) << "of " << raced << " rounds where the subscriber saw the older state";
}

}  // namespace store_test
}  // namespace dorvikdb
