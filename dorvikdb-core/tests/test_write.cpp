/*
 * Tests the functions that work out a write without touching a store: from a revision tree and a
 * document they compute a new tree with the body, attachments and blobs to save, or a refusal. A
 * new edit has its revision computed from its content, a replicated edit brings its own along with
 * its history, and a local document just counts up. The tests build a history by passing the tree
 * of one result to the next call; a null tree stands for a document with no history. The tree goes
 * in by pointer, so the earlier result has to stay alive during that call.
 */
#include "dorvikdb/write.hpp"

#include "helpers.hpp"

#include <gtest/gtest.h>

using namespace dorvikdb;
namespace json = boost::json;

namespace {

// Far above the length of any history built here, so the revision limit plays no part in these
// results.
constexpr uint64_t LIMIT = 1000;

// The JSON goes in whole as the body, and from_user_json separates members such as _id and _rev
// from it. This is the path for client edits; replicated below reads the JSON with from_json
// instead.
Document user_doc(std::string_view text) {
    Document doc;
    doc.body = J(text);
    return Document::from_user_json(std::move(doc)).value();
}

Document replicated(std::string_view text) { return Document::from_json(J(text)).value(); }

// Applies a new edit and answers the new tree, or the refusal.
std::variant<PreparedWrite, DocResult> edit(const RevTree* tree, std::string_view text,
                                            const Attachments* base = nullptr) {
    // base holds the attachments of the revision being edited. With inheritance on, an edit that
    // does not mention attachments keeps them.
    return write_doc_revision(tree, user_doc(text), base, {.inherit_attachments = true, .revs_limit = LIMIT});
}

// Returns a reference into the variant, so callers passing a temporary must copy the result, as
// the tests do with const auto. A refusal is recorded as a test failure and answered with an empty
// static object, which outlives the call and lets the test run on.
const PreparedWrite& written(const std::variant<PreparedWrite, DocResult>& result) {
    if (const auto* refused = std::get_if<DocResult>(&result)) {
        ADD_FAILURE() << "refused: " << refused->error_name().value_or("") << " " << refused->reason.value_or("");
        static PreparedWrite none;
        return none;
    }
    return std::get<PreparedWrite>(result);
}

// Gives no value when the edit was accepted, so comparing it with an error name then fails.
std::optional<std::string> refusal(const std::variant<PreparedWrite, DocResult>& result) {
    if (const auto* refused = std::get_if<DocResult>(&result)) return std::string(*refused->error_name());
    return std::nullopt;
}

}  // namespace

TEST(NewEdit, BaseAndConflictRules) {
    const auto first = written(edit(nullptr, R"({"_id":"a","v":1})"));
    EXPECT_EQ(first.rev.pos, 1u);
    // The hash depends on the parent revision, here none, the deleted flag, the body without _id,
    // and the attachments, so the test can compute it again independently.
    EXPECT_EQ(first.rev.hash, new_rev_hash(std::nullopt, false, J(R"({"v":1})"), {}));
    // The body as the hash read it: the store writes these bytes, not a second rendering.
    EXPECT_EQ(written(edit(nullptr, R"({"_id":"b","z":1,"a":"\u00e9"})")).body_json, "{\"a\":\"é\",\"z\":1}");
    // A live document needs _rev, and a document without history must not have one; both cases are
    // conflicts.
    EXPECT_EQ(refusal(edit(&first.tree, R"({"_id":"a","v":1})")), "conflict");
    EXPECT_EQ(refusal(edit(nullptr, R"({"_id":"a","_rev":"1-x"})")), "conflict");

    const std::string rev1 = first.rev.to_string();
    const auto second = written(edit(&first.tree, R"({"_id":"a","_rev":")" + rev1 + R"(","v":2})"));
    EXPECT_EQ(second.rev.pos, 2u);
    EXPECT_EQ(refusal(edit(&second.tree, R"({"_id":"a","_rev":")" + rev1 + R"(","v":3})")), "conflict");  // inner
    EXPECT_EQ(refusal(edit(&second.tree, R"({"_id":"a","_rev":"2-nothere","v":3})")), "conflict");

    // Deleting adds a revision of its own, generation 3, which becomes the winner.
    const auto deleted =
        written(edit(&second.tree, R"({"_id":"a","_deleted":true,"_rev":")" + second.rev.to_string() + "\"}"));
    EXPECT_TRUE(deleted.winner_deleted);
    // The deleted revision cannot be named as the base of a live edit, nor can the document be
    // deleted again. Leaving out _rev is the way to recreate it, and the new revision continues
    // the old history: 3 becomes 4 instead of starting again at 1.
    EXPECT_EQ(refusal(edit(&deleted.tree, R"({"_id":"a","_rev":")" + deleted.rev.to_string() + "\"}")), "conflict");
    EXPECT_EQ(refusal(edit(&deleted.tree, R"({"_id":"a","_deleted":true})")), "conflict");
    const auto revived = written(edit(&deleted.tree, R"({"_id":"a","v":4})"));
    EXPECT_EQ(revived.rev.pos, 4u);
    EXPECT_FALSE(revived.winner_deleted);
    EXPECT_EQ(base_rev_for_write(&deleted.tree, user_doc(R"({"_id":"a"})")), deleted.rev);
}

