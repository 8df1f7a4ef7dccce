// PUT and DELETE of documents and design documents: the order of the checks, statuses, headers and bodies.
#include "document_fixture.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using namespace testing;
namespace json = boost::json;

// Sends PUT and DELETE requests to the plain document path and to the `_design/` path and checks
// status, headers, body and what a later GET returns. Most tests chain revisions: a write returns
// one, and the next write passes it on in the body, the query or If-Match. The refusal tables pin
// the order of the checks by sending requests that are wrong in more than one way. The two paths
// differ in places, such as the status of a deletion by PUT, so neither can stand in for the
// other.
TEST(DocumentPut, CreatesUpdatesAndDeletes) {
    TestApp t(lan_config());
    // The id comes from the path, decoded to "doc 1"; the `_id` in the body is ignored.
    const Reply created = t.call("PUT", "/alldata/doc%201", R"({"_id":"other","a":1})", {{"Host", "pos:5984"}});
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string r1(body_of(created).at("rev").as_string());
    EXPECT_EQ(created.body, R"({"id":"doc 1","ok":true,"rev":")" + r1 + R"("})");
    EXPECT_EQ(created.headers.get("ETag"), "\"" + r1 + "\"");
    // The address is built from the Host header, and the id is encoded again, so the space returns
    // as %20.
    EXPECT_EQ(created.headers.get("Location"), "http://pos:5984/alldata/doc%201");
    EXPECT_EQ(body_of(t.call("GET", "/alldata/doc%201")).as_object().size(), 3u);  // no "other" anywhere

    // The revision from the body, the query or If-Match; a `_rev` that is no string counts as none.
    const std::string r2 = put_doc(t, "doc%201", R"({"_rev":")" + r1 + R"(","a":2})");
    // The numeric `_rev` does not clash with the query revision. A string that differed from it
    // would be refused.
    const Reply by_query = t.call("PUT", "/alldata/doc%201?rev=" + r2, R"({"_rev":5,"a":3})");
    ASSERT_EQ(by_query.status, 201) << by_query.body;
    const std::string r3(body_of(by_query).at("rev").as_string());
    // Three things must not matter here: `new_edits=false` in the query, a `_conflicts` member in
    // the body, and a content type other than JSON.
    const Reply by_header = t.call("PUT", "/alldata/doc%201?new_edits=false", R"({"a":4,"_conflicts":["x"]})",
                                   {{"If-Match", "\"" + r3 + "\""}, {"Content-Type", "text/plain"}});
    ASSERT_EQ(by_header.status, 201) << by_header.body;
    const std::string r4(body_of(by_header).at("rev").as_string());
    // Each write built on the one before, so the fourth has generation 4. With `new_edits=false`
    // honoured, no new generation would be made.
    EXPECT_EQ(r4.substr(0, 2), "4-");

    const Reply deleted = t.call("PUT", "/alldata/doc%201?rev=" + r4, R"({"_deleted":true})");
    // A deletion by PUT answers 200 on this path, not the 201 of an ordinary write.
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(error_of(t.call("GET", "/alldata/doc%201")), "not_found: deleted");
}

