// The selector-query routes through the whole chain: find pages and bookmarks, explain, the index listing,
// creation and deletion, and the refusals of their request intake.
#include "support.hpp"

#include <common/json.hpp>
#include <dorvikdb/query/find_request.hpp>

#include <gtest/gtest.h>

#include <string>

namespace dorvikdb::server {
namespace {

using testing::body_of;
using testing::error_of;
using testing::TestApp;
namespace json = boost::json;

// The built-in entry comes first in the index listing and is counted in `total_rows`. A database
// without indexes therefore reports 1, and the first created index stands at position 1.
constexpr std::string_view ALL_DOCS_ENTRY =
    R"({"ddoc":null,"def":{"fields":[{"_id":"asc"}]},"name":"_all_docs","type":"special"})";

// A failed ASSERT returns from this helper only. The calling test records the failure and carries
// on without the document.
void post(const TestApp& t, std::string body) { ASSERT_EQ(t.send("POST", "/alldata", std::move(body)).status, 201); }

// Keeps the order of the reply, which the paging and sorting tests depend on. The body is held in
// a named value because the loop refers into it, and a find that selects fields must include `_id`
// for this to work.
std::vector<std::string> ids_of(const Reply& reply) {
    std::vector<std::string> ids;
    const json::value body = body_of(reply);
    for (const auto& doc : body.at("docs").as_array()) ids.emplace_back(doc.at("_id").as_string());
    return ids;
}

// "/other" is not a database, so any answer but 404 shows that a check ran before the lookup. The
// order is content type (415), then JSON syntax and record shape (400), then the database (404).
TEST(QueryIntake, ContentTypeAndBodyAreRefusedBeforeTheDatabase) {
    TestApp t;
    for (const char* target : {"/other/_find", "/other/_explain", "/other/_index", "/other/_index/_bulk_delete"}) {
        const Reply plain = t.call("POST", target, "{}", {{"Content-Type", "text/plain"}});
        EXPECT_EQ(plain.status, 415) << target;
        EXPECT_EQ(error_of(plain), "bad_content_type: Content-Type must be application/json") << target;
        EXPECT_EQ(error_of(t.send("POST", target, "{")), "bad_request: invalid UTF-8 JSON") << target;
    }
    // "text/json" is not enough. The type is matched without regard to case or parameters, and a
    // "+json" suffix counts as JSON.
    EXPECT_EQ(t.call("POST", "/other/_find", "{}", {{"Content-Type", "text/json"}}).status, 415);
    EXPECT_EQ(t.call("POST", "/alldata/_find", R"({"selector":{}})", {{"Content-Type", "Application/JSON; charset=x"}})
                  .status,
              200);
    EXPECT_EQ(
        t.call("POST", "/alldata/_find", R"({"selector":{}})", {{"Content-Type", "application/vnd.x+json"}}).status,
        200);

    // All of these but the last are well-formed JSON of the wrong shape: a string where a list is
    // due, missing or repeated fields, an upper-case direction, a negative limit, an array for an
    // object. The last has a second value after the first.
    const std::vector<std::pair<std::string, std::string>> records = {
        {"/other/_index/_bulk_delete", R"({"docids":"_design/a"})"},
        {"/other/_index/_bulk_delete", R"({})"},
        {"/other/_index", R"({"index":{}})"},
        {"/other/_index", R"({"name":"x"})"},
        {"/other/_index", R"({"index":{"fields":[{"a":"DESC"}]}})"},
        {"/other/_explain", R"({"limit":10})"},
        {"/other/_explain", R"({"selector":{},"selector":{}})"},
        {"/other/_explain", R"({"selector":{},"limit":-1})"},
        {"/other/_explain", R"([{"a":1}])"},
        {"/other/_explain", R"({"selector":{}} {})"},
    };
    for (const auto& [target, body] : records) {
        const Reply refused = t.send("POST", target, body);
        EXPECT_EQ(refused.status, 400) << body;
    }
    // Column 11 is the brace that closes the inner object, the point at which `fields` can no
    // longer appear.
    EXPECT_EQ(error_of(t.send("POST", "/other/_index", R"({"index":{}})")),
              "bad_request: missing field `fields` at line 1 column 11");
    // The second "selector" fills columns 16 to 25, and the error points at the colon after it,
    // column 26.
    EXPECT_EQ(error_of(t.send("POST", "/other/_explain", R"({"selector":{},"selector":{}})")),
              "bad_request: duplicate field `selector` at line 1 column 26");
    // The same target with a valid record at last reaches the database lookup and gets its 404.
    EXPECT_EQ(t.send("POST", "/other/_explain", R"({"selector":{}})").status, 404);
    EXPECT_EQ(error_of(t.send("POST", "/AllData/_find", R"({"selector":{}})")), "not_found: Database does not exist.");
}

TEST(FindRoute, PagesBookmarksAndRefusals) {
    TestApp t;
    // Numbers below 10 are padded to two digits so that the order of the ids, d00 to d29, is also
    // the order of `n`.
    for (int i = 0; i < 30; ++i)
        post(t,
             R"({"_id":"d)" + std::string(i < 10 ? "0" : "") + std::to_string(i) + R"(","n":)" + std::to_string(i) +
                 "}");
    // It has a matching `n`, yet no page may contain it: the two pages below add up to the 30
    // ordinary documents.
    post(t, R"({"_id":"_design/x","n":1})");

    // Without a `limit` a page holds 25 documents, so 5 of the 30 are left for the bookmark.
    const Reply first = t.send("POST", "/alldata/_find", R"({"selector":{"n":{"$gte":0}}})");
    ASSERT_EQ(first.status, 200);
    EXPECT_TRUE(first.body.starts_with(R"({"bookmark":")"));
    EXPECT_EQ(ids_of(first).size(), 25u);
    const std::string bookmark(body_of(first).at("bookmark").as_string());
    EXPECT_EQ(bookmark, "eyJza2lwIjoyNX0");

    // The bookmark is passed back unchanged and the page resumes at d25. `fields` trims what is
    // returned without affecting which documents match, and a `use_index` naming no existing index
    // does not fail the find.
    const Reply second =
        t.send("POST", "/alldata/_find",
               R"({"selector":{"n":{"$gte":0}},"bookmark":")" + bookmark + R"(","fields":["_id"],"use_index":"x"})");
    EXPECT_EQ(ids_of(second), (std::vector<std::string>{"d25", "d26", "d27", "d28", "d29"}));
    EXPECT_EQ(body_of(second).at("docs").at(0), json::parse(R"({"_id":"d25"})"));

    // The matches in descending order are d02, d01 and d00. The skip drops d02, and the limit of 5
    // is not reached. A null bookmark counts as none.
    const Reply sorted =
        t.send("POST", "/alldata/_find",
               R"({"selector":{"n":{"$lt":3}},"sort":[{"n":"desc"}],"skip":1,"limit":5,"bookmark":null})");
    EXPECT_EQ(ids_of(sorted), (std::vector<std::string>{"d01", "d00"}));

    // A page without documents has the bookmark "nil", whether nothing matched or the limit was 0.
    // That word is not accepted back as a bookmark, as the refusals below show.
    EXPECT_EQ(body_of(t.send("POST", "/alldata/_find", R"({"selector":{"n":99}})")).at("bookmark"), "nil");
    EXPECT_EQ(t.send("POST", "/alldata/_find", R"({"selector":{"n":1},"limit":0})").body,
              R"({"bookmark":"nil","docs":[]})");

    // An array body is reported as lacking a selector. The bookmark accepted above is refused once
    // "=" is appended. A sort element must be a name or an object with one key. In the last case,
    // adding the skip of 1 to the bookmark's offset would leave the 64-bit range, and it is
    // refused instead of wrapping round.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({})", "missing_required_key: Missing required key: selector"},
        {R"([])", "missing_required_key: Missing required key: selector"},
        {R"({"selector":{},"bookmark":"nil"})", R"(invalid_bookmark: Invalid bookmark value: "nil")"},
        {R"({"selector":{},"bookmark":5})", "invalid_bookmark: Invalid bookmark value: 5"},
        {R"({"selector":{},"bookmark":"eyJza2lwIjoyNX0="})",
         R"(invalid_bookmark: Invalid bookmark value: "eyJza2lwIjoyNX0=")"},
        {R"({"selector":{},"sort":[{"a":"asc","b":"desc"}]})",
         R"(invalid_sort_field: Invalid sort field: {"a":"asc","b":"desc"})"},
        {R"({"selector":{},"sort":[true]})", "invalid_sort_field: Invalid sort field: true"},
        {R"({"selector":null})", "invalid_selector_json: Selector must be a JSON object, not: null"},
        {R"({"selector":{"$foo":1}})", "invalid_operator: Invalid operator: $foo"},
        {R"({"selector":{},"skip":1,"bookmark":"eyJza2lwIjoxODQ0Njc0NDA3MzcwOTU1MTYxNX0"})",
         "bad_request: bookmark offset plus skip exceeds 18446744073709551615"},
    };
    for (const auto& [body, error] : refused) {
        const Reply reply = t.send("POST", "/alldata/_find", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(error_of(reply), error) << body;
    }
    // Only the start of the message is checked, which leaves the wording of the detail free to
    // change.
    for (const char* body :
         {R"({"selector":{},"limit":-1})", R"({"selector":{},"limit":2.5})", R"({"selector":{},"skip":"1"})"}) {
        const std::string error = error_of(t.send("POST", "/alldata/_find", body));
        EXPECT_TRUE(error.starts_with("bad_request: invalid query: ")) << error;
    }
}

// A find whose documents outgrow what the reply holds in memory sends them from a temporary file, in the bytes
// the whole reply had: the bookmark before them counts them all.
TEST(FindRoute, AWideFindGoesOutFromATemporaryFileInTheSameBytes) {
    TestApp t;
    // 120 documents of 100 KiB each make about 12 MB, enough to push the reply out of memory and
    // into the file.
    const std::string filler(100 * 1024, 'x');
    std::string docs;
    for (int i = 0; i < 120; ++i) {
        // Ids run from w1000 to w1119, all of one width, so they sort as text in the order of `n`.
        // The comma goes before each element but the first.
        docs += (i ? "," : "") + std::string(R"({"_id":"w)") + std::to_string(1000 + i) + R"(","n":)" +
            std::to_string(i) + R"(,"f":")" + filler + R"("})";
    }
    ASSERT_EQ(t.send("POST", "/alldata/_bulk_docs", "{\"docs\":[" + docs + "]}").status, 201);
    post(t, R"({"_id":"_design/w","n":1})");
    // The second query matches 117 documents, skips 5 and takes 110 of the remaining 112, so skip
    // and limit both apply while the reply is still large enough to be streamed. The third sorts
    // in the opposite direction.
    for (std::string_view body :
         {R"({"selector":{"n":{"$gte":0}},"limit":1000})", R"({"selector":{"n":{"$gte":3}},"skip":5,"limit":110})",
          R"({"selector":{"n":{"$gte":0}},"limit":1000,"sort":[{"n":"desc"}]})"}) {
        SCOPED_TRACE(body);
        // The stream is read on the same context that served the call. Declared before the reply,
        // the context also outlives it.
        boost::asio::io_context io;
        const Reply reply = t.call_on(io, "POST", "/alldata/_find", std::string(body));
        ASSERT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.stream) << "about 12 MB of documents";
        const std::string text = testing::read_whole(io, reply);
        // The expected text comes from running the same request directly against the database and
        // building the reply in memory. Comparing whole strings covers the bookmark and the order
        // of the keys as well as the documents.
        auto request = read_find_request(json::parse(body));
        ASSERT_TRUE(request);
        auto found = testing::run(t.app->state().db().find(request->options));
        ASSERT_TRUE(found);
        EXPECT_EQ(text, common::json::to_string(*find_reply(std::move(*found), *request)));
    }
    // The same large documents cut down to their ids make a small reply, so it is the size of what
    // is sent, and not of what is stored, that decides on the file.
    const Reply narrow = t.send("POST", "/alldata/_find", R"({"selector":{"n":{"$gte":0}},"fields":["_id"]})");
    EXPECT_FALSE(narrow.stream);
    EXPECT_EQ(ids_of(narrow).size(), 25u);
}

// Both requests are POSTs that change nothing, so the method alone must not advance the update
// counter.
TEST(FindRoute, AReadThatSucceedsWakesNoFeed) {
    TestApp t;
    const uint64_t before = t.app->state().updates();
    EXPECT_EQ(t.send("POST", "/alldata/_find", R"({"selector":{}})").status, 200);
    EXPECT_EQ(t.send("POST", "/alldata/_explain", R"({"selector":{}})").status, 200);
    EXPECT_EQ(t.app->state().updates(), before);
}

TEST(IndexRoutes, CreateListExplainAndFindThroughTheIndex) {
    TestApp t;
    // Even an empty database lists the built-in entry, hence a total of 1.
    EXPECT_EQ(t.call("GET", "/alldata/_index").body,
              R"({"indexes":[)" + std::string(ALL_DOCS_ENTRY) + R"(],"total_rows":1})");
    post(t, R"({"_id":"a","a":1,"b":2})");
    post(t, R"({"_id":"b","a":2})");

    // Without a name or `ddoc`, both are derived from the fields: "a" and "b" give "idx-a-b". The
    // requested type "text" has no effect, as the listing below says "json", and the same fields
    // sent without a type are reported as existing.
    const Reply created = t.send("POST", "/alldata/_index", R"({"index":{"fields":["a",{"b":"desc"}]},"type":"text"})");
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(created.body, R"({"id":"_design/idx-a-b","name":"idx-a-b","result":"created"})");
    EXPECT_EQ(t.send("POST", "/alldata/_index", R"({"index":{"fields":["a",{"b":"desc"}]}})").body,
              R"({"id":"_design/idx-a-b","name":"idx-a-b","result":"exists"})");
    // The listing writes each field with its direction, so the plain "a" becomes {"a":"asc"}.
    // Explain, further down, shows it as it was given.
    EXPECT_EQ(t.call("GET", "/alldata/_index").body,
              R"({"indexes":[)" + std::string(ALL_DOCS_ENTRY) +
                  R"(,{"ddoc":"_design/idx-a-b","def":{"fields":[{"a":"asc"},{"b":"desc"}]},"name":"idx-a-b",)"
                  R"("partitioned":false,"type":"json"}],"total_rows":2})");

    // The database name is the store's own (the memory store calls itself "test").
    EXPECT_EQ(t.send("POST", "/alldata/_explain", R"({"selector":{"a":{"$gt":0}},"limit":3,"bookmark":"x"})").body,
              R"({"dbname":"test","fields":null,"index":{"ddoc":"_design/idx-a-b","def":{"fields":["a",)"
              R"({"b":"desc"}]},"name":"idx-a-b","type":"json"},"selector":{"a":{"$gt":0}}})");
    // The condition on "a" is nested in `$and` and does not lead to the index, so explain names
    // the full scan although an index starting with "a" exists.
    EXPECT_EQ(body_of(t.send("POST", "/alldata/_explain", R"({"selector":{"$and":[{"a":1}]},"fields":["a"]})"))
                  .at("index")
                  .at("name"),
              "_all_docs");

    post(t, R"({"_id":"c","a":3})");  // after the index was built: the find brings its rows up to date
    EXPECT_EQ(ids_of(t.send("POST", "/alldata/_find", R"({"selector":{"a":{"$gte":2}}})")),
              (std::vector<std::string>{"b", "c"}));

    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"index":{"fields":["a",""]}})",
         "bad_request: index.fields must be a list of field names or {field: direction}"},
        {R"({"index":{"fields":["a"]},"ddoc":"shop"})",
         "bad_request: _design/shop is not a Mango index design document"},
    };
    // The design document must exist before the loop runs: the second refusal depends on finding a
    // "shop" written in another language.
    post(t, R"({"_id":"_design/shop","language":"javascript"})");
    for (const auto& [body, error] : refused) EXPECT_EQ(error_of(t.send("POST", "/alldata/_index", body)), error);
    // Still the built-in entry and idx-a-b: the refusals created nothing, and the JavaScript
    // design document is not listed as an index.
    EXPECT_EQ(body_of(t.call("GET", "/alldata/_index")).at("total_rows"), 2);
}