TEST(NewEdit, ExtendsALosingLiveLeaf) {
    // from_ids takes the ids newest first, so the two paths are 2-b and 2-c on a shared 1-a, both
    // live. 2-b loses because its hash sorts lower, yet it is a leaf and can be edited. The edit
    // makes its branch longest, at generation 3, so it wins.
    RevTree tree;
    tree = tree.merge_path(RevPath::from_ids(2, {"b", "a"}, false, RevStatus::Available)).tree;
    tree = tree.merge_path(RevPath::from_ids(2, {"c", "a"}, false, RevStatus::Available)).tree;
    const auto extended = written(edit(&tree, R"({"_id":"d","_rev":"2-b"})"));
    EXPECT_EQ(extended.rev.pos, 3u);
    EXPECT_EQ(extended.tree.winner(), extended.rev);
}

TEST(NewEdit, GenerationCannotOverflow) {
    RevTree tree;
    // The generation is already the largest 64-bit value, and adding 1 would wrap to 0. The edit
    // is refused with a reason instead.
    tree = tree.merge_path(RevPath::from_ids(18446744073709551615ULL, {"z"}, false, RevStatus::Available)).tree;
    auto result = edit(&tree, R"({"_id":"a","_rev":"18446744073709551615-z"})");
    EXPECT_EQ(std::get<DocResult>(result).reason,
              "Revision generation of a cannot be incremented past 18446744073709551615");
}

TEST(NewEdit, Attachments) {
    const auto with =
        written(edit(nullptr, R"({"_id":"a","_attachments":{"f":{"content_type":"text/plain","data":"aGVsbG8="}}})"));
    // The data aGVsbG8= is base64 for the 5 bytes of hello. The bytes go to new_blobs under their
    // MD5 digest, and the attachment entry is left as a stub without data. revpos 1 is the
    // generation that added it.
    const auto& f = with.attachments.at("f");
    EXPECT_EQ(f.revpos, 1u);
    EXPECT_TRUE(f.stub);
    EXPECT_FALSE(f.data);
    EXPECT_EQ(f.length, 5u);
    EXPECT_EQ(with.new_blobs, (std::vector<Blob>{{"md5-XUFAKrxLKna5cZ2REBfFkg==", "hello"}}));
    // The attachments are part of the hash, so the same body with other attachments is a different
    // revision.
    EXPECT_EQ(with.rev.hash, new_rev_hash(std::nullopt, false, J("{}"), with.attachments));

    const std::string rev = with.rev.to_string();
    // This edit has no _attachments member, so the entry is inherited unchanged, and no blob needs
    // saving again.
    const auto kept = written(edit(&with.tree, R"({"_id":"a","_rev":")" + rev + R"("})", &with.attachments));
    EXPECT_EQ(kept.attachments, with.attachments);
    EXPECT_TRUE(kept.new_blobs.empty());
    const auto stub =
        written(edit(&with.tree, R"({"_id":"a","_rev":")" + rev + R"(","_attachments":{"f":{"stub":true,"length":1}}})",
                     &with.attachments));
    // The stub in the edit claims length 1, but the entry comes from the base revision and keeps
    // length 5.
    EXPECT_EQ(stub.attachments.at("f"), f);
    // A deletion does not inherit: the attachments are gone although inheritance is on.
    const auto gone =
        written(edit(&with.tree, R"({"_id":"a","_deleted":true,"_rev":")" + rev + R"("})", &with.attachments));
    EXPECT_TRUE(gone.attachments.empty());
    // A stub refers to an attachment the base already has. There is no g to refer to, so the edit
    // is refused.
    auto missing = edit(&with.tree, R"({"_id":"a","_rev":")" + rev + R"(","_attachments":{"g":{"stub":true}}})",
                        &with.attachments);
    EXPECT_EQ(std::get<DocResult>(missing),
              DocResult::failure("a", DbErrorKind::MissingStub, "Invalid attachment stub in a for g"));
}

