// _revs_diff, _bulk_get and _purge: the bodies they read, their rows for entries without an id, the trimming
// of fetched documents, and who may purge.
#include "bulk_support.hpp"
#include "routes/rows.hpp"

#include <dorvikdb/changes/selector_index.hpp>

#include <gtest/gtest.h>

#include <shared_mutex>

namespace dorvikdb::server {
namespace {

using testing::body_of;
using testing::error_of;
using testing::GuardedApp;

// "doc" at two generations, the second with an attachment.
struct Replication : ::testing::Test {
    // Each test starts from one document with two generations. The server makes the revisions, so
    // they are read from the replies and spliced into later bodies. Line of descent: rev1 is the
    // parent, rev2 the only leaf, and the purge and diff tests lean on that.
    void SetUp() override {
        const auto first = body_of(t.send("POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"doc","n":1}]})"));
        rev1 = std::string(first.at(0).at("rev").as_string());
        // This write must name rev1 as its _rev to become its child. The attachment data "aGk=" is
        // base64 for the two bytes "hi", which is where the length of 2 in the stub further down
        // comes from.
        const auto second =
            body_of(t.send("POST", "/alldata/_bulk_docs",
                           R"({"docs":[{"_id":"doc","_rev":")" + rev1 +
                               R"(","n":2,"_attachments":{"a.txt":{"content_type":"text/plain","data":"aGk="}}}]})"));
        rev2 = std::string(second.at(0).at("rev").as_string());
    }
    GuardedApp t;
    std::string rev1, rev2;
};

// Covers what the diff leaves out as well as what it lists: a document with nothing missing gets
// no row at all.
TEST_F(Replication, RevsDiffListsWhatIsMissing) {
    EXPECT_EQ(t.send("POST", "/alldata/_revs_diff", "{}").body, "{}");
    // rev1 has been superseded by rev2 but still counts as known, so asking for both leaves an
    // empty object.
    EXPECT_EQ(t.send("POST", "/alldata/_revs_diff", R"({"doc":[")" + rev1 + R"(",")" + rev2 + R"("]})").body, "{}");

    // A hash of 32 hex digits sent in capitals comes back in lower case, so "3-AAA..." is reported
    // as "3-aaa...".
    const std::string upper(32, 'A');
    // Only the third generation of "doc" is missing, and the stored rev2 is offered as its
    // possible ancestor. "new" is not stored, so it has no ancestors to offer, and its revisions
    // come back sorted: 2-b, 1-a turns into 1-a, 2-b.
    const Reply reply = t.send("POST", "/alldata/_revs_diff",
                               R"({"doc":["3-)" + upper + R"(",")" + rev2 + R"("],"new":["2-b","1-a"]})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body,
              R"({"doc":{"missing":["3-)" + std::string(32, 'a') + R"("],"possible_ancestors":[")" + rev2 +
                  R"("]},"new":{"missing":["1-a","2-b"]}})");

    struct Case {
        const char* body;
        const char* error;
    };
    // A list that is not an array and a list holding a non-string share one message. A string
    // without a dash passes that check and fails later, as a malformed revision.
    const std::vector<Case> refusals = {
        {R"({"doc":"1-a"})", "bad_request: Invalid list of revisions"},
        {R"({"doc":["1-a",2]})", "bad_request: Invalid list of revisions"},
        {R"(["doc"])", "bad_request: Request body must be a JSON object"},
        {R"({"doc":["nodash"]})", "bad_request: Invalid rev format"},
    };
    for (const auto& c : refusals) {
        const Reply refused = t.send("POST", "/alldata/_revs_diff", c.body);
        EXPECT_EQ(refused.status, 400) << c.body;
        EXPECT_EQ(error_of(refused), c.error) << c.body;
    }
    // The database is looked up even when the body asks about nothing.
    EXPECT_EQ(t.send("POST", "/other/_revs_diff", "{}").status, 404);
}

