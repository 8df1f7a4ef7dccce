// The one document read: GET of documents and design documents, every read option, entity tags, open_revs.
#include "document_fixture.hpp"

#include "routes/document_read.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using namespace testing;
namespace json = boost::json;

// Drives GET requests through a TestApp and compares the status, headers and exact body text of
// each reply. A test first writes its data with put_doc, write_conflicted or put_attachment, then
// splices the returned or known revision into later targets and expected JSON. Expected bodies
// list members in name order, so a change in how replies are serialised breaks these comparisons
// even when the content is the same. The last test calls strip_unrequested_members directly on
// JSON values, without an application.
TEST(DocumentRead, DocumentWithItsEtag) {
    TestApp t;
    const std::string r = put_doc(t, "doc1", R"({"b":1,"A":2})");
    const Reply reply = t.call("GET", "/alldata/doc1");
    ASSERT_EQ(reply.status, 200);
    // The body was sent with "b" before "A" but comes back sorted by byte value: "A", then the
    // underscore names, then "b".
    EXPECT_EQ(reply.body, R"({"A":2,"_id":"doc1","_rev":")" + r + R"(","b":1})");
    EXPECT_EQ(reply.headers.get("ETag"), "\"" + r + "\"");
    EXPECT_EQ(reply.headers.get("Content-Type"), "application/json");
}

TEST(DocumentRead, NotFoundSaysMissingOrDeleted) {
    TestApp t;
    const std::string r1 = put_doc(t, "gone", "{}");
    const Reply removed = t.call("DELETE", "/alldata/gone?rev=" + r1);
    ASSERT_EQ(removed.status, 200);
    // The deletion has a revision of its own, and the tombstone further down can be read only by
    // naming it.
    const std::string r2(body_of(removed).at("rev").as_string());

    EXPECT_EQ(error_of(t.call("GET", "/alldata/never")), "not_found: missing");
    EXPECT_EQ(error_of(t.call("GET", "/alldata/gone")), "not_found: deleted");
    // A revision outside the document's history gives "missing", even though the same document
    // without a revision gives "deleted".
    EXPECT_EQ(error_of(t.call("GET", "/alldata/gone?rev=" + rev(9, 'f'))), "not_found: missing");
    EXPECT_EQ(error_of(t.call("GET", "/alldata/never?rev=" + rev(1, 'f'))), "not_found: missing");
    const Reply tombstone = t.call("GET", "/alldata/gone?rev=" + r2);
    ASSERT_EQ(tombstone.status, 200);
    EXPECT_EQ(tombstone.body, R"({"_deleted":true,"_id":"gone","_rev":")" + r2 + R"("})");
}

TEST(DocumentRead, RefusalsInTheirOrder) {
    TestApp t;
    put_doc(t, "doc1", "{}");
    // Pairs of target and expected error. `open_revs` takes the bare word all; other text must be
    // JSON. So ALL fails as JSON, while the quoted %22all%22 parses and is then refused because it
    // is a string and not an array.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/alldata/doc1?rev=abc", "bad_request: Invalid rev format"},
        {"/alldata/doc1?rev=x-abc", "bad_request: Invalid rev format"},
        {"/alldata/doc1?rev=", "bad_request: Invalid rev format"},
        // The database check comes before the revision, the query string before both.
        {"/other/doc1?rev=abc", "not_found: Database does not exist."},
        {"/other/doc1?revs=1",
         "bad_request: Failed to deserialize query string: revs: provided string was not "
         "`true` or `false`"},
        {"/alldata/doc1?revs=true&revs=true",
         "bad_request: Failed to deserialize query string: duplicate field `revs`"},
        {"/alldata/doc1?open_revs=ALL", "bad_request: invalid UTF-8 JSON"},
        {"/alldata/doc1?open_revs=", "bad_request: invalid UTF-8 JSON"},
        {"/alldata/doc1?open_revs=[]x", "bad_request: invalid UTF-8 JSON"},
        {"/alldata/doc1?open_revs=%22all%22", "bad_request: open_revs must be \"all\" or a JSON array of revisions"},
        {"/alldata/doc1?open_revs={}", "bad_request: open_revs must be \"all\" or a JSON array of revisions"},
        {"/alldata/doc1?open_revs=[\"1-a\",2]", "bad_request: open_revs must be \"all\" or a JSON array of revisions"},
        {"/alldata/never?open_revs=all", "not_found: missing"},
    };
    for (const auto& [target, expected] : cases) {
        const Reply reply = t.call("GET", target);
        EXPECT_EQ(error_of(reply), expected) << target;
        // The status follows from the error name, which works because the table holds no errors
        // besides not_found (404) and bad_request (400).
        EXPECT_EQ(reply.status, expected.starts_with("not_found") ? 404 : 400) << target;
    }
    // Unknown parameters are ignored; no member of theirs is ever written.
    const Reply plain = t.call("GET", "/alldata/doc1?meta=true&local_seq=true&deleted_conflicts=true");
    ASSERT_EQ(plain.status, 200);
    // The document was stored as {}, so the two members are `_id` and `_rev`.
    EXPECT_EQ(body_of(plain).as_object().size(), 2u);
}

