// Running the adapter in tests: on a fresh io_context, with its retry back-off on a virtual clock that a
// driver moves forward whenever someone sleeps on it (recording each sleep), so no back-off is slept for real.
#pragma once

#include <dorvikdb/adapter_http/http_adapter.hpp>

#include <common/testing/coroutines.hpp>
#include <common/testing/http_stub.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace dorvikdb::testing {

namespace asio = boost::asio;
using common::testing::StubReply;
using common::testing::StubRequest;
using common::testing::StubServer;
using std::chrono::milliseconds;

inline StubReply json_reply(uint16_t status, std::string body) {
    return StubReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

struct RemoteRun {
    common::async::Clock clock = common::async::Clock::manual();
    std::vector<milliseconds> sleeps;

    // Runs `body(adapter)` against the database at `url`; `body` answers an awaitable.
    template <class Body>
    auto run(std::string url, Body body) {
        return common::testing::run(drive(std::move(url), std::move(body)));
    }

private:
    template <class Body>
    auto drive(std::string url, Body body) -> decltype(body(std::declval<HttpAdapter&>())) {
        auto executor = co_await asio::this_coro::executor;
        auto client = common::http::Client::create(executor);
        if (!client) throw std::runtime_error(client.error().message);
        auto adapter = http_adapter_new(std::move(url), *client, HttpAdapterOptions{clock});
        auto done = std::make_shared<bool>(false);
        asio::co_spawn(executor, advance_clock(done), asio::detached);
        auto result = co_await body(*adapter);
        *done = true;
        co_return result;
    }

    asio::awaitable<void> advance_clock(std::shared_ptr<bool> done) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!*done) {
            if (const auto deadline = clock.next_deadline()) {
                sleeps.push_back(std::chrono::duration_cast<milliseconds>(*deadline - clock.now()));
                clock.advance_to(*deadline);
            }
            timer.expires_after(milliseconds(1));
            co_await timer.async_wait(asio::use_awaitable);
        }
    }
};

}  // namespace dorvikdb::testing

namespace dorvikdb::testing {

// Named option values: g++ 12 destroys brace-initialised temporaries passed to coroutines too early.
inline const BulkDocsOptions NEW_EDITS{};
inline const GetOptions NO_OPTIONS{};
inline const GetAttachmentOptions LATEST{};
inline const AllDocsOptions ALL_DOCS_DEFAULTS{};

inline constexpr const char* DB_INFO = R"({"db_name":"db","doc_count":1,"update_seq":5})";

// Answers "METHOD target" from the table; the database's own GET (the check) with DB_INFO; anything else 404.
inline StubServer::Handler routes(std::map<std::string, StubReply> table) {
    return [table = std::move(table)](const StubRequest& request) {
        if (auto it = table.find(request.method + " " + request.target); it != table.end()) return it->second;
        if (request.method == "GET" && request.target == "/db") return json_reply(200, DB_INFO);
        return json_reply(404, R"({"error":"not_found","reason":"missing"})");
    };
}

// The request lines after the database check.
inline std::vector<std::string> after_check(const StubServer& stub) {
    auto lines = stub.lines();
    if (!lines.empty() && lines.front() == "GET /db") lines.erase(lines.begin());
    return lines;
}

}  // namespace dorvikdb::testing
