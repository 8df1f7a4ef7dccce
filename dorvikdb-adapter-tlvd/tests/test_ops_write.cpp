/*
 * Drives bulk_docs against a real database file and checks each call from several sides: the
 * per-document results, the counts and sequence from info(), the change log, the subscriber's
 * events and, in two tests, the raw tables. Most tests build on state left by their own earlier
 * writes, so sequence numbers and generations follow from the order of the calls. A refused
 * document yields a result of its own and lets its neighbours through, while a store failure fails
 * the whole call. Tests that open the file through the store release the adapter first.
 */
#include "test_ops_support.hpp"

#include "tables.hpp"

#include <tlvd/db.hpp>

using namespace ops_test;

namespace {

class BulkDocs : public AdapterTest {};

TEST_F(BulkDocs, NewEditsFollowTheRevisionRulesAndKeepTheCounts) {
    // The second document brings no id and is given one of 32 lower-case hex digits.
    const auto created = write({doc(R"({"_id":"a","v":1})"), doc(R"({"v":2})")});
    ASSERT_TRUE(created[0].ok);
    EXPECT_TRUE(created[0].rev->starts_with("1-"));
    ASSERT_TRUE(created[1].ok);
    EXPECT_EQ(created[1].id.size(), 32u);
    EXPECT_EQ(created[1].id.find_first_not_of("0123456789abcdef"), std::string::npos);

    const std::string rev1 = *created[0].rev;
    // The three writes of one call are applied in order and see each other: the second turns
    // generation 1 into generation 2, so the third, naming the same parent, finds it already
    // extended.
    const auto second = write({doc(R"({"_id":"a","v":3})"),                             // live, no _rev
                               doc(R"({"_id":"a","_rev":")" + rev1 + R"(","v":4})"),    // extends the winner
                               doc(R"({"_id":"a","_rev":")" + rev1 + R"(","v":5})")});  // no longer a leaf
    EXPECT_EQ(second[0].error, DbErrorKind::Conflict);
    EXPECT_EQ(second[0].reason, "Document update conflict.");
    ASSERT_TRUE(second[1].ok);
    EXPECT_TRUE(second[1].rev->starts_with("2-"));
    EXPECT_EQ(second[2].error, DbErrorKind::Conflict);

    const std::string rev2 = *second[1].rev;
    const auto deleted = write({doc(R"({"_id":"a","_rev":")" + rev2 + R"(","_deleted":true})")});
    ASSERT_TRUE(deleted[0].ok);
    DbInfo after_delete = info();
    // The document with the generated id is the one still live; "a" has moved to the deleted
    // count.
    EXPECT_EQ(after_delete.doc_count, 1u);
    EXPECT_EQ(after_delete.doc_del_count, 1u);

    // Re-created without _rev on top of the deleted winner; with the deleted winner's revision it conflicts.
    const auto recreate =
        write({doc(R"({"_id":"a","_rev":")" + *deleted[0].rev + R"(","v":6})"), doc(R"({"_id":"a","v":7})")});
    EXPECT_EQ(recreate[0].error, DbErrorKind::Conflict);
    ASSERT_TRUE(recreate[1].ok);
    // The tombstone was generation 3 and the new revision continues its history, hence 4 and not
    // 1.
    EXPECT_TRUE(recreate[1].rev->starts_with("4-"));
    // Both documents are live again, and the sequence adds up as two creations, one update, one
    // deletion and one re-creation.
    const DbInfo final_info = info();
    EXPECT_EQ(final_info.doc_count, 2u);
    EXPECT_EQ(final_info.doc_del_count, 0u);
    // Five revisions stored across the calls; refusals take no sequence.
    EXPECT_EQ(final_info.update_seq, Seq(5));
}

// All refusals share one call with a valid document, so the test also shows that a refused entry
// neither stops the entries after it nor uses up a sequence.
TEST_F(BulkDocs, PerDocumentRefusalsCarryTheirNamesAndReasons) {
    struct Case {
        std::string body;
        std::string id;
        std::string error;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {R"([1,2])", "", "bad_request", "Document must be a JSON object"},
        // Members are read in name order: a refusal before "_id" has no id yet, one after it has the body's.
        {R"({"_id":"x","_foo":1})", "", "bad_request", "Bad special document member: _foo"},
        {R"({"_id":"x","_attachments":[]})", "", "bad_request", "_attachments must be a JSON object"},
        {R"({"_id":"x","_deleted":1})", "", "bad_request", "Bad special document member: _deleted"},
        {R"({"_id":"x","_rev":7})", "x", "bad_request", "Invalid rev format"},
        {R"({"_id":"x","_zap":1})", "x", "bad_request", "Bad special document member: _zap"},
        {R"({"_id":"_bad"})", "_bad", "bad_request", "Only reserved document ids may start with underscore."},
        {R"({"_id":"_local/"})", "_local/", "illegal_docid", "Illegal document id `_local/`"},
        {R"({"_id":"_local/x","_rev":"1-abc"})", "_local/x", "bad_request", "Invalid rev format"},
        {R"({"_id":"s","_attachments":{"a.txt":{"stub":true,"content_type":"text/plain","digest":"md5-x","length":1}}})",
         "s", "missing_stub", "Invalid attachment stub in s for a.txt"},
        {R"({"_id":"n","_rev":"1-abc"})", "n", "conflict", "Document update conflict."},
    };
    std::vector<Document> docs;
    for (const auto& c : cases) docs.push_back(doc(c.body));
    // Placed last, behind every refusal, and therefore the one write that takes a sequence.
    docs.push_back(doc(R"({"_id":"fine"})"));
    const auto results = write(std::move(docs));
    ASSERT_EQ(results.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].body);
        EXPECT_FALSE(results[i].ok);
        EXPECT_EQ(results[i].id, cases[i].id);
        EXPECT_EQ(results[i].error_name(), cases[i].error);
        EXPECT_EQ(results[i].reason, cases[i].reason);
        EXPECT_FALSE(results[i].rev.has_value());
    }
    EXPECT_TRUE(results.back().ok);
    EXPECT_EQ(info().update_seq, Seq(1));
}