// Rows are checked by position, because a reader pairs each result with its request by order; a
// bad entry therefore gets an error row instead of being dropped.
TEST_F(Replication, BulkGetAnswersEveryEntryInOrder) {
    // Seven entries, by index: 0 has no id, 1 is plain, 2 has a numeric id, 3 is not an object, 4
    // names rev1, 5 is an unknown document, 6 has a numeric rev.
    const std::string body = R"({"docs":[{"rev":"1-x"},{"id":"doc"},{"id":7},"doc",{"id":"doc","rev":")" + rev1 +
        R"("},{"id":"nothing"},{"id":"doc","rev":5}]})";
    const Reply reply = t.send("POST", "/alldata/_bulk_get?latest=true", body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The reply is written piece by piece: it must still be the sorted writer's bytes for the same value.
    EXPECT_EQ(reply.body, common::json::to_string(body_of(reply)));
    const auto results = body_of(reply).at("results").as_array();
    ASSERT_EQ(results.size(), 7u);
    const std::string missed =
        R"({"docs":[{"error":{"error":"bad_request","id":null,"reason":"document id missed","rev":null}}],"id":null})";
    // The row is the same whatever was wrong with the entry. Even the "1-x" sent in entry 0 is not
    // echoed: its rev is null.
    for (std::size_t i : {0u, 2u, 3u}) EXPECT_EQ(common::json::to_string(results[i]), missed) << i;

    // With no rev in the entry the winning revision is returned, here rev2.
    const auto& winner = results[1].at("docs").at(0).at("ok").as_object();
    EXPECT_EQ(winner.at("_rev").as_string(), rev2);
    EXPECT_FALSE(winner.contains("_revisions"));
    // Without attachments=true only a stub is sent. Its revpos is 2 because the attachment arrived
    // with the second generation.
    EXPECT_EQ(
        common::json::to_string(winner.at("_attachments").at("a.txt")),
        R"({"content_type":"text/plain","digest":"md5-SfaKXIST7CwL9ImCHCH8Ow==","length":2,"revpos":2,"stub":true})");
    // A revision named in the entry is the one returned: rev1 stays rev1 here even with
    // latest=true and a newer child stored.
    EXPECT_EQ(results[4].at("docs").at(0).at("ok").at("_rev").as_string(), rev1);
    EXPECT_EQ(results[5].at("docs").at(0).at("error").at("error"), "not_found");
    // A rev that is not a string is treated as absent, so this entry gets the winner and not an
    // error.
    EXPECT_EQ(results[6].at("docs").at(0).at("ok").at("_rev").as_string(), rev2);

    const auto full =
        body_of(t.send("POST", "/alldata/_bulk_get?revs=true&attachments=true", R"({"docs":[{"id":"doc"}]})"));
    const auto& doc = full.at("results").at(0).at("docs").at(0).at("ok").as_object();
    // The request is sent again because body_of keeps just the parsed value. Comparing raw text
    // with the serialized tree checks key order and escaping with revisions and attachment data
    // included.
    EXPECT_EQ(t.send("POST", "/alldata/_bulk_get?revs=true&attachments=true", R"({"docs":[{"id":"doc"}]})").body,
              common::json::to_string(full));
    EXPECT_EQ(doc.at("_revisions").at("start"), 2);
    EXPECT_EQ(doc.at("_attachments").at("a.txt").at("data"), "aGk=");

    EXPECT_EQ(t.send("POST", "/alldata/_bulk_get", R"({"docs":[]})").body, R"({"results":[]})");
    // A missing list, a body that is itself an array and a "docs" of the wrong type all get the
    // same message.
    for (const char* refused : {R"({"doc":[]})", "[]", R"({"docs":{}})"}) {
        EXPECT_EQ(error_of(t.send("POST", "/alldata/_bulk_get", refused)), "bad_request: Missing JSON list of 'docs'.")
            << refused;
    }
    // The query is checked even when there are no documents to fetch: "yes" is not accepted as a
    // boolean.
    EXPECT_EQ(t.send("POST", "/alldata/_bulk_get?revs=yes", R"({"docs":[]})").status, 400);
}

