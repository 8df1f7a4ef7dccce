// Every operation's request, byte for byte, and how its reply becomes the result, over a scripted server.
#include "support.hpp"

#include <common/json.hpp>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace dorvikdb::testing {
namespace {

namespace json = boost::json;

constexpr const char* CHANGES = R"({"results":[],"last_seq":0})";
constexpr const char* ALL_DOCS = R"({"total_rows":0,"rows":[]})";

// Runs one operation per entry and answers the request lines it sent after the check.
template <class Op>
std::vector<std::string> lines_of(StubServer& stub, Op op) {
    RemoteRun remote;
    remote.run(stub.url("/db"), [&](HttpAdapter& adapter) -> asio::awaitable<bool> {
        co_await op(adapter);
        co_return true;
    });
    return after_check(stub);
}

TEST(HttpAdapterEndpoints, ChangesQueriesInTheirFixedOrder) {
    const struct {
        ChangesQuery query;
        const char* line;
        const char* body;
    } cases[] = {
        {{}, "GET /db/_changes?since=0", ""},
        {{.since = Seq(std::string("12-abc"))}, "GET /db/_changes?since=12-abc", ""},
        {{.conflicts = true}, "GET /db/_changes?since=0&include_docs=true&conflicts=true", ""},
        {{.limit = 5, .descending = true, .include_docs = true, .conflicts = true, .all_leaves = true},
         "GET /db/_changes?since=0&include_docs=true&descending=true&limit=5&conflicts=true&style=all_docs",
         ""},
        {{.limit = 0}, "GET /db/_changes?since=0&limit=0", ""},
        {{.doc_ids = std::vector<std::string>{}}, "POST /db/_changes?since=0&filter=_doc_ids", R"({"doc_ids":[]})"},
        {{.doc_ids = std::vector<std::string>{"a"}, .selector = json::parse(R"({"x":1})")},
         "POST /db/_changes?since=0&filter=_doc_ids",
         R"({"doc_ids":["a"]})"},
        {{.selector = json::parse(R"({"x":1})")},
         "POST /db/_changes?since=0&filter=_selector",
         R"({"selector":{"x":1}})"},
    };
    for (const auto& c : cases) {
        StubServer stub([](const StubRequest& request) {
            return request.target == "/db" ? json_reply(200, DB_INFO) : json_reply(200, CHANGES);
        });
        auto lines = lines_of(stub, [&](HttpAdapter& adapter) -> asio::awaitable<void> {
            auto query = c.query;
            EXPECT_TRUE(co_await adapter.changes(std::move(query)));
        });
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        EXPECT_EQ(stub.requests().back().body, c.body) << c.line;
    }
}

TEST(HttpAdapterEndpoints, ChangesRowsCarryConflictsOnlyWhenWellFormed) {
    StubServer stub(
        routes({{"GET /db/_changes?since=3&include_docs=true&conflicts=true", json_reply(200, R"({"results":[
            {"seq":4,"id":"a","changes":[{"rev":"2-x"}],"doc":{"_id":"a","_conflicts":["2-y","2-z"]}},
            {"seq":"5-g","id":"b","changes":[],"deleted":true,"doc":{"_conflicts":[]}},
            {"seq":-1,"id":"c","changes":[],"doc":{"_conflicts":["1-a",2]}},
            {"seq":6,"id":"d","changes":[],"doc":null}],"last_seq":"7"})")}}));
    RemoteRun remote;
    auto feed = remote.run(stub.url("/db"), [](HttpAdapter& adapter) -> asio::awaitable<ChangesResponse> {
        ChangesQuery query{.since = Seq(3), .conflicts = true};
        auto read = co_await adapter.changes(std::move(query));
        co_return read ? *read : ChangesResponse{};
    });
    ASSERT_EQ(feed.results.size(), 4u);
    EXPECT_EQ(feed.last_seq, Seq(7));
    EXPECT_EQ(feed.results[0].conflicts, (std::vector<std::string>{"2-y", "2-z"}));
    EXPECT_EQ(feed.results[0].changes.at(0).rev, "2-x");
    EXPECT_FALSE(feed.results[0].doc);  // fetched for the conflicts only
    EXPECT_EQ(feed.results[1].seq, Seq(std::string("5-g")));
    EXPECT_TRUE(feed.results[1].deleted);
    EXPECT_FALSE(feed.results[1].conflicts);
    EXPECT_EQ(feed.results[2].seq, Seq(0));
    EXPECT_FALSE(feed.results[2].conflicts);
    EXPECT_FALSE(feed.results[3].conflicts);
}

TEST(HttpAdapterEndpoints, WaitForChangeIsOneLongPoll) {
    const struct {
        std::chrono::nanoseconds timeout;
        const char* line;
        const char* reply;
        WaitOutcome outcome;
    } cases[] = {
        {std::chrono::seconds(25), "GET /db/_changes?since=9&feed=longpoll&limit=1&timeout=25000", CHANGES,
         WaitOutcome::TimedOut},
        {std::chrono::milliseconds(1500), "GET /db/_changes?since=9&feed=longpoll&limit=1&timeout=1500",
         R"({"results":[{"seq":10,"id":"a","changes":[{"rev":"1-a"}]}],"last_seq":10})", WaitOutcome::Changed},
        {std::chrono::microseconds(900), "GET /db/_changes?since=9&feed=longpoll&limit=1&timeout=0", CHANGES,
         WaitOutcome::TimedOut},
    };
    for (const auto& c : cases) {
        StubServer stub(routes({{std::string("GET ") + (c.line + 4), json_reply(200, c.reply)}}));
        RemoteRun remote;
        auto outcome = remote.run(stub.url("/db"), [&](HttpAdapter& adapter) -> asio::awaitable<int> {
            auto waited = co_await adapter.wait_for_change(Seq(9), c.timeout);
            co_return waited ? static_cast<int>(*waited) : -1;
        });
        EXPECT_EQ(outcome, static_cast<int>(c.outcome)) << c.line;
        EXPECT_EQ(after_check(stub), std::vector<std::string>{c.line});
    }
}

TEST(HttpAdapterEndpoints, GetAndAllDocsQueries) {
    const struct {
        std::function<asio::awaitable<void>(HttpAdapter&)> op;
        const char* line;
        const char* body;
    } cases[] = {
        {[](HttpAdapter& a) -> asio::awaitable<void> { co_await a.get("a/b", NO_OPTIONS); }, "GET /db/a%2Fb", ""},
        {[](HttpAdapter& a) -> asio::awaitable<void> { co_await a.get("_design/x y", NO_OPTIONS); },
         "GET /db/_design/x%20y", ""},
        {[](HttpAdapter& a) -> asio::awaitable<void> {
             GetOptions options{.rev = "1-abc", .conflicts = true, .attachments = true};
             co_await a.get("d", options);
         },
         "GET /db/d?rev=1-abc&conflicts=true&attachments=true", ""},
        {[](HttpAdapter& a) -> asio::awaitable<void> {
             GetOptions options{.rev = "1-a",
                                .open_revs = OpenRevs(std::vector<std::string>{"1-a", "2-b"}),
                                .revs = true,
                                .revs_info = true,
                                .latest = true};
             co_await a.get("d", options);
         },
         "GET /db/d?rev=1-a&revs=true&revs_info=true&latest=true&open_revs=%5B%221-a%22%2C%222-b%22%5D", ""},
        {[](HttpAdapter& a) -> asio::awaitable<void> {
             GetOptions options{.open_revs = OpenRevs(AllLeaves{})};
             co_await a.get("d", options);
         },
         "GET /db/d?open_revs=all", ""},
        {[](HttpAdapter& a) -> asio::awaitable<void> { co_await a.all_docs(ALL_DOCS_DEFAULTS); }, "GET /db/_all_docs",
         ""},
        {[](HttpAdapter& a) -> asio::awaitable<void> {
             AllDocsOptions options{.start_key = "a", .skip = 5, .limit = 10};
             co_await a.all_docs(options);
         },
         "GET /db/_all_docs?startkey=%22a%22&limit=10&skip=5", ""},
        {[](HttpAdapter& a) -> asio::awaitable<void> {
             AllDocsOptions options{.key = "k",
                                    .keys = std::vector<std::string>{"x", "y"},
                                    .start_key = "s",
                                    .end_key = "e",
                                    .inclusive_end = false,
                                    .descending = true,
                                    .include_docs = true,
                                    .conflicts = true,
                                    .update_seq = true};
             co_await a.all_docs(options);
         },
         "POST /db/_all_docs?include_docs=true&descending=true&startkey=%22s%22&endkey=%22e%22&key=%22k%22&"
         "inclusive_end=false&conflicts=true&update_seq=true",
         R"({"keys":["x","y"]})"},
    };
    for (const auto& c : cases) {
        StubServer stub([](const StubRequest& request) {
            if (request.target == "/db") return json_reply(200, DB_INFO);
            return json_reply(200, request.target.starts_with("/db/_all_docs") ? ALL_DOCS : R"({"_id":"d"})");
        });
        EXPECT_EQ(lines_of(stub, c.op), std::vector<std::string>{c.line});
        EXPECT_EQ(stub.requests().back().body, c.body) << c.line;
        // A document read asks for JSON (a server would answer open_revs as multipart otherwise).
        const bool read = !std::string_view(c.line).contains("_all_docs");
        EXPECT_EQ(stub.requests().back().header("Accept") == "application/json", read) << c.line;
    }
}

TEST(HttpAdapterEndpoints, OpenRevsPicksTheLiveHighestRevision) {
    const struct {
        const char* reply;
        std::optional<std::string> rev;  // none: the error below
        const char* error;
    } cases[] = {
        {R"([{"ok":{"_id":"d","_rev":"3-c","_deleted":true}},{"ok":{"_id":"d","_rev":"2-b"}}])", "2-b", ""},
        {R"([{"ok":{"_id":"d","_rev":"2-a"}},{"ok":{"_id":"d","_rev":"2-b"}},{"missing":"4-x"}])", "2-b", ""},
        {R"([{"missing":"1-x"}])", std::nullopt, "not found: d"},
        {R"({"_id":"d"})", std::nullopt, "database error: unexpected open_revs response"},
    };
    for (const auto& c : cases) {
        StubServer stub(routes({{"GET /db/d?open_revs=all", json_reply(200, c.reply)}}));
        RemoteRun remote;
        auto got = remote.run(stub.url("/db"), [](HttpAdapter& adapter) -> asio::awaitable<std::string> {
            GetOptions options{.open_revs = OpenRevs(AllLeaves{})};
            auto doc = co_await adapter.get("d", options);
            co_return doc ? doc->rev->to_string() : doc.error().message();
        });
        EXPECT_EQ(got, c.rev ? *c.rev : std::string(c.error)) << c.reply;
    }
}

Document doc_with(std::string id, json::value body) {
    Document doc;
    doc.id = std::move(id);
    doc.body = std::move(body);
    return doc;
}

json::value nested_object(size_t depth) {
    json::value inner = json::object();
    for (size_t i = 1; i < depth; ++i) inner = json::object{{"a", std::move(inner)}};
    return inner;
}

TEST(HttpAdapterEndpoints, BulkDocsSkipsTooDeepDocumentsAndMergesResults) {
    const char* two_results = R"([{"ok":true,"id":"a","rev":"1-a"},{"id":"c","error":"conflict","reason":"c"}])";
    const struct {
        bool new_edits;
        const char* reply;
        const char* sent;
        std::vector<std::string> results;  // id:ok:error
    } cases[] = {
        {true,
         two_results,
         R"({"docs":[{"_id":"a","x":1},{"_id":"c","x":3}]})",
         {"a:1:", "b:0:bad_request", "c:0:conflict"}},
        {true,
         R"([{"ok":true,"id":"a","rev":"1-a"}])",
         R"({"docs":[{"_id":"a","x":1},{"_id":"c","x":3}]})",
         {"a:1:", "b:0:bad_request"}},
        {false,
         two_results,
         R"({"docs":[{"_id":"a","x":1},{"_id":"c","x":3}],"new_edits":false})",
         {"b:0:bad_request", "a:1:", "c:0:conflict"}},
    };
    for (const auto& c : cases) {
        StubServer stub(routes({{"POST /db/_bulk_docs", json_reply(201, c.reply)}}));
        RemoteRun remote;
        auto results =
            remote.run(stub.url("/db"), [&](HttpAdapter& adapter) -> asio::awaitable<std::vector<std::string>> {
                std::vector<Document> docs = {doc_with("a", json::object{{"x", 1}}),
                                              doc_with("b", json::object{{"deep", nested_object(1001)}}),
                                              doc_with("c", json::object{{"x", 3}})};
                BulkDocsOptions options{.new_edits = c.new_edits};
                auto written = co_await adapter.bulk_docs(std::move(docs), options);
                std::vector<std::string> out;
                if (!written) co_return out;
                for (const auto& r : *written)
                    out.push_back(r.id + ":" + (r.ok ? "1" : "0") + ":" + std::string(r.error_name().value_or("")));
                co_return out;
            });
        EXPECT_EQ(results, c.results) << c.reply;
        EXPECT_EQ(stub.requests().back().body, c.sent);
        EXPECT_EQ(stub.requests().back().header("Content-Type"), "application/json");
    }
}

TEST(HttpAdapterEndpoints, BulkDocsWithNothingToSendSendsNothing) {
    StubServer stub(routes({}));
    RemoteRun remote;
    auto count = remote.run(stub.url("/db"), [](HttpAdapter& adapter) -> asio::awaitable<size_t> {
        std::vector<Document> none;
        auto written = co_await adapter.bulk_docs(std::move(none), NEW_EDITS);
        co_return written ? written->size() : 99;
    });
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(after_check(stub).empty());
}

TEST(HttpAdapterEndpoints, BulkGetFillsAttachmentLengthsAndPassesErrorsOn) {
    StubServer stub(
        routes({{"POST /db/_bulk_get?revs=true&attachments=true&latest=true", json_reply(200, R"({"results":[
        {"id":"a","docs":[{"ok":{"_rev":"1-a","_id":"a","_attachments":{"x":{"data":"aGk="},"y":{"data":"aGk=","length":7}}}}]},
        {"id":"b","docs":[{"error":{"id":"b","rev":"1-b","error":"not_found","reason":"missing"}},{}]}]})")}}));
    RemoteRun remote;
    auto fetched = remote.run(stub.url("/db"), [](HttpAdapter& adapter) -> asio::awaitable<BulkGetResponse> {
        std::vector<BulkGetItem> items = {{"a", "1-a"}, {"b", std::nullopt}};
        auto read = co_await adapter.bulk_get(std::move(items));
        co_return read ? *read : BulkGetResponse{};
    });
    EXPECT_EQ(stub.requests().back().body, R"({"docs":[{"id":"a","rev":"1-a"},{"id":"b"}]})");
    EXPECT_EQ(stub.requests().back().header("Accept"), "application/json");
    ASSERT_EQ(fetched.results.size(), 2u);
    EXPECT_EQ(
        common::json::to_string(*fetched.results[0].docs[0].ok),
        R"({"_attachments":{"x":{"data":"aGk=","length":2},"y":{"data":"aGk=","length":7}},"_id":"a","_rev":"1-a"})");
    ASSERT_EQ(fetched.results[1].docs.size(), 2u);
    EXPECT_EQ(fetched.results[1].docs[0].error->error, "not_found");
    EXPECT_FALSE(fetched.results[1].docs[1].ok);
    EXPECT_FALSE(fetched.results[1].docs[1].error);
}

TEST(HttpAdapterEndpoints, AttachmentAndLocalDocumentRequests) {
    StubServer stub(routes({
        {"GET /db/a%2Fb/x%20y.txt", StubReply{200, {{"Content-Type", "image/png"}}, std::string("\x89PNG\0\xff", 6)}},
        {"PUT /db/_design/app/i.png?rev=", json_reply(201, R"({"id":"_design/app","rev":"2-b"})")},
        {"DELETE /db/d/n?rev=1-a", json_reply(200, R"({"ok":false,"id":"d","rev":"2-c"})")},
        {"PUT /db/d/bad?rev=1-a", json_reply(201, R"({"ok":true,"id":"d"})")},
        {"GET /db/_local/a%2Fb", json_reply(200, R"({"_id":"_local/a/b","n":1})")},
        {"DELETE /db/_local/a%2Fb?rev=", json_reply(200, R"({"ok":true})")},
        {"PUT /db/_local/cp", json_reply(201, R"({"ok":true,"id":"_local/cp","rev":"0-1"})")},
    }));
    RemoteRun remote;
    auto texts = remote.run(stub.url("/db"), [](HttpAdapter& adapter) -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto bytes = co_await adapter.get_attachment("a/b", "x y.txt", LATEST);
        out.push_back(bytes ? *bytes : bytes.error().message());
        auto put = co_await adapter.put_attachment("_design/app", "i.png", "", "data", "image/png");
        out.push_back(put ? put->id + " " + put->rev.value_or("") + (put->ok ? " ok" : " no") : put.error().message());
        auto removed = co_await adapter.remove_attachment("d", "n", "1-a");
        out.push_back(removed ? (removed->ok ? "ok" : "not ok") + std::string(removed->error ? " error" : "")
                              : removed.error().message());
        auto bad = co_await adapter.put_attachment("d", "bad", "1-a", "x", "text/plain");
        out.push_back(bad ? "read" : std::string(bad.error().message().substr(0, 38)));
        auto line_break = co_await adapter.put_attachment("d", "n", "1-a", "x", "text/plain\r\nX-Evil: 1");
        out.push_back(line_break ? "sent" : std::string(error_name(line_break.error().kind())));
        out.push_back((co_await adapter.remove_local("a/b")) ? "removed" : "kept");
        out.push_back((co_await adapter.remove_local("gone")) ? "removed" : "kept");
        auto cp = json::parse(R"({"_rev":"0-1","last_seq":3})");
        out.push_back((co_await adapter.put_local("cp", cp)) ? "stored" : "refused");
        co_return out;
    });
    EXPECT_EQ(texts,
              (std::vector<std::string>{std::string("\x89PNG\0\xff", 6), "_design/app 2-b ok", "not ok",
                                        "database error: missing field `rev` at", "internal_server_error", "removed",
                                        "kept", "stored"}));
    EXPECT_EQ(after_check(stub),
              (std::vector<std::string>{"GET /db/a%2Fb/x%20y.txt", "PUT /db/_design/app/i.png?rev=",
                                        "DELETE /db/d/n?rev=1-a", "PUT /db/d/bad?rev=1-a", "GET /db/_local/a%2Fb",
                                        "DELETE /db/_local/a%2Fb?rev=", "GET /db/_local/gone", "PUT /db/_local/cp"}));
    const auto requests = stub.requests();
    EXPECT_EQ(requests[2].header("Content-Type"), "image/png");
    EXPECT_EQ(requests[2].body, "data");
    EXPECT_EQ(requests.back().body, R"({"_rev":"0-1","last_seq":3})");
}

TEST(HttpAdapterEndpoints, TooDeepLocalDocumentsAreRefusedBeforeAnyRequest) {
    StubServer stub(routes({{"PUT /db/_local/cp", json_reply(201, R"({"ok":true})")}}));
    RemoteRun remote;
    auto outcomes = remote.run(stub.url("/db"), [](HttpAdapter& adapter) -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto deep = co_await adapter.put_local("cp", nested_object(1001));
        out.push_back(deep ? "sent" : deep.error().message());
        auto limit = co_await adapter.put_local("cp", nested_object(1000));
        out.push_back(limit ? "sent" : limit.error().message());
        co_return out;
    });
    EXPECT_EQ(outcomes,
              (std::vector<std::string>{"bad request: Document nesting exceeds the maximum depth of 1000", "sent"}));
    EXPECT_EQ(stub.lines(), (std::vector<std::string>{"GET /db", "PUT /db/_local/cp"}));
}

TEST(HttpAdapterEndpoints, DatabaseRequestsAndTheirReplies) {
    StubServer stub(routes({
        {"GET /", json_reply(200, R"({"couchdb":"Welcome","uuid":"6a1f"})")},
        {"GET /db",
         json_reply(200, R"({"db_name":"db","doc_count":3,"doc_del_count":1,"update_seq":"17-abc","purge_seq":-3})")},
        {"POST /db/_compact", json_reply(202, "not json")},
        {"POST /db/_purge", json_reply(201, R"({"purge_seq":null,"purged":{}})")},
        {"GET /db/_security", json_reply(200, R"({"admins":{"names":["a"]},"z":1})")},
        {"PUT /db/_security", json_reply(200, R"({"ok":true})")},
        {"POST /db/_revs_diff", json_reply(200, R"({"a":{"missing":["2-x"],"possible_ancestors":["1-x"]}})")},
    }));
    RemoteRun remote;
    auto texts = remote.run(stub.url("/db"), [](HttpAdapter& adapter) -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto id = co_await adapter.id();
        auto again = co_await adapter.id();
        out.push_back(id && again ? *id + " " + *again : "no id");
        auto info = co_await adapter.info();
        out.push_back(info ? info->update_seq.to_string() + " " + info->purge_seq.to_string() + " " +
                              std::to_string(info->doc_del_count)
                           : info.error().message());
        out.push_back((co_await adapter.compact()) ? "compacted" : "not compacted");
        PurgeRequest nothing;
        auto purged = co_await adapter.purge(std::move(nothing));
        out.push_back(purged ? (purged->purge_seq ? "seq" : "no seq") : purged.error().message());
        auto security = co_await adapter.get_security();
        out.push_back(security ? common::json::encode(*security) : security.error().message());
        if (security) out.push_back((co_await adapter.put_security(*security)) ? "put" : "not put");
        RevsDiffRequest request{{"a", {"2-x", "1-x"}}};
        auto diff = co_await adapter.revs_diff(std::move(request));
        out.push_back(diff ? diff->at("a").possible_ancestors.at(0) : diff.error().message());
        co_return out;
    });
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "6a1fdb 6a1fdb", "17-abc 0 1", "compacted", "no seq",
                  R"({"admins":{"names":["a"],"roles":[]},"members":{"names":[],"roles":[]},"z":1})", "put", "1-x"}));
    EXPECT_EQ(stub.lines(),
              (std::vector<std::string>{"GET /", "GET /db", "GET /db", "POST /db/_compact", "POST /db/_purge",
                                        "GET /db/_security", "PUT /db/_security", "POST /db/_revs_diff"}));
    const auto requests = stub.requests();
    EXPECT_EQ(requests[3].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[3].body, "");
    EXPECT_EQ(requests[4].body, "{}");
    EXPECT_EQ(requests[6].body, R"({"admins":{"names":["a"],"roles":[]},"members":{"names":[],"roles":[]},"z":1})");
    EXPECT_EQ(requests[7].body, R"({"a":["2-x","1-x"]})");
}