TEST(IndexRoutes, DesignDocumentsAreWrittenAsTheCaller) {
    TestApp t;
    // The layer runs around the routes and replaces the caller before passing the request on, so
    // the index is created in the name of a user who is not an administrator.
    t.app->add_outer_layer([](Request& request, Context& context, Next next) -> boost::asio::awaitable<Reply> {
        context.user = UserCtx{"terminal-7", {}};
        co_return co_await next(request, context);
    });
    const Reply refused = t.send("POST", "/alldata/_index", R"({"index":{"fields":["a"]}})");
    EXPECT_GE(refused.status, 400);
    // Just the built-in entry: the refused write left no index behind.
    EXPECT_EQ(body_of(t.call("GET", "/alldata/_index")).at("total_rows"), 1);
}

TEST(IndexDeletion, OneIndexThenTheLastTakesTheDesignDocument) {
    TestApp t;
    // Both indexes have the same field and share the design document "shop"; their names alone
    // tell them apart. Deleting the first must therefore keep the document for the second.
    for (const char* name : {"by_day", "by_week"}) {
        ASSERT_EQ(t.send("POST", "/alldata/_index",
                         R"({"index":{"fields":["d"]},"ddoc":"shop","name":")" + std::string(name) + R"("})")
                      .status,
                  200);
    }
    post(t, R"({"_id":"_design/js","language":"javascript","views":{"by_day":{}}})");
    // The type must be exactly "json" in lower case. The last target names a view that does exist,
    // but in a JavaScript design document, so it is not an index and is reported as missing.
    const std::vector<std::string> missing = {"/alldata/_index/shop/JSON/by_day", "/alldata/_index/shop/text/by_day",
                                              "/alldata/_index/nope/json/by_day", "/alldata/_index/shop/json/by_month",
                                              "/alldata/_index/js/json/by_day"};
    for (const auto& target : missing) {
        EXPECT_EQ(error_of(t.call("DELETE", target)), "not_found: missing") << target;
    }
    EXPECT_EQ(error_of(t.call("DELETE", "/other/_index/shop/json/by_day")), "not_found: Database does not exist.");

    // The design document may be given with its "_design/" prefix, as a separate segment here or
    // with an encoded slash below. The body of a DELETE is not parsed, so text that is not JSON
    // does no harm.
    EXPECT_EQ(t.call("DELETE", "/alldata/_index/_design/shop/json/by_day", R"(not json)").body, R"({"ok":true})");
    const json::value stored = body_of(t.call("GET", "/alldata/_index"));
    ASSERT_EQ(stored.at("total_rows"), 2);
    // Position 0 is the built-in entry, so the surviving index is at 1.
    EXPECT_EQ(stored.at("indexes").at(1).at("name"), "by_week");

    EXPECT_EQ(t.call("DELETE", "/alldata/_index/_design%2Fshop/json/by_week").body, R"({"ok":true})");
    EXPECT_EQ(body_of(t.call("GET", "/alldata/_index")).at("total_rows"), 1);
    EXPECT_EQ(error_of(t.call("DELETE", "/alldata/_index/shop/json/by_week")), "not_found: missing");
    // The registry forgot the index too: explain falls back to every document.
    EXPECT_EQ(body_of(t.send("POST", "/alldata/_explain", R"({"selector":{"d":1}})")).at("index").at("name"),
              "_all_docs");
}

