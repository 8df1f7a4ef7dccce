/*
 * Exercises the upkeep side of the tlvd adapter: its identity, subscriptions, local documents,
 * purge, compaction, destroy and reopening. The tests act through db() and read the outcome back
 * through the same adapter or its receivers. Where the stored bytes themselves matter, a test
 * closes the adapter and opens the file directly with the tlvd library. The next call through db()
 * or info() then works on the file again, so such a look inside can sit in the middle of a test.
 */
#include "test_ops_support.hpp"

#include "tables.hpp"

#include <dorvikdb/kept_text_reader.hpp>
#include <tlvd/db.hpp>

#include <filesystem>

using namespace ops_test;

namespace ops_maint_test {

const std::string A = std::string(32, 'a');
const std::string B = std::string(32, 'b');
const std::string C = std::string(32, 'c');

class Maintenance : public AdapterTest {
protected:
    // Counts a table's entries in the closed file.
    uint64_t entries(std::string_view table) {
        // The adapter must let go of the file before it is opened a second time here, so tests
        // call this after their other checks or accept a reopening.
        close();
        auto store = tlvd::KvDatabase::create(file());
        auto txn = store->begin_read();
        // The change log is keyed by sequence number and the other tables by string, so each kind
        // needs its own open call.
        auto opened = table == CHANGES_TABLE ? txn->open_table_seq(table) : txn->open_table_str(table);
        // A table that cannot be opened counts as 0, so a 0 does not prove that the table exists.
        return opened ? opened->len() : 0;
    }
    // Builds a revision of document "p" with its history, newest hash first. branch("2-" + B, {B,
    // A}) gives start 2 and the ids b, a, which makes 1-a the parent of 2-b. The generation is the
    // first character of top, so it must be a single digit. A nonempty extra has to begin with a
    // comma, because it is pasted in behind the history.
    Document branch(std::string top, std::vector<std::string> ids, bool deleted = false, std::string extra = "") {
        std::string list;
        for (const auto& id : ids) list += (list.empty() ? "\"" : ",\"") + id + "\"";
        return replicated("p", top,
                          R"({"_revisions":{"start":)" + top.substr(0, 1) + R"(,"ids":[)" + list + "]}" + extra + "}",
                          deleted);
    }
};

TEST_F(Maintenance, OpeningCreatesAnEmptyDatabaseWithAStableId) {
    const DbInfo fresh = info();
    EXPECT_EQ(fresh.db_name, "alldata");
    EXPECT_EQ(fresh.update_seq, Seq(0));
    EXPECT_EQ(fresh.purge_seq, Seq(0));
    EXPECT_EQ(fresh.doc_count + fresh.doc_del_count, 0u);
    const std::string id = *run(db().id());
    // The next test shows the first 36 characters to be the kept identity, which leaves 33 that
    // depend on where the file lies.
    EXPECT_EQ(id.size(), 69u);
    close();
    // Another spelling of the same path.
    auto again = TlvdAdapter::open_with(file().parent_path() / "." / file().filename(), "alldata");
    ASSERT_TRUE(again);
    EXPECT_EQ(*run(again->id()), id);
    // The hour would stall the run if the call really waited; the answer has to come at once.
    EXPECT_EQ(run(again->wait_for_change(Seq(0), std::chrono::hours(1))), WaitOutcome::Unsupported);
}

// A copy of the file in another folder (moved, or put back from a backup) is another database to replication, and
// the same store to the copies kept inside it.
TEST_F(Maintenance, ACopyInAnotherFolderHasAnotherIdAndTheSameKeptIdentity) {
    put(R"({"_id":"a"})");
    const std::string id = *run(db().id());
    // Closed first, so that the copy is taken from a file nobody is writing.
    close();
    const auto moved = file().parent_path() / "moved";
    std::filesystem::create_directories(moved);
    // The file name stays the same, so the folder alone can account for the different id.
    std::filesystem::copy_file(file(), moved / file().filename());
    auto copy = TlvdAdapter::open_with(moved / file().filename(), "alldata");
    ASSERT_TRUE(copy);
    const std::string copy_id = *run(copy->id());
    EXPECT_NE(copy_id, id);
    EXPECT_EQ(dorvikdb::kept_store_identity(copy_id), kept_store_identity(id));
    EXPECT_EQ(dorvikdb::kept_store_identity(id), id.substr(0, 36));
    // Texts without the expected ending come back whole. The last one has 32 digits after its
    // dash, but the final F is in upper case, so nothing is cut off.
    for (const std::string_view own : {"", "memory", "db", "a-0123456789abcdef0123456789abcdeF"})
        EXPECT_EQ(dorvikdb::kept_store_identity(own), own) << own;
}

TEST_F(Maintenance, ReceiversSeeOnlyLaterWritesAndTheEndOfTheStream) {
    put(R"({"_id":"before"})");
    auto receiver = db().subscribe();
    put(R"({"_id":"after"})");
    auto event = receiver->try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->id, "after");
    // Here the refusal means that nothing is waiting; after close() the same call reports a closed
    // stream instead.
    EXPECT_FALSE(receiver->try_recv());
    close();
    EXPECT_EQ(receiver->try_recv().error().code, common::async::RecvErrc::closed);
}