TEST(DocumentRead, IfNoneMatchNamesTheRevision) {
    TestApp t;
    const std::string r = put_doc(t, "doc1", "{}");
    put_doc(t, "_design%2Fapp", "{}");
    const std::string design = std::string(body_of(t.call("GET", "/alldata/_design/app")).at("_rev").as_string());
    // The tag may be quoted, weak, bare or surrounded by blanks; each form has to compare equal to
    // the current revision.
    for (const std::string& tag : {"\"" + r + "\"", "W/\"" + r + "\"", r, " \"" + r + "\"\t"}) {
        const Reply reply = t.call("GET", "/alldata/doc1", "", {{"If-None-Match", tag}});
        EXPECT_EQ(reply.status, 304) << tag;
        EXPECT_EQ(reply.body, "") << tag;
        EXPECT_FALSE(reply.headers.contains("Content-Type")) << tag;
        // A 304 has no body and no content type, but still carries the entity tag.
        EXPECT_EQ(reply.headers.get("ETag"), "\"" + r + "\"") << tag;
    }
    // A list of tags, or "*", is one text and never matches; so is a tag of another revision.
    for (const std::string& tag : {"\"" + r + "\", \"1-x\"", std::string("*"), rev(1, 'f'), "\"" + r + "\xC3\xA9\""}) {
        // A tag that does not match gives the full document, not an error. This includes the
        // current revision with two non-ASCII bytes added inside the quotes.
        EXPECT_EQ(t.call("GET", "/alldata/doc1", "", {{"If-None-Match", tag}}).status, 200) << tag;
    }
    // Design documents are read the same way.
    EXPECT_EQ(t.call("GET", "/alldata/_design/app", "", {{"If-None-Match", "\"" + design + "\""}}).status, 304);
    // An encoded slash and a plain one reach the same design document.
    EXPECT_EQ(t.call("GET", "/alldata/_design%2Fapp").body, t.call("GET", "/alldata/_design/app").body);
}

TEST(DocumentRead, FlagsAddTheirMembers) {
    TestApp t;
    write_conflicted(t);
    const json::value winner = body_of(t.call("GET", "/alldata/c?conflicts=true&revs=true&revs_info=true"));
    // The leaves are 2-b, 2-c and the deleted 2-d. 2-c beats 2-b at the same generation, and 2-d
    // does not win because it is a deletion.
    EXPECT_EQ(winner.at("_rev").as_string(), rev(2, 'c'));
    // The deleted leaf 2-d is not listed as a conflict.
    EXPECT_EQ(winner.at("_conflicts"), json::parse(R"([")" + rev(2, 'b') + R"("])"));
    EXPECT_EQ(winner.at("_revisions"),
              json::parse(R"({"start":2,"ids":[")" + hash('c') + R"(",")" + hash('a') + R"("]})"));
    // One entry for 2-c and one for its parent 1-a.
    EXPECT_EQ(winner.at("_revs_info").as_array().size(), 2u);
    // An older revision with `latest` reads the first leaf below it.
    EXPECT_EQ(body_of(t.call("GET", "/alldata/c?latest=true&rev=" + rev(1, 'a'))).at("_rev").as_string(), rev(2, 'c'));

    const std::string plain = put_doc(t, "p", "{}");
    // Without a conflict the member is left out; it is not an empty array.
    EXPECT_FALSE(body_of(t.call("GET", "/alldata/p?conflicts=true")).as_object().contains("_conflicts"));
    EXPECT_FALSE(plain.empty());
}

TEST(DocumentRead, OpenRevsOfAllListsEveryLeafWinnerFirst) {
    TestApp t;
    write_conflicted(t);
    // `rev=abc` would be refused on a plain read, but with `open_revs` it is not looked at.
    // `conflicts` and `revs_info` have no effect here either, as the loop below checks.
    const Reply reply = t.call("GET", "/alldata/c?open_revs=all&conflicts=true&revs_info=true&rev=abc");
    ASSERT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.headers.contains("ETag"));
    const json::array elements = body_of(reply).as_array();
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0].at("ok").at("_rev").as_string(), rev(2, 'c'));
    // Revisions are gathered in a set because the test fixes the place of the winner but not the
    // order of the other leaves.
    std::set<std::string> revs;
    for (const auto& element : elements) {
        const auto& doc = element.at("ok").as_object();
        EXPECT_EQ(element.as_object().size(), 1u);
        for (const char* absent : {"_revisions", "_conflicts", "_revs_info"}) EXPECT_FALSE(doc.contains(absent));
        // Of the three leaves, 2-d alone must carry `_deleted`.
        EXPECT_EQ(doc.contains("_deleted"), doc.at("_rev").as_string() == rev(2, 'd'));
        revs.emplace(doc.at("_rev").as_string());
    }
    EXPECT_EQ(revs, (std::set<std::string>{rev(2, 'b'), rev(2, 'c'), rev(2, 'd')}));
    // `revs` is the flag that does still count with `open_revs`.
    const json::value with_revs = body_of(t.call("GET", "/alldata/c?open_revs=all&revs=true"));
    EXPECT_TRUE(with_revs.at(0).at("ok").as_object().contains("_revisions"));
}