TEST_F(BulkDocs, DeepBodiesAreRefusedAboveTheLimit) {
    // The document object is level 1 and each array adds one, so nested(3) gives "v":[[0]], two
    // arrays inside the object.
    auto nested = [](int depth) {
        std::string body = R"({"_id":"deep","v":)";
        for (int i = 1; i < depth; ++i) body += "[";
        body += "0";
        for (int i = 1; i < depth; ++i) body += "]";
        return body + "}";
    };
    // Both entries use the id "deep". The refused one must leave nothing behind, or the second
    // would meet an existing document and conflict.
    const auto results = write({doc(nested(1001)), doc(nested(1000))});
    EXPECT_EQ(results[0].reason, "Document nesting exceeds the maximum depth of 1000");
    ASSERT_TRUE(results[1].ok);
    // The stored body is deeper than the reader's inline limit and reads back on the large-stack path.
    auto read = run(db().get("deep", {}));
    ASSERT_TRUE(read) << read.error().message();
    // The body is stored without its id. The first 14 characters of the sent text are the opening
    // brace, the "_id" member and its comma; putting one brace in their place gives the expected
    // body.
    EXPECT_EQ(text(read->body), text(json(nested(1000))).replace(0, 14, "{"));
}

TEST_F(BulkDocs, OneChangeEntryPerDocumentAndEventsAfterTheCommit) {
    // Subscribed ahead of the first write so that all three events reach this receiver.
    auto receiver = db().subscribe();
    ASSERT_TRUE(receiver);
    const auto first = write({doc(R"({"_id":"a"})"), doc(R"({"_id":"b"})")});
    const auto second = write({doc(R"({"_id":"a","_rev":")" + *first[0].rev + R"("})")});
    (void)second;
    std::vector<ChangeEvent> events;
    while (auto event = receiver->try_recv()) events.push_back(std::move(*event));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (ChangeEvent{"a", 1, false}));
    EXPECT_EQ(events[1], (ChangeEvent{"b", 2, false}));
    EXPECT_EQ(events[2], (ChangeEvent{"a", 3, false}));

    // Written twice in one call: one change entry at the later sequence, update_seq up by two.
    const auto twice = write({doc(R"({"_id":"c"})"), doc(R"({"_id":"c","_rev":"1-x"})")});
    // The second entry names a parent that the first did not create, so it is refused and "c"
    // takes the single sequence 4.
    EXPECT_EQ(twice[1].error, DbErrorKind::Conflict);
    // "d" is created at sequence 5 and updated at 6 by the next call, which puts "e" at 7.
    const auto chain = run(db().bulk_docs({doc(R"({"_id":"d"})")}, {.new_edits = true}));
    const auto chained =
        write({doc(R"({"_id":"d","_rev":")" + *(*chain)[0].rev + R"(","n":2})"), doc(R"({"_id":"e"})")});
    ASSERT_TRUE(chained[0].ok);
    auto changes = run(db().changes({}));
    ASSERT_TRUE(changes);
    std::vector<std::string> ids;
    for (const auto& row : changes->results) ids.push_back(row.id + "@" + row.seq.to_string());
    // The list has gaps because an update replaces the document's earlier entry: "a" moved from 1
    // to 3 and "d" from 5 to 6.
    EXPECT_EQ(ids, (std::vector<std::string>{"b@2", "a@3", "c@4", "d@6", "e@7"}));
}

