// The frame's routes, called through the whole chain without a socket.
#include "support.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace dorvikdb::server {
namespace {

using testing::body_of;
using testing::error_of;
using testing::TestApp;
namespace json = boost::json;

// Calls the application's routes in process and checks status, headers and exact reply bytes,
// error texts included. Each test builds a fresh app over its own database, sends requests through
// `call` or `send`, and reads replies with `body_of` or `error_of`. Requests within a test share
// that app, so their order matters: deletions, creations and stored revisions carry over to later
// lines. `send` passes the JSON content type check, while a plain `call` with a body is refused
// with 415 unless it gives the header. The uuid matcher takes 32 lower-case hex digits without
// dashes, with version digit 4 and a variant digit of 8, 9, a or b.
bool is_v4_uuid(std::string_view text) {
    static const std::regex UUID("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    return std::regex_match(text.begin(), text.end(), UUID);
}

TEST(RootRoute, WelcomeObjectWithAStableUuid) {
    TestApp t;
    const Reply first = t.call("GET", "/");
    ASSERT_EQ(first.status, 200);
    // The uuid differs between apps, so it is taken from the reply and spliced into the expected
    // text. The comparison still fixes every other byte, including the order of the members and
    // the absence of spaces.
    const std::string uuid(body_of(first).at("uuid").as_string());
    EXPECT_EQ(first.body,
              R"({"couchdb":"Welcome","features":["access-ready","partitioned",)"
              R"("pluggable-storage-engines","reshard","scheduler"],"git_sha":"00000000","uuid":")" +
                  uuid + R"(","vendor":{"name":"DorvikDB","version":"0.5.1"},"version":"3.3.3"})");
    EXPECT_EQ(uuid.size(), 32u);
    // A second call on the same app must give the same bytes, so the uuid may not be made anew for
    // each request.
    EXPECT_EQ(t.call("GET", "/").body, first.body);
}

TEST(UuidsRoute, CountsAndRefusals) {
    TestApp t;
    // The query is form-decoded before the number is parsed: `%2B3` becomes `+3`, which is a valid
    // 3. Counts above 1000 are lowered to 1000 rather than refused, even 18446744073709551615, the
    // largest 64-bit value. Keys other than `count` are ignored.
    const std::vector<std::pair<std::string, std::size_t>> counts = {
        {"/_uuids", 1},
        {"/_uuids?count=0", 0},
        {"/_uuids?count=5", 5},
        {"/_uuids?count=%2B3", 3},
        {"/_uuids?count=1001", 1000},
        {"/_uuids?count=18446744073709551615", 1000},
        {"/_uuids?other=x&count=2", 2},
    };
    for (const auto& [target, n] : counts) {
        const Reply reply = t.call("GET", target);
        // Stops the test here on a failure, since the lines below need a body with a `uuids`
        // array.
        ASSERT_EQ(reply.status, 200) << target;
        const json::value body = body_of(reply);
        const auto& uuids = body.at("uuids").as_array();
        EXPECT_EQ(uuids.size(), n) << target;
        std::set<std::string> distinct;
        for (const auto& u : uuids) {
            EXPECT_TRUE(is_v4_uuid(u.as_string())) << u;
            distinct.emplace(u.as_string());
        }
        // The set drops repeats, so a size equal to n shows that no uuid came twice within one
        // reply. For count=0 both sizes are 0.
        EXPECT_EQ(distinct.size(), n);
    }
    // A bare `+` in a query decodes to a space, so `+3` arrives as ` 3` and fails where `%2B3`
    // passes. 18446744073709551616 is one past the 64-bit range, so it fails in parsing and never
    // reaches the cap of 1000. A repeated `count` is refused instead of letting one of the two
    // win.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"/_uuids?count=-1", "count: invalid digit found in string"},
        {"/_uuids?count=abc", "count: invalid digit found in string"},
        {"/_uuids?count=", "count: cannot parse integer from empty string"},
        {"/_uuids?count=+3", "count: invalid digit found in string"},
        {"/_uuids?count=18446744073709551616", "count: number too large to fit in target type"},
        {"/_uuids?count=1&count=2", "duplicate field `count`"},
    };
    for (const auto& [target, detail] : refused) {
        const Reply reply = t.call("GET", target);
        EXPECT_EQ(reply.status, 400) << target;
        EXPECT_EQ(error_of(reply), "bad_request: Failed to deserialize query string: " + detail);
    }
}