TEST(ReplicatedEdit, Checks) {
    // Each case pairs a document with the expected error name and reason. start has to be a JSON
    // integer, so 3.0 is refused although it is whole, and the first id must equal the hash in
    // _rev, so y does not fit 3-x.
    const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
        {R"({"_id":"a"})", {"bad_request", "missing _rev"}},
        {R"({"_rev":"1-x"})", {"bad_request", "missing _id"}},
        {R"({"_id":"a","_rev":"1-x","_revisions":5})", {"doc_validation", "Bad special document member: _revisions"}},
        {R"({"_id":"a","_rev":"3-x","_revisions":{"start":3.0,"ids":["x"]}})",
         {"doc_validation", "_revisions.start isn't an integer."}},
        {R"({"_id":"a","_rev":"3-x","_revisions":{"start":-1,"ids":["x"]}})",
         {"doc_validation", "_revisions.start isn't an integer."}},
        {R"({"_id":"a","_rev":"3-x","_revisions":{"start":3,"ids":{}}})",
         {"doc_validation", "_revisions.ids isn't a array."}},
        {R"({"_id":"a","_rev":"3-x","_revisions":{"start":3,"ids":["x",1]}})",
         {"doc_validation", "Invalid rev format"}},
        {R"({"_id":"a","_rev":"3-x","_revisions":{"start":3,"ids":["y"]}})",
         {"bad_request", "bad request: invalid _revisions for 3-x: first id does not match the revision hash"}},
    };
    for (const auto& [text, expected] : cases) {
        auto result = write_replicated_revision(nullptr, replicated(text), {.body_stored = false, .revs_limit = LIMIT});
        ASSERT_EQ(result.kind, ReplicatedWriteResult::Kind::Refused) << text;
        EXPECT_EQ(result.result.error_name(), expected.first) << text;
        EXPECT_EQ(result.result.reason, expected.second) << text;
    }
    // The document's own object is one level, so 999 nested arrays reach the permitted 1000, and
    // 1000 arrays go one too deep.
    auto deep = replicated(R"({"_id":"a","_rev":"1-x","d":)" + nested_arrays(999) + "}");
    EXPECT_EQ(write_replicated_revision(nullptr, deep, {.body_stored = false, .revs_limit = LIMIT}).kind,
              ReplicatedWriteResult::Kind::Write);
    auto too_deep = replicated(R"({"_id":"a","_rev":"1-x","d":)" + nested_arrays(1000) + "}");
    EXPECT_EQ(write_replicated_revision(nullptr, too_deep, {.body_stored = false, .revs_limit = LIMIT}).result.reason,
              "Document nesting exceeds the maximum depth of 1000");
}

