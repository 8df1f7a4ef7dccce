// The frame over a scripted server: the one-time database check, its retry, destroy, and the operations that
// need no server.
#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

namespace dorvikdb::testing {
namespace {

constexpr const char* INFO = R"({"db_name":"db","doc_count":1,"update_seq":5})";

// Answers the database URL's GETs from `probes` in order (then 200), and everything else with `other`.
StubServer::Handler database_probes(std::vector<uint16_t> probes, StubReply other = json_reply(200, INFO)) {
    auto left = std::make_shared<std::deque<uint16_t>>(probes.begin(), probes.end());
    return [left, other](const StubRequest& request) {
        if (request.method == "GET" && request.target == "/db" && !left->empty()) {
            const uint16_t status = left->front();
            left->pop_front();
            return json_reply(status, status == 200 ? INFO : R"({"error":"e","reason":"r"})");
        }
        return other;
    };
}

TEST(HttpAdapterFrame, TrailingSlashesAreDropped) {
    auto client = common::http::Client::create(boost::asio::system_executor());
    ASSERT_TRUE(client);
    for (const char* url : {"http://h/db", "http://h/db/", "http://h/db///"}) {
        EXPECT_EQ(http_adapter_new(url, *client)->base_url(), "http://h/db") << url;
    }
    EXPECT_EQ(http_adapter_new("///", *client)->base_url(), "");
}

TEST(HttpAdapterFrame, AMissingDatabaseIsCreatedOnceBeforeTheFirstRequest) {
    for (const uint16_t put_status : {201, 412}) {
        bool created = false;
        StubServer stub([&](const StubRequest& request) {
            if (request.method == "PUT") {
                created = true;
                return json_reply(put_status, R"({"error":"file_exists","reason":"exists"})");
            }
            if (!created) return json_reply(404, R"({"error":"not_found","reason":"Database does not exist."})");
            return json_reply(200, INFO);
        });
        RemoteRun remote;
        auto infos = remote.run(stub.url("/db"), [](HttpAdapter& adapter) -> asio::awaitable<int> {
            int ok = 0;
            for (int i = 0; i < 2; ++i) ok += (co_await adapter.info()).has_value() ? 1 : 0;
            co_return ok;
        });
        EXPECT_EQ(infos, 2) << put_status;
        EXPECT_EQ(stub.lines(), (std::vector<std::string>{"GET /db", "PUT /db", "GET /db", "GET /db"})) << put_status;
        EXPECT_EQ(stub.requests()[1].body, "");
    }
}

TEST(HttpAdapterFrame, AFailedCheckIsReportedAndRunAgainByTheNextOperation) {
    StubServer stub(database_probes({401, 401}));
    RemoteRun remote;
    auto kinds = remote.run(stub.url("/db"), [](HttpAdapter& adapter) -> asio::awaitable<std::vector<DbErrorKind>> {
        std::vector<DbErrorKind> out;
        for (int i = 0; i < 2; ++i) {
            auto info = co_await adapter.info();
            out.push_back(info ? DbErrorKind::Database : info.error().kind());
        }
        co_return out;
    });
    EXPECT_EQ(kinds, (std::vector<DbErrorKind>{DbErrorKind::Unauthorized, DbErrorKind::Unauthorized}));
    EXPECT_EQ(stub.lines(), (std::vector<std::string>{"GET /db", "GET /db"}));
}

TEST(HttpAdapterFrame, Status500IsRetriedWithDoublingBackOffAnd503IsNot) {
    struct Case {
        std::vector<uint16_t> probes;
        size_t sends;
        std::vector<milliseconds> sleeps;
        std::optional<std::string> error;
    };
    const std::vector<milliseconds> all = {milliseconds(10),  milliseconds(20),  milliseconds(40), milliseconds(80),
                                           milliseconds(160), milliseconds(320), milliseconds(640)};
    const Case cases[] = {
        {{500, 500, 200}, 3, {milliseconds(10), milliseconds(20)}, std::nullopt},
        {{500, 500, 500, 500, 500, 500, 500, 500},
         8,
         all,
         "database error: HTTP 500 Internal Server Error: {\"error\":\"e\",\"reason\":\"r\"}"},
        {{503}, 1, {}, "database error: HTTP 503 Service Unavailable: {\"error\":\"e\",\"reason\":\"r\"}"},
    };
    for (const auto& c : cases) {
        StubServer stub(database_probes(c.probes));
        RemoteRun remote;
        auto checked =
            remote.run(stub.url("/db"), [](HttpAdapter& adapter) -> asio::awaitable<std::optional<std::string>> {
                auto result = co_await adapter.ensure_database();
                co_return result ? std::nullopt : std::optional<std::string>(result.error().message());
            });
        EXPECT_EQ(checked, c.error);
        EXPECT_EQ(stub.requests().size(), c.sends);
        EXPECT_EQ(remote.sleeps, c.sleeps);
    }
}

TEST(HttpAdapterFrame, ConcurrentFirstOperationsShareOneCheck) {
    StubServer stub(database_probes({}));
    RemoteRun remote;
    auto ok = remote.run(stub.url("/db"), [](HttpAdapter& adapter) -> asio::awaitable<int> {
        auto executor = co_await asio::this_coro::executor;
        auto finished = std::make_shared<int>(0);
        auto succeeded = std::make_shared<int>(0);
        for (int i = 0; i < 5; ++i) {
            asio::co_spawn(
                executor,
                [&adapter, finished, succeeded]() -> asio::awaitable<void> {
                    if (co_await adapter.info()) ++*succeeded;
                    ++*finished;
                },
                asio::detached);
        }
        while (*finished < 5) co_await common::testing::yield();
        co_return *succeeded;
    });
    EXPECT_EQ(ok, 5);
    const auto lines = stub.lines();
    // One check, then the five operations' own requests.
    EXPECT_EQ(lines.size(), 6u);
}

TEST(HttpAdapterFrame, DestroyMakesTheNextOperationCheckAndCreateAgain) {
    bool exists = true;
    StubServer stub([&](const StubRequest& request) {
        if (request.method == "DELETE") {
            const bool had = exists;
            exists = false;
            return json_reply(had ? 200 : 404, had ? R"({"ok":true})" : R"({"error":"not_found","reason":"missing"})");
        }
        if (request.method == "PUT") {
            exists = true;
            return json_reply(201, R"({"ok":true})");
        }
        return exists ? json_reply(200, INFO) : json_reply(404, R"({"error":"not_found","reason":"missing"})");
    });
    RemoteRun remote;
    auto ok = remote.run(stub.url("/db"), [](HttpAdapter& adapter) -> asio::awaitable<bool> {
        const bool first = (co_await adapter.info()).has_value();
        const bool destroyed = (co_await adapter.destroy()).has_value();
        const bool again = (co_await adapter.destroy()).has_value();  // 404: nothing left, still success
        const bool second = (co_await adapter.info()).has_value();
        co_return first&& destroyed&& again&& second;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(
        stub.lines(),
        (std::vector<std::string>{"GET /db", "GET /db", "DELETE /db", "DELETE /db", "GET /db", "PUT /db", "GET /db"}));
}

TEST(HttpAdapterFrame, DestroyRetries500AndThenFails) {
    StubServer stub([](const StubRequest&) { return json_reply(500, "oops"); });
    RemoteRun remote;
    auto destroyed = remote.run(stub.url("/db"), [](HttpAdapter& adapter) -> asio::awaitable<std::string> {
        auto result = co_await adapter.destroy();
        co_return result ? "ok" : result.error().message();
    });
    EXPECT_EQ(destroyed, "database error: HTTP 500 Internal Server Error: oops");
    EXPECT_EQ(stub.requests().size(), 8u);
    EXPECT_EQ(remote.sleeps.size(), 7u);
}

TEST(HttpAdapterFrame, SubscribeAndNoopNeedNoServer) {
    RemoteRun remote;
    auto ok = remote.run("http://127.0.0.1:1/db", [](HttpAdapter& adapter) -> asio::awaitable<bool> {
        const bool none = !adapter.subscribe().has_value();
        co_return none && (co_await adapter.noop()).has_value();
    });
    EXPECT_TRUE(ok);
}

TEST(HttpAdapterFrame, TransportFailuresAreDatabaseErrorsWithoutCredentials) {
    RemoteRun remote;
    auto error = remote.run("http://cloud:t0ken-s3cret@127.0.0.1:1/db",
                            [](HttpAdapter& adapter) -> asio::awaitable<std::pair<DbErrorKind, std::string>> {
                                auto info = co_await adapter.info();
                                if (info) co_return std::pair{DbErrorKind::NotFound, std::string("success")};
                                co_return std::pair{info.error().kind(), info.error().detail()};
                            });
    EXPECT_EQ(error.first, DbErrorKind::Database);
    EXPECT_NE(error.second.find("error sending request for url (http://127.0.0.1:1/db)"), std::string::npos)
        << error.second;
    EXPECT_EQ(error.second.find("t0ken-s3cret"), std::string::npos) << error.second;
}

}  // namespace
}  // namespace dorvikdb::testing