TEST_F(BulkDocs, LocalDocumentsUseACounterRevisionAndStayOutOfTheChangeLog) {
    // The counter goes up from the revision the writer sends, without a comparison with the stored
    // one: no revision gives 0-1, and 0-7 gives 0-8 although 0-1 was just stored. A deletion
    // answers 0-0.
    const auto results = write({doc(R"({"_id":"_local/cp","x":1})"), doc(R"({"_id":"_local/cp","_rev":"0-7","x":2})"),
                                doc(R"({"_id":"_local/gone","_deleted":true})")});
    EXPECT_EQ(results[0].rev, "0-1");
    EXPECT_EQ(results[1].rev, "0-8");
    EXPECT_EQ(results[2].rev, "0-0");
    auto stored = run(db().get_local("cp"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(text(*stored), R"({"_rev":"0-8","x":2})");
    // Three local writes were accepted and the sequence has not moved.
    EXPECT_EQ(info().update_seq, Seq(0));

    // Replicated writes skip local documents and answer their own revision.
    Document local = replicated("_local/cp", "0-3");
    // The answer is ok with the sender's 0-3, yet the stored document read below still has 0-8 and
    // its old content.
    const auto skipped = write({local}, false);
    EXPECT_TRUE(skipped[0].ok);
    EXPECT_EQ(skipped[0].rev, "0-3");
    EXPECT_EQ(text(*run(db().get_local("cp"))), R"({"_rev":"0-8","x":2})");
}

TEST_F(BulkDocs, ReplicatedEditsMergeBranchesAndStoreARevisionOnce) {
    auto receiver = db().subscribe();
    const std::string a = std::string(32, 'a');
    const std::string b = std::string(32, 'b');
    const std::string c = std::string(32, 'c');
    // The ids run from newest to oldest and "start" is the generation of the first, so this reads
    // as 2-b on top of 1-a. The branch below shares 1-a, which makes the two revisions siblings.
    Document first = replicated("r", "2-" + b, R"({"_revisions":{"start":2,"ids":[")" + b + R"(",")" + a + R"("]}})");
    Document branch = replicated("r", "2-" + c, R"({"_revisions":{"start":2,"ids":[")" + c + R"(",")" + a + R"("]}})");
    const auto stored = write({first, branch}, false);
    ASSERT_TRUE(stored[0].ok);
    ASSERT_TRUE(stored[1].ok);
    // An empty answer means none of the three revisions is missing. That includes 1-a, which came
    // in only as an ancestor, without a body of its own.
    auto tree = run(db().revs_diff({{"r", {"2-" + b, "2-" + c, "1-" + a}}}));
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->empty());
    // Both branches went in one call: the first entry gave way to the second, and only that one is announced.
    std::vector<ChangeEvent> events;
    while (auto event = receiver->try_recv()) events.push_back(std::move(*event));
    // Each branch took a sequence, so the surviving entry stands at 2.
    EXPECT_EQ(events, (std::vector<ChangeEvent>{{"r", 2, false}}));
    // The same revision again: answered ok, nothing written, nothing announced.
    const auto again = write({replicated("r", "2-" + b)}, false);
    EXPECT_TRUE(again[0].ok);
    EXPECT_EQ(again[0].rev, "2-" + b);
    EXPECT_FALSE(receiver->try_recv());
    EXPECT_EQ(info().update_seq, Seq(2));

    // The stub points at a digest the store has no data for. For this replicated write the reason
    // names the digest, while the new edit in the refusal table above is told the attachment's
    // name.
    const auto missing_stub = write({[] {
                                        Document d = replicated("s", "1-" + std::string(32, 'd'));
                                        Attachment stub;
                                        stub.digest = "md5-nothere";
                                        d.attachments.emplace("a.bin", stub);
                                        return d;
                                    }()},
                                    false);
    EXPECT_EQ(missing_stub[0].error, DbErrorKind::MissingStub);
    EXPECT_EQ(missing_stub[0].reason, "Invalid attachment stub in s for md5-nothere");
}

TEST_F(BulkDocs, TrimmingAtTheRevisionLimitRemovesTheTrimmedBodies) {
    std::string rev = put(R"({"_id":"t","n":0})");
    const std::string first = rev;
    // The first write is generation 1 and the loop adds 1000 more, ending at 1001, one more than
    // the history keeps.
    for (int n = 1; n <= 1000; ++n) rev = put(R"({"_id":"t","_rev":")" + rev + R"(","n":)" + std::to_string(n) + "}");
    EXPECT_TRUE(rev.starts_with("1001-"));
    GetOptions options;
    options.revs = true;
    auto latest = run(db().get("t", options));
    ASSERT_TRUE(latest);
    const auto& revisions = latest->body.as_object().at("_revisions").as_object();
    EXPECT_EQ(revisions.at("start").as_uint64(), 1001u);
    // The 1000 kept ids are generations 1001 down to 2, so the first revision is the one that fell
    // off.
    EXPECT_EQ(revisions.at("ids").as_array().size(), 1000u);
    GetOptions old;
    old.rev = first;
    auto gone = run(db().get("t", old));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "not found: missing");
    // Lets go of the adapter before the same file is opened through the store itself.
    close();
    // The first body is gone from rev_data, not only from the tree.
    auto store = tlvd::KvDatabase::create(file());
    ASSERT_TRUE(store);
    auto txn = store->begin_read();
    auto rev_data = txn->open_table_str(REV_DATA_TABLE);
    ASSERT_TRUE(rev_data);
    EXPECT_FALSE(rev_data->get(tlvd::Key(rev_data_key("t", first)))->has_value());
    // 1001 bodies were written and one was trimmed.
    EXPECT_EQ(rev_data->len(), 1000u);
}