TEST(DocumentPut, RefusalsInTheirOrder) {
    TestApp t(lan_config());
    const std::string r = put_doc(t, "doc1", "{}");
    // The document object is level 1 and the 1000 arrays inside its member are levels 2 to 1001,
    // one more than the limit.
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');  // the body's level 1001
    const std::string too_deep = "bad_request: Document nesting exceeds the maximum depth of 1000";
    struct Case {
        std::string target, body;
        std::vector<std::pair<std::string, std::string>> headers;
        uint16_t status;
        std::string error;
    };
    // The order shows where a request has several faults. A repeated query field is reported
    // before the unparsable body "{", and so is an unknown database. With 1-a in the body, 1-b in
    // the query and 2-c in If-Match, the body and query are compared first. A bad special member
    // is reported before a bad id and before excessive nesting.
    const std::vector<Case> cases = {
        {"/alldata/doc1?rev=1-a&rev=1-a",
         "{",
         {},
         400,
         "bad_request: Failed to deserialize query string: duplicate field `rev`"},
        {"/other/doc1", "{", {}, 404, "not_found: Database does not exist."},
        {"/alldata/doc1", "", {}, 400, "bad_request: invalid UTF-8 JSON"},
        {"/alldata/doc1", "[1]", {}, 400, "bad_request: Document must be a JSON object"},
        {"/alldata/doc1?rev=1-b",
         R"({"_rev":"1-a"})",
         {{"If-Match", "2-c"}},
         400,
         "bad_request: Document rev from request body and query string have different values"},
        {"/alldata/doc1?rev=1-a",
         "{}",
         {{"If-Match", "\"1-b\""}},
         400,
         "bad_request: Document rev and etag have different values"},
        {"/alldata/doc1?rev=", "{}", {}, 400, "bad_request: Invalid rev format"},
        {"/alldata/doc1?rev=" + r,
         R"({"_deleted":"true"})",
         {},
         400,
         "doc_validation: Bad special document member: _deleted"},
        {"/alldata/doc1?rev=" + r, R"({"_foo":1})", {}, 400, "doc_validation: Bad special document member: _foo"},
        {"/alldata/doc1?rev=" + r, R"({"_attachments":5})", {}, 400, "bad_request: _attachments must be a JSON object"},
        {"/alldata/doc1?rev=" + r,
         R"({"_attachments":{"a":{"content_type":"text/plain"}}})",
         {},
         400,
         "bad_request: Invalid attachment a: neither data nor a stub"},
        {"/alldata/doc1?rev=" + r,
         R"({"_attachments":{"_a":{"data":"aGk="}}})",
         {},
         400,
         "bad_request: Attachment name '_a' starts with prohibited character '_'"},
        // Two wrong: the members are read in name order, and every member before the id and the names.
        {"/alldata/doc1?rev=" + r,
         R"({"_deleted":1,"_attachments":5})",
         {},
         400,
         "bad_request: _attachments must be a JSON object"},
        {"/alldata/doc1?rev=" + r,
         R"({"_zed":1,"_deleted":1})",
         {},
         400,
         "doc_validation: Bad special document member: _deleted"},
        {"/alldata/doc1?rev=" + r,
         R"({"_deleted":"no","_attachments":{"_a":{"data":"aGk="}}})",
         {},
         400,
         "doc_validation: Bad special document member: _deleted"},
        {"/alldata/_bad", R"({"_foo":1})", {}, 400, "doc_validation: Bad special document member: _foo"},
        {"/alldata/_bad", "{}", {}, 400, "illegal_docid: Only reserved document ids may start with underscore."},
        {"/alldata/doc1?rev=" + r, R"({"a":)" + deep + "}", {}, 400, too_deep},
        {"/alldata/doc1?rev=" + r,
         R"({"_foo":1,"a":)" + deep + "}",
         {},
         400,
         "doc_validation: Bad special document member: _foo"},
        {"/alldata/doc1", "{}", {}, 409, "conflict: Document update conflict."},
        {"/alldata/doc1?rev=" + rev(1, 'f'), "{}", {}, 409, "conflict: Document update conflict."},
        {"/alldata/doc1?rev=" + rev(7, 'f'), "{}", {}, 409, "conflict: Document update conflict."},
    };
    for (const auto& c : cases) {
        Request request = Request::make("PUT", c.target, c.body);
        for (const auto& [name, value] : c.headers) request.headers.add(name, value);
        // The request is moved into the handler, so each case builds its own.
        const Reply reply = run(t.app->handle(std::move(request)));
        EXPECT_EQ(reply.status, c.status) << c.target << " " << c.body;
        EXPECT_EQ(error_of(reply), c.error) << c.target << " " << c.body;
    }
    EXPECT_EQ(body_of(t.call("GET", "/alldata/doc1")).at("_rev").as_string(), r);  // nothing was written
}