TEST_F(Replication, PurgeNeedsAnAdministrator) {
    const std::string body = R"({"doc":[")" + rev2 + R"("],"other":[]})";
    // The last argument, false, sends the request without server administrator rights. The same
    // body and the same caller succeed further down, so the security object alone makes the
    // difference.
    const Reply refused = t.send("POST", "/alldata/_purge", body, false);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(error_of(refused), "unauthorized: You are not a db or server admin.");
    // The refusal must come before anything is removed.
    EXPECT_EQ(t.doc_count(), 1u);

    // A database administrator named by the security object may purge.
    ASSERT_EQ(t.send("PUT", "/alldata/_security", R"({"admins":{"names":["waiter"]}})").status, 200);
    const Reply purged = t.send("POST", "/alldata/_purge", body, false);
    ASSERT_EQ(purged.status, 201) << purged.body;
    const auto reply = body_of(purged);
    // A document with no revisions to purge keeps its key with an empty list.
    EXPECT_EQ(common::json::to_string(reply.at("purged")), R"({"doc":[")" + rev2 + R"("],"other":[]})");
    EXPECT_TRUE(reply.at("purge_seq").is_number());
    // Purging the only leaf takes the document out of the count; rev1 does not come back as a
    // winner.
    EXPECT_EQ(t.doc_count(), 0u);
}

// rev1 has a child, so it is not a leaf and is not purged. The request still succeeds with 201 and
// shows an empty list for the document, which is how a caller learns that nothing went.
TEST_F(Replication, PurgeLeavesInnerRevisions) {
    const Reply reply = t.send("POST", "/alldata/_purge", R"({"doc":[")" + rev1 + R"("]})");
    ASSERT_EQ(reply.status, 201) << reply.body;
    EXPECT_EQ(common::json::to_string(body_of(reply).at("purged")), R"({"doc":[]})");
    EXPECT_EQ(t.doc_count(), 1u);
}

// A purged revision must not stay behind in the changes feed's selector index.
TEST(ReplicationPurge, EmptiesTheSelectorIndex) {
    ServerConfig config = testing::alldata_config();
    config.index_fields = {"eventType"};
    testing::TestApp t(config);
    const auto written = body_of(t.send("POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"a","eventType":"x"}]})"));
    const std::string rev(written.at(0).at("rev").as_string());
    ASSERT_EQ(t.send("POST", "/alldata/_changes?filter=_selector", R"({"selector":{"eventType":"x"}})").status, 200);
    // The lock is taken inside the lambda and let go when it returns, so it is not held while the
    // purge request runs between the two counts.
    const auto entries = [&] {
        const auto& index = *t.app->state().selector_index();
        std::shared_lock lock(index.state_lock);
        return index.state.entries.size();
    };
    // Without this check the zero after the purge would prove nothing, since an index that was
    // never filled is empty too.
    ASSERT_EQ(entries(), 1u);
    ASSERT_EQ(t.send("POST", "/alldata/_purge", R"({"a":[")" + rev + R"("]})").status, 201);
    EXPECT_EQ(entries(), 0u);
    const Reply feed = t.send("POST", "/alldata/_changes?filter=_selector", R"({"selector":{"eventType":"x"}})");
    EXPECT_EQ(body_of(feed).at("results").as_array().size(), 0u) << feed.body;
}