TEST(UtilsRoutes, NotInstalledPageAndEmbeddedFiles) {
    TestApp t;
    // `%5C` decodes to a backslash. A path that names no embedded file still gets the HTML page
    // with status 200, not a 404.
    for (const char* target : {"/_utils", "/_utils/", "/_utils/index.html", "/_utils/a%5Cb"}) {
        const Reply reply = t.call("GET", target);
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_EQ(reply.headers.get("content-type"), "text/html; charset=utf-8") << target;
        EXPECT_TRUE(reply.body.starts_with("<!DOCTYPE html>\n<html>\n")) << target;
        EXPECT_TRUE(reply.body.ends_with("</body>\n</html>")) << target;
    }
    // An embedded file is served as itself, even when it is empty: the body stays "" instead of
    // falling back to the page, and the content type is the generic binary one.
    const Reply keep = t.call("GET", "/_utils/.gitkeep");
    EXPECT_EQ(keep.status, 200);
    EXPECT_EQ(keep.body, "");
    EXPECT_EQ(keep.headers.get("content-type"), "application/octet-stream");
}

TEST(ServerInfoRoutes, AllDbsMembershipAndActiveTasks) {
    TaskRegistry registry;
    ActiveTask task;
    task.pid = "dorvikdb-1";
    task.source = "alldata";
    task.target = "http://cloud/x";
    task.status = "syncing";
    // The app is built by hand so that the test holds the registry it reads. Task 1 put in here
    // must show up in `/_active_tasks` below.
    registry.put(1, task);
    auto adapter = dorvikdb::testing::memory_adapter();
    auto app = build_app(Database(adapter), testing::alldata_config(), registry);
    auto call = [&](std::string method, std::string_view target) {
        return dorvikdb::testing::run(app->handle(Request::make(std::move(method), target)));
    };
    EXPECT_EQ(call("GET", "/_all_dbs").body, R"(["alldata"])");
    EXPECT_EQ(call("GET", "/_membership").body, R"({"all_nodes":["nonode@nohost"],"cluster_nodes":["nonode@nohost"]})");
    // Only pid, source, target and status were set. The rest shows a task's defaults: continuous
    // is true, the type is replication, the counts and times are 0 and the last error is null. The
    // members come in alphabetical order.
    EXPECT_EQ(call("GET", "/_active_tasks").body,
              R"([{"continuous":true,"doc_write_failures":0,"docs_read":0,"docs_written":0,"last_error":null,)"
              R"("pid":"dorvikdb-1","source":"alldata","started_on":0,"status":"syncing",)"
              R"("target":"http://cloud/x","type":"replication","updated_on":0}])");
    // The path exists but not for POST, so the answer is 405 rather than 404.
    EXPECT_EQ(call("POST", "/_active_tasks").status, 405);
    ASSERT_EQ(call("DELETE", "/alldata").status, 200);
    // The list follows the database's state: once it is deleted the list is empty, while
    // `/_membership` goes on answering because it does not need the database.
    EXPECT_EQ(call("GET", "/_all_dbs").body, "[]");
    EXPECT_EQ(call("GET", "/_membership").status, 200);
}

TEST(DatabaseRoutes, InfoDeleteAndCreateAgain) {
    TestApp t(testing::lan_config());
    ASSERT_EQ(t.send("POST", "/alldata", R"({"_id":"a"})").status, 201);
    const Reply info = t.call("GET", "/alldata");
    ASSERT_EQ(info.status, 200);
    const json::value info_body = body_of(info);
    const json::object& object = info_body.as_object();
    // Fixes the number of members, so adding or dropping one in the info object fails here even if
    // no other line looks at it.
    EXPECT_EQ(object.size(), 15u);
    EXPECT_EQ(object.at("doc_count"), 1);
    EXPECT_EQ(object.at("db_name"), "test");  // the adapter's own name, not the path's
    EXPECT_EQ(object.at("committed_update_seq"), object.at("update_seq"));
    // Looked for in the raw text because the order of neighbouring members and the form of the
    // empty object matter here, which a parsed value would not show.
    EXPECT_TRUE(info.body.find(R"("props":{},"purge_seq":)") != std::string::npos);
    EXPECT_TRUE(info.body.find(R"("sizes":{"active":0,"external":0,"file":0})") != std::string::npos);
    // Kept as a copy to compare with the uuid after the database has been deleted and created
    // again.
    const std::string uuid_before(object.at("uuid").as_string());
    EXPECT_EQ(t.call("GET", "/alldata/").body, info.body);
    EXPECT_EQ(t.call("HEAD", "/alldata").body, info.body);  // the session leaves the body out

    // Database names are compared by case, so `/AllData` is unknown although `/alldata` exists.
    EXPECT_EQ(error_of(t.call("GET", "/AllData")), "not_found: Database does not exist.");
    EXPECT_EQ(error_of(t.call("PUT", "/alldata")),
              "file_exists: The database could not be created, the file already exists.");
    // Only the configured name can be created. Another name is a bad request on PUT, but simply
    // not found on DELETE.
    EXPECT_EQ(error_of(t.call("PUT", "/other")), "bad_request: Cannot create database other: single-db mode");
    EXPECT_EQ(error_of(t.call("DELETE", "/other")), "not_found: Database does not exist.");

    EXPECT_EQ(t.call("DELETE", "/alldata").body, R"({"ok":true})");
    // From here until the PUT below the database is absent: deleting it again, reading it and
    // posting to it all give the same not-found error, and nothing brings it back implicitly.
    EXPECT_EQ(error_of(t.call("DELETE", "/alldata")), "not_found: Database does not exist.");
    EXPECT_EQ(error_of(t.call("GET", "/alldata/")), "not_found: Database does not exist.");
    EXPECT_EQ(error_of(t.send("POST", "/alldata", "{}")), "not_found: Database does not exist.");
    // Deleting the database does not free its place for another name; the refusal is the same as
    // before.
    EXPECT_EQ(error_of(t.call("PUT", "/other")), "bad_request: Cannot create database other: single-db mode");

    // The Host header supplies the authority of the absolute location, port included.
    const Reply created = t.call("PUT", "/alldata", "", {{"Host", "10.0.0.5:5984"}});
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.body, R"({"ok":true})");
    EXPECT_EQ(created.headers.get("location"), "http://10.0.0.5:5984/alldata");
    EXPECT_EQ(t.call("PUT", "/alldata").status, 412);
    const json::value after = body_of(t.call("GET", "/alldata"));
    EXPECT_EQ(after.at("doc_count"), 0);
    // Creating the database again makes a new one, with no documents and another uuid, so a client
    // can tell it from the one that was deleted.
    EXPECT_NE(after.at("uuid").as_string(), uuid_before);
}