TEST_F(Maintenance, LocalDocumentsAreStoredAsGivenAndLeaveTheSequenceAlone) {
    auto receiver = db().subscribe();
    EXPECT_EQ(run(db().get_local("cp")).error().message(), "not found: _local/cp");
    ASSERT_TRUE(run(db().put_local("cp", json(R"({"_id":"x","_rev":"9-z","a":1})"))));
    // Replaces the first copy whole, so "a" is gone afterwards. The stored _rev 9-z and the new
    // 0-2 do not have to agree: local documents get no revision check.
    ASSERT_TRUE(run(db().put_local("cp", json(R"({"_rev":"0-2","b":[1,{"c":2}]})"))));
    EXPECT_EQ(text(*run(db().get_local("cp"))), R"({"_rev":"0-2","b":[1,{"c":2}]})");
    auto as_doc = run(db().get("_local/cp", {}));
    ASSERT_TRUE(as_doc);
    // Read through get(), the revision comes from the _rev member kept in the body.
    EXPECT_EQ(as_doc->rev->to_string(), "0-2");

    std::string deep;
    // 1001 opening and 1001 closing brackets are one level over the limit. Cutting one character
    // from each end below leaves 2000 characters, which is exactly depth 1000 and is accepted.
    for (int i = 0; i < 1001; ++i) deep += "[";
    for (int i = 0; i < 1001; ++i) deep += "]";
    auto refused = run(db().put_local("deep", json(deep)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "bad request: Document nesting exceeds the maximum depth of 1000");
    ASSERT_TRUE(run(db().put_local("deep", json(deep.substr(1, 2000)))));
    EXPECT_EQ(text(*run(db().get_local("deep"))), deep.substr(1, 2000));

    EXPECT_EQ(run(db().remove_local("absent")).error().message(), "not found: _local/absent");
    ASSERT_TRUE(run(db().remove_local("cp")));
    EXPECT_FALSE(run(db().get_local("cp")));
    EXPECT_EQ(info().update_seq, Seq(0));
    EXPECT_FALSE(receiver->try_recv());
}

// A kept index is written as text: the store keeps it as written, and refuses, keeping the last copy, any text that
// is not one JSON object a reader could take back.
TEST_F(Maintenance, LocalTextIsKeptAsWrittenAndRefusedUnlessOneObject) {
    // Members out of key order and an escaped letter, so that any parsing and writing again on the
    // way in would change the text. The parsed read below shows the same content with sorted
    // members and the letter itself.
    const std::string written = R"({"z":[1,{"c":"\u00fc\"x"}],"a":null,"n":-25})";
    ASSERT_TRUE(run(db().put_local_text("kept", written)));
    EXPECT_EQ(*run(db().get_local_text("kept")), written);
    EXPECT_EQ(text(*run(db().get_local("kept"))), R"({"a":null,"n":-25,"z":[1,{"c":"ü\"x"}]})");
    ASSERT_TRUE(run(db().put_local("value", json(R"({"b":1,"a":2})"))));
    // A document put as a value has no original text to keep, so its text has the members in key
    // order.
    EXPECT_EQ(*run(db().get_local_text("value")), R"({"a":2,"b":1})");
    EXPECT_EQ(run(db().get_local_text("absent")).error().kind(), DbErrorKind::NotFound);

    // The object is a level of its own: 1000 arrays inside it make depth 1001.
    std::string deep = R"({"a":)";
    for (int i = 0; i < 1000; ++i) deep += "[";
    for (int i = 0; i < 1000; ++i) deep += "]";
    deep += "}";
    // In order: no text, an array, a number, an unclosed object, a second object behind the first,
    // a number out of range, half a surrogate pair, a byte that is not UTF-8, and one level too
    // deep.
    for (const std::string& bad :
         std::vector<std::string>{"", "[1]", "7", R"({"a":1)", R"({"a":1} {})", R"({"a":1e999})", R"({"a":"\ud800"})",
                                  "{\"a\":\"\xff\"}", deep}) {
        const auto refused = run(db().put_local_text("kept", bad));
        ASSERT_FALSE(refused) << bad.substr(0, 40);
        EXPECT_EQ(refused.error().kind(), DbErrorKind::BadRequest) << bad.substr(0, 40);
        EXPECT_EQ(*run(db().get_local_text("kept")), written) << bad.substr(0, 40);
    }
    EXPECT_EQ(info().update_seq, Seq(0));
}

