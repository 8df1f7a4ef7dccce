// PUT /{db}/{docid}/{*attname}: the creating road without a revision, the ordinary road with one, the
// revision from the query or If-Match, and the refusals that leave the document as it was.
#include "bulk_support.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using testing::body_of;
using testing::error_of;
using testing::GuardedApp;

// Reads through the adapter and not the route, so the tests see what was stored; the attachments
// option brings the data along. If the read fails, the failure is recorded and an empty document
// returned, so the calling test goes on.
Document read(const GuardedApp& t, std::string_view id) {
    GetOptions options;
    options.attachments = true;
    auto doc = dorvikdb::testing::run(t.adapter->get(id, options));
    EXPECT_TRUE(doc) << id;
    return doc ? std::move(*doc) : Document{};
}

TEST(AttachmentWrites, CreatingRoad) {
    GuardedApp t;
    const Reply created = t.call("PUT", "/alldata/doc/img/a.png", "PNG", true,
                                 {{"Content-Type", "image/png"}, {"Host", "127.0.0.1:5984"}});
    ASSERT_EQ(created.status, 201) << created.body;
    const auto reply = body_of(created);
    EXPECT_EQ(created.body, R"({"id":"doc","ok":true,"rev":")" + std::string(reply.at("rev").as_string()) + "\"}");
    EXPECT_TRUE(reply.at("rev").as_string().starts_with("1-"));
    // Scheme and host come back around the request's Host value. The slash inside the attachment
    // name is encoded as %2F, though the request sent it plain.
    EXPECT_EQ(created.headers.get("Location"), "http://127.0.0.1:5984/alldata/doc/img%2Fa.png");
    const Document doc = read(t, "doc");
    // The document exists just to hold the attachment, so its body is an empty object.
    EXPECT_TRUE(doc.body.as_object().empty());
    ASSERT_EQ(doc.attachments.size(), 1u);
    const Attachment& attachment = doc.attachments.at("img/a.png");
    EXPECT_EQ(attachment.content_type, "image/png");
    EXPECT_EQ(attachment.data, "PNG");
    EXPECT_EQ(attachment.length, 3u);

    // A document that exists needs a revision.
    const Reply again = t.call("PUT", "/alldata/doc/b.txt", "x");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(error_of(again), "conflict: Document update conflict.");
    // The refused write must not have added b.txt beside the first attachment.
    EXPECT_EQ(read(t, "doc").attachments.size(), 1u);

    // An empty body without a content type.
    const Reply empty = t.call("PUT", "/alldata/blank/e", "");
    ASSERT_EQ(empty.status, 201);
    // Kept in a local because e refers into it.
    const Document blank = read(t, "blank");
    const Attachment& e = blank.attachments.at("e");
    // Without a Content-Type header the general binary type is stored, and an empty body still
    // makes a full attachment with digest and length.
    EXPECT_EQ(e.content_type, "application/octet-stream");
    EXPECT_EQ(e.digest, "md5-1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(e.length, 0u);
}

TEST(AttachmentWrites, DeletedWinnerTakesTheCreatingRoad) {
    GuardedApp t;
    const auto first = body_of(t.send("POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"gone"}]})"));
    const std::string rev(first.at(0).at("rev").as_string());
    ASSERT_EQ(
        t.send("POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"gone","_rev":")" + rev + R"(","_deleted":true}]})")
            .status,
        201);
    // No revision is named, yet this is not a conflict: a document whose winner is deleted counts
    // as absent on this road.
    EXPECT_EQ(t.call("PUT", "/alldata/gone/a", "x").status, 201);
}