// Elements are handled one by one, and a failure does not stop those after it. Each result repeats
// the id in the form the caller sent it.
TEST(IndexDeletion, BulkReportsEachElementAsGiven) {
    TestApp t;
    ASSERT_EQ(t.send("POST", "/alldata/_index", R"({"index":{"fields":["a"]},"ddoc":"q"})").status, 200);
    post(t, R"({"_id":"_design/js","language":"javascript"})");
    // An empty list is a valid request that deletes nothing.
    EXPECT_EQ(t.send("POST", "/alldata/_index/_bulk_delete", R"({"docids":[]})").body, R"({"fail":[],"success":[]})");
    // "q" and "_design/q" name the same document. The first deletes it, so the second no longer
    // finds it. "js" exists but is not an index document, and gets the same error as "none", which
    // does not exist.
    EXPECT_EQ(t.send("POST", "/alldata/_index/_bulk_delete", R"({"docids":["q","_design/q","js","none"]})").body,
              R"({"fail":[{"error":"not_found","id":"_design/q"},{"error":"not_found","id":"js"},)"
              R"({"error":"not_found","id":"none"}],"success":[{"id":"q","ok":true}]})");
    EXPECT_EQ(body_of(t.call("GET", "/alldata/_index")).at("total_rows"), 1);
    EXPECT_EQ(body_of(t.send("POST", "/alldata/_explain", R"({"selector":{"a":1}})")).at("index").at("name"),
              "_all_docs");
    // Having nothing to delete does not skip the database check.
    EXPECT_EQ(error_of(t.send("POST", "/other/_index/_bulk_delete", R"({"docids":[]})")),
              "not_found: Database does not exist.");
}