TEST_F(Maintenance, PurgeRemovesLeavesAndMovesTheDocument) {
    // Two live leaves over the shared root 1-a. The two writes take sequences 1 and 2, which
    // leaves 3 for "solo".
    write({branch("2-" + B, {B, A}, false, R"(,"w":1)"), branch("2-" + C, {C, A}, false, R"(,"w":2)")}, false);
    put(R"({"_id":"solo"})");
    const DbInfo before = info();  // p@2, solo@3
    auto receiver = db().subscribe();

    // A losing leaf named twice, in upper case; an inner node; an unknown document.
    auto purged = run(db().purge({{"p", {"2-" + std::string(32, 'B'), "2-" + B, "1-" + A}}, {"nobody", {"1-" + A}}}));
    ASSERT_TRUE(purged) << purged.error().message();
    EXPECT_EQ(purged->purge_seq, 1u);
    // The leaf is reported once, in its stored lower-case form. 1-a still has children, so it is
    // not purged.
    EXPECT_EQ(purged->purged.at("p"), (std::vector<std::string>{"2-" + B}));
    EXPECT_FALSE(purged->purged.contains("nobody"));
    auto event = receiver->try_recv();
    ASSERT_TRUE(event);
    // A document that survives with another leaf is logged again, at the sequence the purge took:
    // 3 becomes 4.
    EXPECT_EQ(*event, (ChangeEvent{"p", 4, false}));
    DbInfo after = info();
    EXPECT_EQ(after.update_seq, Seq(4));
    EXPECT_EQ(after.doc_count, before.doc_count);
    GetOptions gone;
    gone.rev = "2-" + B;
    EXPECT_FALSE(run(db().get("p", gone)));

    // Every leaf of a document: it leaves docs and the change log, with no event.
    auto whole = run(db().purge({{"solo", {run(db().get("solo", {}))->rev->to_string()}}}));
    ASSERT_TRUE(whole);
    EXPECT_FALSE(receiver->try_recv());
    after = info();
    EXPECT_EQ(after.doc_count, before.doc_count - 1);
    // The sequence advances even though no change row carries it: the log now holds p@4 alone.
    EXPECT_EQ(after.update_seq, Seq(5));
    EXPECT_EQ(after.purge_seq, Seq(2));
    EXPECT_EQ(run(db().get("solo", {})).error().message(), "not found: solo");
    auto changes = run(db().changes({}));
    ASSERT_EQ(changes->results.size(), 1u);
    EXPECT_EQ(changes->results[0].id, "p");

    // A bad revision anywhere fails the call and changes nothing.
    auto bad = run(db().purge({{"p", {"2-" + C}}, {"q", {"bad"}}}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), DbErrorKind::InvalidRev);
    EXPECT_EQ(info().purge_seq, Seq(2));
    EXPECT_TRUE(run(db().get("p", {})));

    // An empty request still advances both sequences.
    ASSERT_TRUE(run(db().purge({})));
    EXPECT_EQ(info().update_seq, Seq(6));
    EXPECT_EQ(info().purge_seq, Seq(3));
}

TEST_F(Maintenance, CompactionKeepsLeafBodiesAndDropsUnreferencedBytes) {
    std::string rev = put(R"({"_id":"h","_attachments":{"old.txt":{"content_type":"text/plain","data":"b2xk"}}})");
    // This revision does not list old.txt, so no leaf refers to those bytes any longer.
    rev = put(R"({"_id":"h","_rev":")" + rev +
              R"(","_attachments":{"new.txt":{"content_type":"text/plain","data":"bmV3"}}})");
    // The stub carries new.txt over from the parent without sending its bytes again.
    rev = put(R"({"_id":"h","_rev":")" + rev + R"(","n":3,"_attachments":{"new.txt":{"stub":true}}})");
    // The second history runs through 2-b, so that revision becomes an inner node and the deleted
    // 3-c the only leaf of "p".
    write({branch("2-" + B, {B, A}, false), branch("3-" + C, {C, B, A}, true)}, false);
    const DbInfo before = info();
    ASSERT_TRUE(run(db().compact()));
    EXPECT_EQ(info().update_seq, before.update_seq);

    GetOptions with;
    with.attachments = true;
    with.revs_info = true;
    auto h = run(db().get("h", with));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->attachments.at("new.txt").data, "new");
    // Entry 1 is the parent of the leaf: it stays in the tree, but its body is gone.
    EXPECT_EQ(text(h->body.as_object().at("_revs_info").as_array().at(1).as_object().at("status")), R"("missing")");
    GetOptions deleted_leaf;
    deleted_leaf.rev = "3-" + C;
    EXPECT_TRUE(run(db().get("p", deleted_leaf)));
    ASSERT_TRUE(run(db().compact()));  // nothing further to do
    // Of the five revisions written, two are leaves: the third of "h" and 3-c of "p". Deleted
    // leaves keep their bodies too.
    EXPECT_EQ(entries(REV_DATA_TABLE), 2u);
    EXPECT_EQ(entries(ATTACHMENTS_TABLE), 1u);
}