TEST(DocumentDelete, NeedsARevisionAndAnswersTheDeletion) {
    TestApp t(lan_config());
    const std::string r = put_doc(t, "doc1", "{}");
    // Target, If-Match, status and error. Without a revision even an unknown document gives 409;
    // with a well-formed one it gives 404. A known document with a revision it lacks gives 409
    // again. The revision format is checked after the database, as the last row shows.
    const std::vector<std::tuple<std::string, std::string, uint16_t, std::string>> refused = {
        {"/alldata/never", "", 409, "conflict: Document update conflict."},
        {"/alldata/doc1?rev=1-a", "\"1-b\"", 400, "bad_request: Document rev and etag have different values"},
        {"/alldata/doc1?rev=", "", 400, "bad_request: Invalid rev format"},
        {"/alldata/doc1?rev=abc", "", 400, "bad_request: Invalid rev format"},
        {"/alldata/never?rev=" + rev(1, 'a'), "", 404, "not_found: missing"},
        {"/alldata/doc1?rev=" + rev(1, 'f'), "", 409, "conflict: Document update conflict."},
        {"/other/doc1?rev=abc", "", 404, "not_found: Database does not exist."},
    };
    for (const auto& [target, tag, status, error] : refused) {
        Request request = Request::make("DELETE", target);
        // An empty tag stands for no header, which is a different request from one with an empty
        // If-Match.
        if (!tag.empty()) request.headers.add("If-Match", tag);
        const Reply reply = run(t.app->handle(std::move(request)));
        EXPECT_EQ(reply.status, status) << target;
        EXPECT_EQ(error_of(reply), error) << target;
    }
    // If-Match alone can supply the revision, and the weak form W/"..." is accepted.
    const Reply removed = t.call("DELETE", "/alldata/doc1", "", {{"If-Match", "W/\"" + r + "\""}});
    ASSERT_EQ(removed.status, 200) << removed.body;
    const std::string gone(body_of(removed).at("rev").as_string());
    // The deletion is a new revision on top of the first, so its generation is 2.
    EXPECT_EQ(gone.substr(0, 2), "2-");
    EXPECT_EQ(removed.headers.get("ETag"), "\"" + gone + "\"");
    EXPECT_FALSE(removed.headers.contains("Location"));
    // Naming the tombstone's own revision does not delete it again; the document counts as
    // missing.
    EXPECT_EQ(error_of(t.call("DELETE", "/alldata/doc1?rev=" + gone)), "not_found: missing");
}

TEST(DocumentWrites, DesignIdsNeedAnAdministrator) {
    TestApp t(lan_config());
    // The design document has to exist before the switch to LAN_USER, because that user could not
    // create it.
    const std::string r = put_doc(t, "_design%2Fapp", "{}");
    act_as(t, LAN_USER);
    // An ordinary document can still be written by this user, so the refusals below concern the
    // design id and not writing as such.
    EXPECT_EQ(put_doc(t, "plain", "{}").substr(0, 2), "1-");
    // The encoded slash takes the document path and the plain slash the design path; both must ask
    // for the administrator, or one would be a way round the other.
    EXPECT_EQ(error_of(t.call("PUT", "/alldata/_design%2Fapp?rev=" + r, "{}")), "unauthorized: You are not authorized");
    EXPECT_EQ(error_of(t.call("PUT", "/alldata/_design/app?rev=" + r, "{}")), "unauthorized: You are not authorized");
    EXPECT_EQ(error_of(t.call("DELETE", "/alldata/_design/app?rev=" + r)), "unauthorized: You are not authorized");
    // Reading a design document does not need the administrator.
    EXPECT_EQ(t.call("GET", "/alldata/_design/app").status, 200);
}