TEST(SecurityRoutes, ReadAndReplaceTheSecurityObject) {
    TestApp t;
    constexpr std::string_view EMPTY = R"({"admins":{"names":[],"roles":[]},"members":{"names":[],"roles":[]}})";
    EXPECT_EQ(t.call("GET", "/alldata/_security").body, EMPTY);
    // Each group may be an object or an array read by position, names first and then roles:
    // `[["m"],["r"]]` becomes names m and roles r. An unknown member inside a group, here `x`, is
    // dropped, while an unknown top-level member, here `note`, is kept. Roles missing from
    // `admins` are filled in as an empty list.
    ASSERT_EQ(
        t.send("PUT", "/alldata/_security", R"({"note":1,"admins":{"names":["a"],"x":2},"members":[["m"],["r"]]})")
            .body,
        R"({"ok":true})");
    EXPECT_EQ(t.call("GET", "/alldata/_security").body,
              R"({"admins":{"names":["a"],"roles":[]},"members":{"names":["m"],"roles":["r"]},"note":1})");

    // The array form is accepted only for the groups, not for the whole document. A group has two
    // fields, so an array of three is refused for its length.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"[]", "invalid security doc: invalid type: sequence, expected struct SecurityDocument"},
        {"null", "invalid security doc: invalid type: null, expected struct SecurityDocument"},
        {R"({"admins":{"names":[5]}})", "invalid security doc: invalid type: integer `5`, expected a string"},
        {R"({"admins":[[],[],[]]})", "invalid security doc: invalid length 3, expected fewer elements in array"},
    };
    for (const auto& [body, reason] : refused) {
        EXPECT_EQ(error_of(t.send("PUT", "/alldata/_security", body)), "bad_request: " + reason) << body;
    }
    // Sent through `call`, so without a content type: the body would be valid, but the request is
    // refused with 415.
    EXPECT_EQ(t.call("PUT", "/alldata/_security", "{}").status, 415);
    EXPECT_EQ(error_of(t.send("PUT", "/other/_security", "{}")), "not_found: Database does not exist.");
    EXPECT_EQ(t.call("DELETE", "/alldata").status, 200);
    ASSERT_EQ(t.call("PUT", "/alldata").status, 201);
    // The security object belongs to the database and goes with it: after DELETE and PUT the read
    // gives the empty form again, not the object stored above.
    EXPECT_EQ(t.call("GET", "/alldata/_security").body, EMPTY);
}

