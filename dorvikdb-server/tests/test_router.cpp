// Route matching on the raw path: literals before parameters, decoded parameter values, 404, 405 and HEAD.
#include <dorvikdb/server/app.hpp>
#include <dorvikdb/server/router.hpp>

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

// Only fills the handler slot of a row. These tests match paths and never run a handler.
boost::asio::awaitable<Reply> unused(Request&, Context&) { co_return Reply{}; }

// The frame's rows plus stand-ins for the document routes later tables add.
RouteTable full_table() {
    RouteTable table;
    table.add(build_routes());
    for (auto [method, pattern] : std::initializer_list<std::pair<const char*, const char*>>{
             {"GET", "/{db}/_all_docs"},
             {"GET", "/{db}/_local/{*docid}"},
             {"GET", "/{db}/_design/{ddoc}"},
             {"GET", "/{db}/{docid}/{*attname}"},
             {"GET", "/{db}/{docid}"},
         }) {
        table.add(Route{method, pattern, unused});
    }
    return table;
}

TEST(RouteTable, MatchesTheRawPathAndDecodesParameters) {
    const RouteTable table = full_table();
    struct Case {
        const char* method;
        const char* path;
        const char* pattern;
        std::vector<std::pair<std::string, std::string>> params;
    };
    // Segments are split before decoding. "_design%2Fidx" is therefore one segment and goes to
    // {docid} as "_design/idx", while a real slash goes to the _design row. A plus sign is left as
    // it is, and "_session" is a literal only at the root; under a database it is an ordinary
    // document id.
    const std::vector<Case> cases = {
        {"GET", "/", "/", {}},
        {"GET", "/alldata/_all_docs", "/{db}/_all_docs", {{"db", "alldata"}}},
        {"GET", "/alldata/_session", "/{db}/{docid}", {{"db", "alldata"}, {"docid", "_session"}}},
        {"GET", "/_session", "/_session", {}},
        {"GET",
         "/alldata/doc1/photos/a.png",
         "/{db}/{docid}/{*attname}",
         {{"db", "alldata"}, {"docid", "doc1"}, {"attname", "photos/a.png"}}},
        {"GET", "/alldata/_local/a/b", "/{db}/_local/{*docid}", {{"db", "alldata"}, {"docid", "a/b"}}},
        {"GET", "/alldata/_design/idx", "/{db}/_design/{ddoc}", {{"db", "alldata"}, {"ddoc", "idx"}}},
        {"GET", "/alldata/_design%2Fidx", "/{db}/{docid}", {{"db", "alldata"}, {"docid", "_design/idx"}}},
        {"GET", "/alldata/my%20doc%C3%A9", "/{db}/{docid}", {{"db", "alldata"}, {"docid", "my doc\xC3\xA9"}}},
        {"GET", "/alldata/a+b", "/{db}/{docid}", {{"db", "alldata"}, {"docid", "a+b"}}},
        {"GET", "/alldata/", "/{db}/", {{"db", "alldata"}}},
        {"HEAD", "/alldata", "/{db}", {{"db", "alldata"}}},
        {"GET", "/_utils/", "/_utils/", {}},
        {"GET", "/_utils/a/b.js", "/_utils/{*path}", {{"path", "a/b.js"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const RouteMatch match = table.match(c.method, c.path);
        // Must hold before the next line, which reads through the route pointer.
        ASSERT_EQ(match.outcome, RouteMatch::Outcome::Found);
        EXPECT_EQ(match.route->pattern, c.pattern);
        std::vector<std::pair<std::string, std::string>> params;
        // Copied into pairs of strings so that names, values and their order are compared in one
        // go.
        for (const auto& p : match.params) params.emplace_back(p.name, p.value);
        EXPECT_EQ(params, c.params);
    }
}

TEST(RouteTable, UnknownPathsMethodsAndUndecodableParameters) {
    const RouteTable table = full_table();
    // A trailing slash makes a different path: "/_all_dbs/" does not fall back to "/_all_dbs". In
    // "//" the empty segment is not taken as a database name.
    EXPECT_EQ(table.match("GET", "/_all_dbs/").outcome, RouteMatch::Outcome::NoPath);
    EXPECT_EQ(table.match("GET", "/alldata/doc1/").outcome, RouteMatch::Outcome::NoPath);
    EXPECT_EQ(table.match("GET", "//").outcome, RouteMatch::Outcome::NoPath);

    // The path is known but not with this method, so the match lists the methods that would work.
    // HEAD appears next to GET although these tables answer it through the GET row.
    const RouteMatch patch = table.match("PATCH", "/alldata");
    ASSERT_EQ(patch.outcome, RouteMatch::Outcome::NoMethod);
    EXPECT_EQ(patch.allow, (std::vector<std::string>{"GET", "HEAD", "PUT", "POST", "DELETE"}));
    const RouteMatch session = table.match("PUT", "/_session");
    EXPECT_EQ(session.allow, (std::vector<std::string>{"GET", "HEAD", "POST", "DELETE"}));
    EXPECT_EQ(table.match("POST", "/_active_tasks").outcome, RouteMatch::Outcome::NoMethod);

    // The row is found but its value cannot be decoded: FF is not valid UTF-8, and "zz" is not
    // hex. This outcome is kept apart from NoPath so that the two can be answered differently.
    EXPECT_EQ(table.match("GET", "/alldata/%FF").outcome, RouteMatch::Outcome::BadParam);
    EXPECT_EQ(table.match("GET", "/alldata/%zz").outcome, RouteMatch::Outcome::BadParam);
}

TEST(RouteTable, RowsAddedLaterAreMatchedLikeTheFirst) {
    RouteTable table = full_table();
    // Added after the table is complete, to show that a late literal still takes precedence over
    // the {db} rows already there.
    table.add(Route{"GET", "/_hub/status", unused});
    EXPECT_EQ(table.match("GET", "/_hub/status").route->pattern, "/_hub/status");
    // The literal "_hub" wins its position: no database named "_hub" is tried after it.
    EXPECT_EQ(table.match("GET", "/_hub/other").outcome, RouteMatch::Outcome::NoPath);
    // Without the underscore no literal matches, so the same shape of path reaches the parameters.
    EXPECT_EQ(table.match("GET", "/hub/other").route->pattern, "/{db}/{docid}");
}

TEST(RouteTable, AnEmptySegmentUnderACatchAllFallsToTheCatchAllNotToTheFolderRow) {
    RouteTable table;
    // The folder row and the catch-all share a prefix, and "/app/" by itself belongs to the folder
    // row.
    table.add(Route{"GET", "/app/", unused});
    table.add(Route{"GET", "/app/{*rest}", unused});
    EXPECT_EQ(table.match("GET", "/app/").route->pattern, "/app/");
    const RouteMatch doubled = table.match("GET", "/app//index.html");
    ASSERT_EQ(doubled.outcome, RouteMatch::Outcome::Found);
    EXPECT_EQ(doubled.route->pattern, "/app/{*rest}");
    ASSERT_EQ(doubled.params.size(), 1u);
    // The catch-all keeps the second slash: for "/app//index.html" the rest is "/index.html", not
    // "index.html". A handler that joins this value to a folder has to expect a leading slash.
    EXPECT_EQ(doubled.params[0].value, "/index.html");
    // A plain parameter does not accept an empty segment, so {docid} fails here and the {*attname}
    // behind it is never reached.
    EXPECT_EQ(full_table().match("GET", "/alldata//x").outcome, RouteMatch::Outcome::NoPath);
}

TEST(RouteTable, APolicyGivenToOneRowTravelsWithItsMatchAndNoOther) {
    RouteTable table = full_table();
    // The result tells whether a row with exactly this method and pattern exists. The two calls
    // after it find none and change nothing, so a misspelt pattern shows up as false.
    EXPECT_TRUE(table.set_policy("PUT", "/{db}", 7));
    EXPECT_FALSE(table.set_policy("PATCH", "/{db}", 9));
    EXPECT_FALSE(table.set_policy("GET", "/{db}/_nothing", 9));
    EXPECT_EQ(table.match("PUT", "/alldata").route->policy, 7);
    // The same pattern's other rows, and HEAD served by the GET row, keep their own.
    EXPECT_EQ(table.match("GET", "/alldata").route->policy, 0);
    EXPECT_EQ(table.match("HEAD", "/alldata").route->policy, 0);
    // The match also points back to the table that produced it, so that table has to outlive any
    // use of the match.
    EXPECT_EQ(table.match("GET", "/alldata").table, &table);
}

}  // namespace
}  // namespace dorvikdb::server