TEST_F(Maintenance, CompactionFailsOnAnUndecodableBodyAndRemovesNothing) {
    std::string rev = put(R"({"_id":"h","n":1})");
    put(R"({"_id":"h","_rev":")" + rev + R"(","n":2})");
    close();
    {
        auto store = tlvd::KvDatabase::create(file());
        auto txn = store->begin_write();
        {
            auto rev_data = txn->open_table_str(REV_DATA_TABLE);
            ASSERT_TRUE(rev_data->insert(tlvd::Key(rev_data_key("zz", "1-x")), std::string_view("{broken")));
        }
        ASSERT_TRUE(txn->commit());
    }
    auto failed = run(db().compact());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), DbErrorKind::Json);
    // Both bodies of "h" and the broken one. The older body of "h" is one that a successful
    // compaction drops, so 3 shows that nothing was removed before the failure.
    EXPECT_EQ(entries(REV_DATA_TABLE), 3u);
}

TEST_F(Maintenance, DestroyEmptiesEverythingUnderANewIdAndTellsSubscribers) {
    put(R"({"_id":"a","_attachments":{"x":{"content_type":"text/plain","data":"eA=="}}})");
    ASSERT_TRUE(run(db().put_local("cp", json("{}"))));
    SecurityDocument security;
    security.admins.names = {"boss"};
    ASSERT_TRUE(run(db().put_security(security)));
    const std::string id = *run(db().id());
    // Subscribed after the writes above, so the first event it receives is that of the destroy.
    auto receiver = db().subscribe();
    ASSERT_TRUE(run(db().destroy()));
    auto event = receiver->try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (ChangeEvent{"", 0, true}));
    EXPECT_NE(*run(db().id()), id);
    const DbInfo fresh = info();
    EXPECT_EQ(fresh.update_seq, Seq(0));
    EXPECT_EQ(fresh.doc_count, 0u);
    EXPECT_TRUE(run(db().changes({}))->results.empty());
    EXPECT_TRUE(run(db().get_security())->admins.names.empty());
    EXPECT_FALSE(run(db().get_local("cp")));
    EXPECT_TRUE(run(db().destroy()));  // already empty
    put(R"({"_id":"b"})");
    // Numbering starts over: the first write after a destroy gets sequence 1.
    EXPECT_EQ(info().update_seq, Seq(1));
    for (auto table : {DOCS_TABLE, ATTACHMENTS_TABLE, LOCAL_DOCS_TABLE})
        EXPECT_EQ(entries(table), table == DOCS_TABLE ? 1u : 0u);
    // The file still opens as a current one.
    EXPECT_EQ(info().doc_count, 1u);
}

TEST_F(Maintenance, AStoreWithACacheFarSmallerThanItsHistoryReadsItAllBackAfterAReopen) {
    // 3000 bodies with 400 bytes of filler come to at least 1,200,000 bytes, against a cache of
    // 262,144.
    constexpr uint64_t CACHE = 256 * 1024;
    constexpr int DOCS = 3000;
    db_ = open({.cache_bytes = CACHE});
    const std::string filler(400, 'x');
    std::vector<Document> docs;
    for (int n = 0; n < DOCS; ++n)
        docs.push_back(
            doc(R"({"_id":"d)" + std::to_string(n) + R"(","n":)" + std::to_string(n) + R"(,"f":")" + filler + R"("})"));
    for (const auto& result : write(std::move(docs))) ASSERT_TRUE(result.ok);
    close();
    // Guards the premise: if the file were not over four times the cache, the reads below would
    // prove little.
    ASSERT_GT(std::filesystem::file_size(file()), 4 * CACHE);

    // A fresh adapter, so no row can be served from what the writing one still held in memory.
    db_ = open({.cache_bytes = CACHE});
    ChangesQuery query;
    query.include_docs = true;
    auto all = run(db().changes(query));
    ASSERT_TRUE(all);
    ASSERT_EQ(all->results.size(), static_cast<size_t>(DOCS));
    for (const auto& row : all->results) {
        ASSERT_TRUE(row.doc);
        const auto& body = row.doc->as_object();
        // Each body carries its own number, so a body handed to the wrong row shows up.
        EXPECT_EQ("d" + std::to_string(body.at("n").as_int64()), row.id);
        EXPECT_EQ(body.at("f").as_string(), filler);
    }
}

}  // namespace ops_maint_test