// A request of more documents than a page is fetched and sent a page at a time, in the bytes of one read.
TEST(LongBulkGet, GoesOutPageByPageInTheSameBytes) {
    ServerConfig paged_config = testing::alldata_config();
    paged_config.reply_page_rows = 2;
    // One server keeps the default page size and the other pages by two, so the first supplies the
    // bytes expected of the second.
    const testing::TestApp whole;
    const testing::TestApp paged(paged_config);
    std::string docs;
    for (int i = 0; i < 7; ++i)
        docs += (i ? "," : "") + std::string(R"({"_id":"b)") + std::to_string(i) + R"(","n":1})";
    // Comparing bytes only works if both servers give the same documents the same revisions, so
    // both are sent identical text.
    for (const auto* app : {&whole, &paged}) {
        ASSERT_EQ(app->send("POST", "/alldata/_bulk_docs", "{\"docs\":[" + docs + "]}").status, 201);
    }
    // The entry without an id, the unknown document and the unknown revision are mixed in so that
    // error rows fall inside the pages too.
    const std::string body =
        R"({"docs":[{"id":"b0"},{"id":"b1"},{},{"id":"nope"},{"id":"b3","rev":"1-x"},{"id":"b4"},{"id":"b6"}]})";
    boost::asio::io_context io;
    // A streamed reply is still to be read after the call returns, so the io_context is made here
    // and then passed on to read_whole.
    const Reply reply = paged.call_on(io, "POST", "/alldata/_bulk_get?revs=true", body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.stream) << "seven items in pages of two";
    EXPECT_EQ(testing::read_whole(io, reply), whole.send("POST", "/alldata/_bulk_get?revs=true", body).body);
    // Two items exactly fill one page and need no stream; paging starts above the limit.
    EXPECT_FALSE(paged.send("POST", "/alldata/_bulk_get", R"({"docs":[{"id":"b0"},{"id":"b1"}]})").stream);
}

// A body of the usual form is read straight from its text to the requests the tree reading gives; anything
// else is left to the tree reading, which words the refusal.
TEST(BulkGetBody, ReadFromTheTextAsTheTreeReadsIt) {
    // Ten entries, with traps around them: a "docs" nested under another key, an id inside an
    // inner array and one inside an inner object. None of these may be taken for an entry's own
    // fields.
    const std::string usual =
        R"({"other":{"docs":1},"docs":[{"id":"a"},{"id":"b","rev":"1-x"},{"rev":"2-y","id":"c"},{},{"id":7},)"
        R"({"id":"d","rev":5},[1,{"id":"z"}],"s",null,{"id":"e\u00e7","atts_since":["1-a"],"x":{"id":"no"}}],)"
        R"("latest":true})";
    const auto read = read_bulk_get_body(usual);
    ASSERT_TRUE(read);
    const auto tree = collect_bulk_get_items(boost::json::parse(usual).at("docs").as_array());
    ASSERT_EQ(read->size(), tree.size());
    EXPECT_EQ(read->size(), 10u);
    for (std::size_t i = 0; i < tree.size(); ++i) {
        SCOPED_TRACE(i);
        const auto a = read->at(i);
        const auto b = tree.at(i);
        // An entry without a usable id is an empty item in both readings. The assertion stops the
        // test before b is dereferenced while empty.
        ASSERT_EQ(a.has_value(), b.has_value());
        if (!a) continue;
        EXPECT_EQ(a->id, b->id);
        EXPECT_EQ(a->rev, b->rev);
    }
    // Here "rev" stands before "id" in the text, so the result must not depend on key order.
    EXPECT_EQ(read->at(2)->rev, "2-y");
    EXPECT_EQ(read->at(9)->id, "e\xc3\xa7");
    // The direct reading gives up on a repeated "docs" or "id", cut-off text, text after the end
    // and a lone surrogate, as well as on a "docs" that is missing or not a list.
    for (std::string_view odd : {R"([])", R"({"docs":{}})", R"({"docs":null})", R"({"docs":[],"docs":[]})",
                                 R"({"docs":[{"id":"a","id":"b"}]})", R"({"x":1})", R"({"docs":[)", R"({"docs":[]} x)",
                                 R"({"docs":[{"id":"\ud800"}]})", R"("docs")"}) {
        EXPECT_FALSE(read_bulk_get_body(odd)) << odd;
    }
}

}  // namespace
}  // namespace dorvikdb::server