TEST(DocumentRead, OpenRevsListAnswersEachRevisionInOrder) {
    TestApp t;
    write_conflicted(t);
    const std::string missing = rev(3, 'e');
    // An empty list is valid and selects nothing.
    EXPECT_EQ(t.call("GET", "/alldata/c?open_revs=[]").body, "[]");
    const json::value listed = body_of(
        t.call("GET", "/alldata/c?open_revs=[\"" + missing + "\",\"" + rev(2, 'b') + "\",\"" + missing + "\"]"));
    ASSERT_EQ(listed.as_array().size(), 3u);
    EXPECT_EQ(listed.at(0), json::parse(R"({"missing":")" + missing + R"("})"));
    // The stored member `leaf` shows that the body really is that of 2-b. The unknown revision
    // asked for twice is answered twice, so positions in the reply match positions in the request.
    EXPECT_EQ(listed.at(1).at("ok").at("leaf"), "b");
    EXPECT_EQ(listed.at(2), listed.at(0));
}

TEST(DocumentRead, AttachmentsAreStubsUnlessAskedFor) {
    TestApp t;
    const std::string r = put_doc(t, "a", "{}");
    const std::string r2 = put_attachment(t, "a", "x.txt", r, "hello", "text/plain");
    // Reads the document again with the given query and returns the entry of x.txt; at() throws if
    // the entry is absent, which fails the test.
    const auto entry = [&](std::string_view query) {
        return body_of(t.call("GET", "/alldata/a" + std::string(query))).at("_attachments").at("x.txt");
    };
    EXPECT_EQ(entry("").at("stub"), true);
    EXPECT_FALSE(entry("").as_object().contains("data"));
    // The data is the base64 text of "hello".
    EXPECT_EQ(entry("?attachments=true").at("data"), "aGVsbG8=");
    // Reading through `open_revs` follows the same rule: a stub by default, data on request.
    const json::value open = body_of(t.call("GET", "/alldata/a?open_revs=[\"" + r2 + "\"]"));
    const auto& stub = open.at(0).at("ok").at("_attachments").at("x.txt").as_object();
    EXPECT_EQ(stub.at("stub"), true);
    EXPECT_FALSE(stub.contains("data"));
    const json::value full = body_of(t.call("GET", "/alldata/a?open_revs=[\"" + r2 + "\"]&attachments=true"));
    EXPECT_EQ(full.at(0).at("ok").at("_attachments").at("x.txt").at("data"), "aGVsbG8=");
}

TEST(StripUnrequestedMembers, TrimsOnlyWhatWasNotAskedFor) {
    // Three kinds of entry: "a" with data, "b" already a stub, and "c" that is not an object and
    // must pass through unchanged.
    const json::value doc =
        json::parse(R"({"_revisions":{"start":1,"ids":["a"]},"_attachments":{"a":{"data":"eA==","stub":false},)"
                    R"("b":{"stub":true,"digest":"md5-x"},"c":7}})");
    struct Case {
        RequestedMembers requested;
        std::string expected;
    };
    // With nothing requested, "a" loses its data and its `stub` turns from false to true, and
    // `_revisions` goes. Each flag keeps its own part: `revs` keeps `_revisions` but still reduces
    // "a", while `attachments` keeps the data of "a" but still drops `_revisions`.
    const std::vector<Case> cases = {
        {{}, R"({"_attachments":{"a":{"stub":true},"b":{"digest":"md5-x","stub":true},"c":7}})"},
        {{.revs = true},
         R"({"_attachments":{"a":{"stub":true},"b":{"digest":"md5-x","stub":true},"c":7},)"
         R"("_revisions":{"ids":["a"],"start":1}})"},
        {{.attachments = true},
         R"({"_attachments":{"a":{"data":"eA==","stub":false},"b":{"digest":"md5-x",)"
         R"("stub":true},"c":7}})"},
    };
    for (const auto& c : cases) {
        // The function edits its argument in place, so each case starts from a fresh copy.
        json::value copy = doc;
        strip_unrequested_members(copy, c.requested);
        EXPECT_EQ(common::json::to_string(copy), c.expected);
    }
    // A top-level array is left alone, even though an element holds a member that would be
    // stripped from a document.
    json::value not_object = json::parse(R"([{"_revisions":1}])");
    strip_unrequested_members(not_object, {});
    EXPECT_EQ(common::json::to_string(not_object), R"([{"_revisions":1}])");
}

}  // namespace
}  // namespace dorvikdb::server