TEST(ReplicatedEdit, MergesHistoryAndForks) {
    // The history ids are newest first, giving 3-C, 2-b, 1-a. _conflicts is accepted but does not
    // become part of the body.
    auto first = write_replicated_revision(
        nullptr,
        replicated(R"({"_id":"a","_rev":"3-C","_revisions":{"start":3,"ids":["C","b","a"]},"_conflicts":[],"v":1})"),
        {.body_stored = false, .revs_limit = LIMIT});
    ASSERT_EQ(first.kind, ReplicatedWriteResult::Kind::Write);
    const auto& tree = first.write->tree;
    EXPECT_EQ(tree.find_rev(3, "C"), (std::vector<std::string>{"C", "b", "a"}));
    EXPECT_EQ(first.write->body, J(R"({"v":1})"));
    // Ancestors arrive as bare ids, so the tree knows 2-b while its body is missing.
    EXPECT_EQ(tree.revs_info(2, "b")->front().status, "missing");

    // 2-z shares 1-a with the existing branch and forks there. 3-C stays the winner by its higher
    // generation, so 2-z is listed as the conflict.
    auto fork = write_replicated_revision(
        &tree, replicated(R"({"_id":"a","_rev":"2-z","_revisions":{"start":2,"ids":["z","a"]}})"),
        {.body_stored = false, .revs_limit = LIMIT});
    EXPECT_EQ(fork.write->tree.conflicts(), (std::vector<Revision>{{2, "z"}}));

    // body_stored tells the function whether the store holds this revision's body. The tree knows
    // both 3-C and 2-b, so the flag makes the difference: 3-C needs no write, while the late body
    // of 2-b is accepted and turns it from missing to available.
    EXPECT_EQ(write_replicated_revision(&tree, replicated(R"({"_id":"a","_rev":"3-C"})"),
                                        {.body_stored = true, .revs_limit = LIMIT})
                  .kind,
              ReplicatedWriteResult::Kind::AlreadyStored);
    auto body = write_replicated_revision(&tree, replicated(R"({"_id":"a","_rev":"2-b"})"),
                                          {.body_stored = false, .revs_limit = LIMIT});
    ASSERT_EQ(body.kind, ReplicatedWriteResult::Kind::Write);
    EXPECT_EQ(body.write->tree.revs_info(2, "b")->front().status, "available");

    // The entry s has a digest but no data, so its digest is listed separately, while d brings
    // bytes that become a new blob. A replicated revpos is kept as sent: 7, although the revision
    // is generation 1.
    auto attachments = write_replicated_revision(
        nullptr,
        replicated(
            R"({"_id":"a","_rev":"1-x","_attachments":{"s":{"digest":"md5-s","revpos":1},"d":{"data":"aGk=","revpos":7}}})"),
        {.body_stored = false, .revs_limit = LIMIT});
    EXPECT_EQ(attachments.write->stub_digests, (std::vector<std::string>{"md5-s"}));
    EXPECT_EQ(attachments.write->new_blobs.size(), 1u);
    EXPECT_EQ(attachments.write->attachments.at("d").revpos, 7u);
}

// A client whose history repeats a hash (1-a, 2-a) sends 2-a with the history of 1-a; refusing it aborted the
// client's whole replication.
TEST(ReplicatedEdit, HistoryStartingBelowRevGenerationIsWrittenAtItsStart) {
    const auto doc = replicated(R"({"_id":"a","_rev":"2-a","_revisions":{"start":1,"ids":["a"]},"v":1})");
    // When _revisions is present its start gives the generation, so 1 replaces the 2 in _rev; the
    // hash still has to match the first id.
    EXPECT_EQ(replicated_rev(doc), (Revision{1, "a"}));
    auto first = write_replicated_revision(nullptr, doc, {.body_stored = false, .revs_limit = LIMIT});
    ASSERT_EQ(first.kind, ReplicatedWriteResult::Kind::Write) << first.result.reason.value_or("");
    EXPECT_EQ(first.write->rev, (Revision{1, "a"}));
    EXPECT_EQ(first.write->tree.leaves().size(), 1u);
    EXPECT_EQ(first.write->tree.winner(), (Revision{1, "a"}));
    // Sending the same document again resolves to 1-a once more and finds it in the tree, so the
    // repeat adds nothing.
    EXPECT_EQ(write_replicated_revision(&first.write->tree, doc, {.body_stored = true, .revs_limit = LIMIT}).kind,
              ReplicatedWriteResult::Kind::AlreadyStored);
    // Without _revisions the generation in _rev stands.
    EXPECT_EQ(replicated_rev(replicated(R"({"_id":"a","_rev":"2-A"})")), (Revision{2, "A"}));
}