TEST_F(BulkDocs, AStoreFailureOnTheLastDocumentLeavesEverythingAsItWas) {
    put(R"({"_id":"keep","v":1})");
    close();
    {
        // A record that cannot be decoded stands in for a store fault met while the last document is handled.
        auto store = tlvd::KvDatabase::create(file());
        ASSERT_TRUE(store);
        auto txn = store->begin_write();
        {
            auto docs = txn->open_table_str(DOCS_TABLE);
            // Goes past the adapter, which would write a proper record. The write below must read
            // this entry to find the history of "zz".
            ASSERT_TRUE(docs->insert(tlvd::Key("zz"), std::string_view("not json")));
        }
        ASSERT_TRUE(txn->commit());
    }
    auto receiver = db().subscribe();
    // Taken after the broken record went in, so the comparison covers just the failed call.
    const DbInfo before = info();
    auto before_changes = run(db().changes({}));
    // The order matters: the ordinary and the local document are handled before "zz" fails, so
    // there is earlier work for the call to undo.
    auto failed = run(db().bulk_docs({doc(R"({"_id":"n1"})"), doc(R"({"_id":"_local/l"})"), doc(R"({"_id":"zz"})")},
                                     {.new_edits = true}));
    // The failure is the result of the whole call and not of one entry, unlike the refusals in the
    // tests above.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), DbErrorKind::Database);
    EXPECT_TRUE(failed.error().detail().starts_with("corrupt document record: ")) << failed.error().detail();
    const DbInfo after = info();
    EXPECT_EQ(after.update_seq, before.update_seq);
    EXPECT_EQ(after.doc_count, before.doc_count);
    EXPECT_FALSE(run(db().get("n1", {})));
    EXPECT_FALSE(run(db().get_local("l")));
    EXPECT_EQ(run(db().changes({}))->results.size(), before_changes->results.size());
    // Nothing was committed, so the subscriber must not hear of "n1" either.
    EXPECT_FALSE(receiver->try_recv());
}

}  // namespace