TEST(PostDocument, CreatesWithGeneratedOrGivenIds) {
    TestApp t(testing::lan_config());
    const Reply created = t.send("POST", "/alldata", "{}", {{"Host", "10.0.0.5:5984"}});
    ASSERT_EQ(created.status, 201);
    const json::value body = body_of(created);
    const std::string id(body.at("id").as_string());
    // A generated id is held only to 32 lower-case hex digits, a looser test than the one for
    // uuids.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
    EXPECT_TRUE(body.at("rev").as_string().starts_with("1-"));
    EXPECT_EQ(body.at("ok"), true);
    EXPECT_EQ(created.headers.get("location"), "http://10.0.0.5:5984/alldata/" + id);

    const Reply a = t.send("POST", "/alldata/", R"({"_id":"a/b"})", {{"x-forwarded-proto", "HTTPS"}, {"Host", "h"}});
    ASSERT_EQ(a.status, 201);
    EXPECT_EQ(a.headers.get("location"), "https://h/alldata/a%2Fb");
    const std::string rev(body_of(a).at("rev").as_string());
    // The document exists now, so a write without its current revision is a conflict and leaves it
    // as it was. The same body with the revision goes through and raises the generation from 1 to
    // 2.
    EXPECT_EQ(error_of(t.send("POST", "/alldata", R"({"_id":"a/b"})")), "conflict: Document update conflict.");
    const Reply next = t.send("POST", "/alldata", R"({"_id":"a/b","_rev":")" + rev + R"("})");
    EXPECT_EQ(next.status, 201);
    EXPECT_TRUE(body_of(next).at("rev").as_string().starts_with("2-"));
    // No Host header was passed, so there is no authority to build on and the location is the path
    // alone.
    EXPECT_EQ(next.headers.get("location"), "/alldata/a%2Fb");
}

TEST(PostDocument, RefusalsComeInTheirOrder) {
    TestApp t;
    // Each body breaks one rule. The error kind depends on the member: a bad id is
    // `illegal_docid`, an unknown or ill-typed underscore member is `doc_validation`, and a
    // malformed `_rev` is a plain bad request. Cut-off JSON gets the UTF-8 message although its
    // bytes are valid UTF-8.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"[1,2]", "bad_request: Document must be a JSON object"},
        {"5", "bad_request: Document must be a JSON object"},
        {R"({"_id":""})", "illegal_docid: Document id must not be empty"},
        {R"({"_id":5})", "illegal_docid: Document id must be a string"},
        {R"({"_id":"_foo"})", "illegal_docid: Only reserved document ids may start with underscore."},
        {R"({"_rev":5})", "bad_request: Invalid rev format"},
        {R"({"_deleted":1})", "doc_validation: Bad special document member: _deleted"},
        {R"({"_other":1})", "doc_validation: Bad special document member: _other"},
        {R"({"a":)", "bad_request: invalid UTF-8 JSON"},
    };
    for (const auto& [body, error] : refused) EXPECT_EQ(error_of(t.send("POST", "/alldata", body)), error) << body;
    // Both the content type and the database are wrong here, and the content type is reported, so
    // it is checked first. With the right type the missing database shows up on the next call.
    EXPECT_EQ(error_of(t.call("POST", "/other", "{}", {{"Content-Type", "text/plain"}})),
              "bad_content_type: Content-Type must be application/json");
    EXPECT_EQ(error_of(t.send("POST", "/other", "{}")), "not_found: Database does not exist.");
    // None of the refused bodies may have left a document behind.
    EXPECT_EQ(body_of(t.call("GET", "/alldata")).at("doc_count"), 0);
}

TEST(CompactRoute, DatabaseFirstThenTheStrictContentType) {
    TestApp t;
    // The media type is matched without regard to case, and parameters such as the charset are
    // ignored.
    EXPECT_EQ(t.call("POST", "/alldata/_compact", "", {{"Content-Type", "Application/JSON; charset=utf-8"}}).body,
              R"({"ok":true})");
    EXPECT_EQ(t.call("POST", "/alldata/_compact", "", {{"Content-Type", "application/json"}}).status, 202);
    // Only `application/json` itself will do; a type that merely ends in `+json` is refused.
    for (const char* type : {"text/plain", "application/vnd.couch+json"}) {
        EXPECT_EQ(t.call("POST", "/alldata/_compact", "", {{"Content-Type", type}}).status, 415) << type;
    }
    EXPECT_EQ(t.call("POST", "/alldata/_compact").status, 415);
    // Again both are wrong, but here the database is reported first, the reverse of the order for
    // posting a document.
    EXPECT_EQ(error_of(t.call("POST", "/other/_compact", "", {{"Content-Type", "text/plain"}})),
              "not_found: Database does not exist.");
}

}  // namespace
}  // namespace dorvikdb::server