TEST(ViewRoutes, InformationAndRefusals) {
    TestApp t;
    ASSERT_EQ(t.send("POST", "/alldata/_index", R"({"index":{"fields":["a"]},"ddoc":"q"})").status, 200);
    // Of the two entries under `views`, "lib" has no `map` and is not a view, which is why the
    // information below counts 1.
    post(t, R"({"_id":"_design/js","views":{"by_a":{"map":"function(doc){}"},"lib":{"x":"y"}}})");

    EXPECT_EQ(t.call("GET", "/alldata/_design/js/_info").body,
              R"({"name":"js","view_index":{"collator_versions":["153.104"],"compact_running":false,)"
              R"("language":"javascript","purge_seq":0,"signature":"0","sizes":{"active":0,"disk":0,"external":0},)"
              R"("updater_running":false,"updates_pending":{"minimum":0,"preferred":0,"total":0},"view_count":1,)"
              R"("waiting_clients":0,"waiting_commit":false}})");
    // The encoded "_design/" prefix is dropped from the reported name. The index in this document
    // does not count as a view, so `view_count` is 0.
    const json::value query = body_of(t.call("GET", "/alldata/_design/_design%2Fq/_info"));
    EXPECT_EQ(query.at("name"), "q");
    EXPECT_EQ(query.at("view_index").at("language"), "query");
    EXPECT_EQ(query.at("view_index").at("view_count"), 0);
    EXPECT_EQ(t.call("GET", "/alldata/_design/none/_info").status, 404);

    for (const char* method : {"GET", "POST"}) {
        // Sends the same target by either method, with a JSON body that the GET does not need;
        // both must give the same answers.
        const auto call = [&](std::string_view target) { return t.send(method, target, "{}"); };
        // A view that is defined is refused with 400, because JavaScript is not run, while one
        // that is not defined gets 404. Clients can tell the two apart.
        const Reply defined = call("/alldata/_design/js/_view/by_a?limit=2");
        EXPECT_EQ(defined.status, 400) << method;
        EXPECT_TRUE(error_of(defined).starts_with("bad_request: JavaScript views are not supported. ")) << method;
        EXPECT_EQ(error_of(call("/alldata/_design/js/_view/lib")), "not_found: missing named view: lib");
        // "idx-a" is the name derived for the index on "a" in this design document. It can be used
        // by a find but not queried as a view.
        EXPECT_EQ(error_of(call("/alldata/_design/q/_view/idx-a")), "not_found: missing named view: idx-a");
        EXPECT_EQ(error_of(call("/other/_design/js/_view/by_a")), "not_found: Database does not exist.");
    }
    // The database does not exist here either, so 400 and 415 show that the query string and the
    // content type are checked before the lookup.
    EXPECT_EQ(t.call("GET", "/other/_design/js/_view/by_a?limit=x").status, 400);
    EXPECT_EQ(t.call("POST", "/other/_design/js/_view/by_a", "{}", {{"Content-Type", "text/plain"}}).status, 415);
}

}  // namespace
}  // namespace dorvikdb::server