TEST(DesignPut, StoresTheNormalisedRecord) {
    TestApp t(lan_config());
    struct Case {
        std::string body, stored;
    };
    // A null `reduce` or `language` and an empty top-level `shows` or `views` are dropped, and so
    // is `_conflicts`. Unknown members such as "z" and "keep" stay, as does the "x" inside a view.
    // An empty `options` inside a view also stays: emptiness counts at the top level but not
    // there.
    const std::vector<Case> cases = {
        {R"({"_id":"_design/other","views":{"v":{"map":"function(d){}","reduce":null,"x":1}},"language":null,)"
         R"("filters":{"f":7},"shows":{},"z":[1]})",
         R"({"_id":"_design/app","filters":{"f":7},"views":{"v":{"map":"function(d){}","x":1}},"z":[1]})"},
        {R"({"language":"query","views":{"i":{"map":{"fields":{"a":"asc"}},"reduce":"_count","options":{}}}})",
         R"({"_id":"_design/app","language":"query","views":{"i":{"map":{"fields":{"a":"asc"}},"options":{},)"
         R"("reduce":"_count"}}})"},
        {R"({"views":{},"language":null,"keep":true,"_conflicts":["x"]})", R"({"_id":"_design/app","keep":true})"},
    };
    for (const auto& c : cases) {
        // Each case creates the same id without a revision, so a shared application would answer a
        // conflict from the second case on.
        TestApp fresh(lan_config());
        const Reply reply = fresh.call("PUT", "/alldata/_design/app", c.body, {{"Host", "h"}});
        ASSERT_EQ(reply.status, 201) << reply.body;
        const std::string r(body_of(reply).at("rev").as_string());
        EXPECT_EQ(reply.body, R"({"id":"_design/app","ok":true,"rev":")" + r + R"("})");
        EXPECT_EQ(reply.headers.get("ETag"), "\"" + r + "\"");
        // The slash of the design id is written as %2F in the address.
        EXPECT_EQ(reply.headers.get("Location"), "http://h/alldata/_design%2Fapp");
        json::value stored = body_of(fresh.call("GET", "/alldata/_design/app"));
        // The revision is taken out so the rest can be compared with fixed text.
        stored.as_object().erase("_rev");
        EXPECT_EQ(common::json::to_string(stored), c.stored) << c.body;
    }
    // A name that already carries the prefix gets it twice on PUT and GET, once on DELETE.
    const Reply twice = t.call("PUT", "/alldata/_design/_design%2Fx", "{}");
    ASSERT_EQ(twice.status, 201);
    // The name decodes to "_design/x" and the prefix is put before it once more.
    EXPECT_EQ(body_of(twice).at("id"), "_design/_design/x");
    const std::string r(body_of(twice).at("rev").as_string());
    EXPECT_EQ(t.call("GET", "/alldata/_design/_design%2Fx").status, 200);
    // Now two documents exist, `_design/x` and `_design/_design/x`, so the DELETE below shows by
    // its id which one it reached.
    const std::string once = put_doc(t, "_design%2Fx", "{}");
    EXPECT_EQ(body_of(t.call("DELETE", "/alldata/_design/_design%2Fx?rev=" + once)).at("id"), "_design/x");
    // The document with the doubled prefix is untouched by that deletion.
    EXPECT_EQ(t.call("GET", "/alldata/_design/_design%2Fx").status, 200);
    EXPECT_FALSE(r.empty());
}