TEST(AttachmentWrites, OrdinaryRoad) {
    GuardedApp t;
    const auto first = body_of(t.send("POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"doc","n":1}]})"));
    const std::string rev1(first.at(0).at("rev").as_string());

    // The revision in the query selects the ordinary road. The content type is kept whole, its
    // charset parameter included.
    const Reply added =
        t.call("PUT", "/alldata/doc/note?rev=" + rev1, "hello", true, {{"Content-Type", "text/plain; charset=utf-8"}});
    ASSERT_EQ(added.status, 201) << added.body;
    const std::string rev2(body_of(added).at("rev").as_string());
    EXPECT_TRUE(rev2.starts_with("2-"));
    const Document doc = read(t, "doc");
    // Adding an attachment carries the other fields of the document over into the new revision.
    EXPECT_EQ(doc.body.at("n"), 1);
    EXPECT_EQ(doc.attachments.at("note").content_type, "text/plain; charset=utf-8");

    // The same revision as an entity tag, plain, quoted or weak.
    const Reply tagged = t.call("PUT", "/alldata/doc/two", "2", true, {{"If-Match", "W/\"" + rev2 + "\""}});
    ASSERT_EQ(tagged.status, 201) << tagged.body;
    const std::string rev3(body_of(tagged).at("rev").as_string());

    struct Case {
        std::string target;
        std::string if_match;
        uint16_t status;
        std::string error;
    };
    // Well formed and of a plausible generation, but never written. It separates missing_rev from
    // the plain conflict that the superseded rev1 gives.
    const std::string never = "2-" + std::string(32, 'e');
    // An empty if_match sends no header, whereas a single space sends one that counts as a
    // malformed revision. rev3 is current, so the case that pairs it with rev2 fails on the
    // disagreement alone.
    const std::vector<Case> refusals = {
        {"/alldata/doc/x?rev=" + rev1, "", 409, "conflict: Document update conflict."},
        {"/alldata/doc/x?rev=" + never, "", 409, "not_found: missing_rev"},
        {"/alldata/nobody/x?rev=" + never, "", 409, "not_found: missing_rev"},
        {"/alldata/doc/x?rev=" + rev3, "\"" + rev2 + "\"", 400,
         "bad_request: Document rev and etag have different values"},
        {"/alldata/doc/x?rev=", "", 400, "bad_request: Invalid rev format"},
        {"/alldata/doc/x", " ", 400, "bad_request: Invalid rev format"},
        {"/alldata/doc/x?rev=a&rev=b", "", 400,
         "bad_request: Failed to deserialize query string: duplicate field `rev`"},
        {"/other/doc/x?rev=" + rev3, "", 404, "not_found: Database does not exist."},
    };
    for (const auto& c : refusals) {
        const Reply reply = c.if_match.empty() ? t.call("PUT", c.target, "x")
                                               : t.call("PUT", c.target, "x", true, {{"If-Match", c.if_match}});
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(error_of(reply), c.error) << c.target;
    }
    // None of the refusals may have left a trace: rev3 is still the winner, with the attachments
    // note and two.
    EXPECT_EQ(read(t, "doc").rev->to_string(), rev3);
    EXPECT_EQ(read(t, "doc").attachments.size(), 2u);
}

TEST(AttachmentWrites, DesignDocumentsNeedAnAdministrator) {
    GuardedApp t;
    // The last argument makes the caller a non-administrator. The creating road answers this with
    // 400, the ordinary road below with 401, each with its own text.
    const Reply created = t.call("PUT", "/alldata/_design%2Fapp/x", "x", false);
    EXPECT_EQ(created.status, 400);
    EXPECT_EQ(error_of(created), "bad_request: You are not a db or server admin.");

    const auto first = body_of(t.send("POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"_design/app"}]})"));
    const std::string rev(first.at(0).at("rev").as_string());
    // The revision is current, so the refusal can come from the missing rights alone.
    const Reply updated = t.call("PUT", "/alldata/_design%2Fapp/x?rev=" + rev, "x", false);
    EXPECT_EQ(updated.status, 401);
    EXPECT_EQ(error_of(updated), "unauthorized: You are not authorized");
    EXPECT_TRUE(read(t, "_design/app").attachments.empty());
}

TEST(AttachmentWrites, ValidatorRefusalsKeepTheirStatus) {
    GuardedApp t;
    // The verdict is filed under the document id. On the creating road a forbidden verdict arrives
    // as 400 bad_request, with the validator's own text, non-ASCII letters included, passed on
    // unchanged.
    t.validator->verdicts.emplace("locked", DbError::forbidden("Kapalı gün."));
    const Reply created = t.call("PUT", "/alldata/locked/x", "x", false);
    EXPECT_EQ(created.status, 400);
    EXPECT_EQ(error_of(created), "bad_request: Kapalı gün.");
    // The refusal comes before anything is stored, so not even an empty document is left.
    EXPECT_EQ(t.doc_count(), 0u);
}

// Names beginning with "_" were stored, though such a path under a document names the server's own resources.
TEST(AttachmentWrites, NamesStartingWithUnderscoreAreRefused) {
    GuardedApp t;
    const auto first = body_of(t.send("POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"doc"}]})"));
    const std::string rev(first.at(0).at("rev").as_string());
    const std::string refusal = "bad_request: Attachment name '_x' starts with prohibited character '_'";
    // The three requests cover the creating road, the ordinary road and removal. rev is current,
    // so a conflict cannot hide the refusal of the name.
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"PUT", "/alldata/fresh/_x"},
        {"PUT", "/alldata/doc/_x?rev=" + rev},
        {"DELETE", "/alldata/doc/_x?rev=" + rev},
    };
    for (const auto& [method, target] : requests) {
        const Reply reply = t.call(method, target, "bytes");
        EXPECT_EQ(reply.status, 400) << method << " " << target;
        EXPECT_EQ(error_of(reply), refusal) << method << " " << target;
    }
    // The same rule holds for attachments given inside a document, by PUT and by POST, with the
    // same text.
    const Reply put = t.send("PUT", "/alldata/doc?rev=" + rev, R"({"_attachments":{"_x":{"data":"aGk="}}})");
    EXPECT_EQ(put.status, 400);
    EXPECT_EQ(error_of(put), refusal);
    const Reply post = t.send("POST", "/alldata", R"({"_id":"posted","_attachments":{"_x":{"data":"aGk="}}})");
    EXPECT_EQ(post.status, 400);
    EXPECT_EQ(error_of(post), refusal);
    // Neither fresh nor posted was created, and doc keeps its first revision.
    EXPECT_EQ(t.doc_count(), 1u);
    EXPECT_EQ(read(t, "doc").rev->to_string(), rev);
}

}  // namespace
}  // namespace dorvikdb::server