TEST(HttpAdapterEndpoints, IdFallsBackToTheUrlWithoutCredentialsAndAsksAgain) {
    for (const char* root : {R"(401 {"error":"unauthorized","reason":"x"})", "200 not json", R"(200 {"uuid":5})"}) {
        const uint16_t status = static_cast<uint16_t>(std::stoi(root));
        StubServer stub(routes({{"GET /", json_reply(status, std::string(root + 4))}}));
        RemoteRun remote;
        const std::string url = "http://user:pa55@127.0.0.1:" + std::to_string(stub.port()) + "/db/";
        auto ids = remote.run(url, [](HttpAdapter& adapter) -> asio::awaitable<std::string> {
            auto first = co_await adapter.id();
            auto second = co_await adapter.id();
            co_return (first ? *first : "error") + " " + (second ? *second : "error");
        });
        const std::string plain = "http://127.0.0.1:" + std::to_string(stub.port()) + "/db";
        EXPECT_EQ(ids, plain + " " + plain) << root;
        EXPECT_EQ(stub.lines(), (std::vector<std::string>{"GET /", "GET /"})) << root;
    }
    RemoteRun remote;
    auto unreachable = remote.run("http://127.0.0.1:1/db", [](HttpAdapter& adapter) -> asio::awaitable<int> {
        auto id = co_await adapter.id();
        co_return id ? -1 : static_cast<int>(id.error().kind());
    });
    EXPECT_EQ(unreachable, static_cast<int>(DbErrorKind::Database));
}

}  // namespace
}  // namespace dorvikdb::testing