TEST(DesignPut, RefusalsAndDeletions) {
    TestApp t(lan_config());
    // Null is refused for `views` although it is accepted for `language`. A numeric `_rev` is
    // refused too, while the plain document path treats it as absent.
    for (const char* body : {R"({"views":null})", R"({"filters":[]})", R"({"_rev":5})", R"({"language":3})",
                             R"({"validate_doc_update":{}})"}) {
        EXPECT_EQ(error_of(t.call("PUT", "/alldata/_design/app", body)), "bad_request: Invalid design document")
            << body;
    }
    EXPECT_EQ(error_of(t.call("PUT", "/alldata/_design/app", R"({"_foo":1})")),
              "doc_validation: Bad special document member: _foo");
    // The text is not JSON, yet the reply names the database, so the database is checked before
    // the body is parsed.
    EXPECT_EQ(error_of(t.call("PUT", "/other/_design/app", "nonsense")), "not_found: Database does not exist.");
    EXPECT_EQ(error_of(t.call("PUT", "/alldata/_design/app", "[]")), "bad_request: Document must be a JSON object");

    const Reply first = t.call("PUT", "/alldata/_design/app?rev=" + rev(1, 'a'), R"({"_rev":5})");
    // The query revision replaces the number, so the body is a design document; the tree lacks that revision.
    EXPECT_EQ(error_of(first), "conflict: Document update conflict.");
    // Creating without a revision succeeds because none of the refused writes above left anything
    // behind.
    const Reply created = t.call("PUT", "/alldata/_design/app", "{}");
    ASSERT_EQ(created.status, 201);
    const std::string r(body_of(created).at("rev").as_string());

    // A missing revision is a conflict even when the document does not exist, as for plain
    // documents.
    EXPECT_EQ(error_of(t.call("DELETE", "/alldata/_design/never")), "conflict: Document update conflict.");
    EXPECT_EQ(error_of(t.call("DELETE", "/alldata/_design/app?rev=1-a", "", {{"If-Match", "1-b"}})),
              "bad_request: Document rev and etag have different values");
    // The reason is the full id, where the plain document path says "missing".
    EXPECT_EQ(error_of(t.call("DELETE", "/alldata/_design/never?rev=" + rev(1, 'a'))), "not_found: _design/never");
    // `_deleted` in the body deletes, and the PUT still answers 201.
    const Reply deleted = t.call("PUT", "/alldata/_design/app", R"({"_deleted":true})", {{"If-Match", r}});
    EXPECT_EQ(deleted.status, 201) << deleted.body;
    EXPECT_EQ(error_of(t.call("GET", "/alldata/_design/app")), "not_found: deleted");
    // A deleted document can be written again without naming the tombstone's revision.
    const std::string again = put_doc(t, "_design%2Fapp", "{}");
    const Reply removed = t.call("DELETE", "/alldata/_design/app?rev=" + again);
    ASSERT_EQ(removed.status, 200);
    // The plain document path sends an entity tag with its deletion; this one does not.
    EXPECT_FALSE(removed.headers.contains("ETag"));
    EXPECT_FALSE(removed.headers.contains("Location"));
}

// A design id without a name could be written but never read or deleted at its path.
TEST(DocumentWrites, ANamelessDesignIdIsRefusedOnEveryWriteRoute) {
    TestApp t(lan_config());
    const std::string refusal = "illegal_docid: Illegal document id `_design/`";
    // Method and target share one string, split at the first space below. The bulk rows cover both
    // values of `new_edits`, since a write with given revisions must be refused as well.
    const std::vector<std::pair<std::string, std::string>> writes = {
        {"PUT /alldata/_design%2F", "{}"},
        {"POST /alldata", R"({"_id":"_design/"})"},
        {"POST /alldata/_bulk_docs", R"({"docs":[{"_id":"_design/"}]})"},
        {"POST /alldata/_bulk_docs", R"({"new_edits":false,"docs":[{"_id":"_design/","_rev":"1-a"}]})"},
        {"POST /alldata/_index", R"({"index":{"fields":["a"]},"ddoc":"_design/"})"},
    };
    for (const auto& [route, body] : writes) {
        // For "PUT /alldata/_design%2F" the space is at 3, giving "PUT" and the target from index
        // 4 on.
        const auto space = route.find(' ');
        const Reply reply = t.send(route.substr(0, space), route.substr(space + 1), body);
        // For `_bulk_docs` the whole request fails with 400; there is no list of results with one
        // failed entry.
        EXPECT_EQ(reply.status, 400) << route << " " << body << ": " << reply.body;
        EXPECT_EQ(error_of(reply), refusal) << route << " " << body;
    }
    EXPECT_EQ(body_of(t.call("GET", "/alldata")).at("doc_count"), 0) << "nothing was written";
    EXPECT_EQ(put_doc(t, "_design%2Fx", "{}").substr(0, 2), "1-") << "named design documents are still written";
}

}  // namespace
}  // namespace dorvikdb::server