TEST(LocalWrite, Counters) {
    auto local = [](std::string_view text) {
        Document doc = Document::from_json(J(text)).value();
        return prepare_local_write(std::move(doc));
    };
    // The name is what follows the prefix, and an empty name is refused.
    EXPECT_EQ(local(R"({"_id":"_local/"})").result,
              DocResult::failure("_local/", DbErrorKind::IllegalDocId, "Illegal document id `_local/`"));
    auto first = local(R"({"_id":"_local/a","x":1})");
    EXPECT_EQ(first.kind, LocalWrite::Kind::Put);
    EXPECT_EQ(first.name, "a");
    // A local document has no tree, just a counter behind generation 0. A missing _rev counts as
    // 0, so the first write gives 0-1, and the new _rev is placed in the stored body.
    EXPECT_EQ(first.body, J(R"({"x":1,"_rev":"0-1"})"));
    EXPECT_EQ(local(R"({"_id":"_local/a","_rev":"0-41"})").result.rev, "0-42");
    // At the largest 64-bit value the counter stays where it is instead of wrapping to 0.
    EXPECT_EQ(local(R"({"_id":"_local/a","_rev":"0-18446744073709551615"})").result.rev, "0-18446744073709551615");
    // The generation has to be 0 and the rest a number: 1-3 fails the first rule, x and a lone
    // plus sign the second.
    for (const auto* bad : {"1-3", "0-x", "0-+"}) {
        EXPECT_EQ(local(std::string(R"({"_id":"_local/a","_rev":")") + bad + "\"}").result.reason, "Invalid rev format")
            << bad;
    }
    // A deletion is answered with 0-0 whatever the counter was, here with no _rev given.
    auto removed = local(R"({"_id":"_local/a","_deleted":true})");
    EXPECT_EQ(removed.kind, LocalWrite::Kind::Delete);
    EXPECT_EQ(removed.result.rev, "0-0");

    // The id is built from the name passed in, so the _id x in the stored JSON is ignored. _rev
    // moves out of the body into the revision.
    auto stored = LocalDoc::from_json("a", J(R"({"_id":"x","_rev":"0-5","v":1})"));
    EXPECT_EQ(stored.id, "_local/a");
    EXPECT_EQ(stored.rev, (Revision{0, "5"}));
    EXPECT_EQ(stored.body, J(R"({"v":1})"));
    // A _rev that is not a string does not fail the read; the revision falls back to 0-1.
    EXPECT_EQ(LocalDoc::from_json("a", J(R"({"_rev":7})")).rev, (Revision{0, "1"}));
    // An empty name and a missing prefix are different answers: _local/ gives an empty string,
    // _local without the slash gives no value.
    EXPECT_EQ(strip_local_prefix("_local/"), "");
    EXPECT_FALSE(strip_local_prefix("_local"));
}

TEST(RevisionsOfDoc, StopsBeforeGenerationZero) {
    // Generations count down from start: a is 2, the number 5 is skipped without using up a
    // generation, and b is 1. The next would be 0, so the list ends before c.
    EXPECT_EQ(revisions_of_doc(replicated(R"({"_rev":"2-a","_revisions":{"start":2,"ids":["a",5,"b","c"]}})")),
              (std::vector<std::string>{"2-a", "1-b"}));
    // Without _revisions the document's own revision is the whole list, and without _rev as well
    // the list is empty.
    EXPECT_EQ(revisions_of_doc(replicated(R"({"_rev":"2-a"})")), (std::vector<std::string>{"2-a"}));
    EXPECT_TRUE(revisions_of_doc(replicated("{}")).empty());
}
