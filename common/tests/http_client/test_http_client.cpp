#include <common/http_client.hpp>
#include <common/testing/coroutines.hpp>
#include <common/testing/free_port.hpp>
#include <common/testing/http_stub.hpp>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;
using common::http::Client;
using common::http::ClientOptions;
using common::http::ErrorKind;
using common::http::Request;
using common::http::Response;
using common::http::Result;
using common::testing::StubReply;
using common::testing::StubRequest;
using common::testing::StubServer;

StubServer::Handler answer(StubReply reply) {
    return [reply](const StubRequest&) { return reply; };
}

// The client on the test's io_context, failing the test when it cannot be made.
asio::awaitable<std::shared_ptr<Client>> make_client(ClientOptions options) {
    auto made = Client::create(co_await asio::this_coro::executor, std::move(options));
    if (!made) throw std::runtime_error(made.error().message);
    co_return *made;
}

// An overload, not a default argument, for the reason Client::create has one.
asio::awaitable<std::shared_ptr<Client>> make_client() { return make_client(ClientOptions{}); }

Result<Response> send(Request request, ClientOptions options = {}) {
    return common::testing::run([&]() -> asio::awaitable<Result<Response>> {
        auto client = co_await make_client(options);
        co_return co_await client->async_send(request);
    }());
}

std::string whole_text(const common::http::Error& error) {
    std::string text = error.message;
    for (const auto& cause : error.causes) text += " | " + cause;
    return text;
}

// A port on which nothing listens.
uint16_t closed_port() { return common::testing::free_port_below_the_ephemeral_range(); }

TEST(HttpClient, SendsMethodTargetHeadersAndBodyAndReadsTheReply) {
    StubServer stub(answer({201, {{"Content-Type", "application/json"}, {"X-Reply", "yes"}}, R"({"ok":true})"}));
    ClientOptions options;
    options.default_headers = {{"Authorization", "Bearer abc"}, {"Accept", "text/plain"}};
    Request request{"POST",
                    stub.url("/db/_bulk_docs?x=1"),
                    {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                    R"({"docs":[]})"};
    auto reply = send(request, options);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(reply->body, R"({"ok":true})");
    EXPECT_EQ(reply->header("x-reply"), "yes");

    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/db/_bulk_docs?x=1");
    EXPECT_EQ(seen[0].body, R"({"docs":[]})");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer abc");
    EXPECT_EQ(seen[0].header("Accept"), "application/json");  // the request's own header replaces the default
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(seen[0].header("Expect"));
}

TEST(HttpClient, BodilessPutAndDeleteSendNoMadeUpContentType) {
    StubServer stub(answer({200, {}, "{}"}));
    ASSERT_TRUE(send({"PUT", stub.url("/db"), {}, {}}));
    ASSERT_TRUE(send({"DELETE", stub.url("/db"), {}, {}}));
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].header("Content-Length"), "0");
    EXPECT_FALSE(seen[0].header("Content-Type"));
    EXPECT_EQ(seen[1].method, "DELETE");
    EXPECT_FALSE(seen[1].header("Content-Type"));
}

TEST(HttpClient, ReusesOneConnectionForSequentialRequests) {
    StubServer stub(answer({200, {}, "{}"}));
    common::testing::run([&]() -> asio::awaitable<void> {
        auto client = co_await make_client();
        for (int i = 0; i < 3; ++i) {
            Request request{"GET", stub.url("/db"), {}, {}};
            auto reply = co_await client->async_send(request);
            EXPECT_TRUE(reply && reply->status == 200);
        }
    }());
    EXPECT_EQ(stub.requests().size(), 3u);
    EXPECT_EQ(stub.connections(), 1u);
}

TEST(HttpClient, RunsManyRequestsAtOnce) {
    StubServer stub(answer({200, {}, "{}"}));
    constexpr int COUNT = 24;
    int ok = 0;
    common::testing::run([&]() -> asio::awaitable<void> {
        auto client = co_await make_client();
        auto executor = co_await asio::this_coro::executor;
        std::vector<common::http::Result<Response>> replies(COUNT);
        int finished = 0;
        for (int i = 0; i < COUNT; ++i) {
            asio::co_spawn(
                executor,
                [&, i]() -> asio::awaitable<void> {
                    Request request{"GET", stub.url("/db/" + std::to_string(i)), {}, {}};
                    replies[i] = co_await client->async_send(request);
                    ++finished;
                },
                asio::detached);
        }
        while (finished < COUNT) co_await common::testing::yield();
        for (const auto& reply : replies) ok += reply && reply->status == 200 ? 1 : 0;
    }());
    EXPECT_EQ(ok, COUNT);
    EXPECT_EQ(stub.requests().size(), static_cast<size_t>(COUNT));
}

TEST(HttpClient, DoesNotFollowRedirects) {
    StubServer stub(answer({302, {{"Location", "/elsewhere"}}, "moved"}));
    auto reply = send({"GET", stub.url("/db"), {}, {}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 302);
    EXPECT_EQ(stub.lines(), std::vector<std::string>{"GET /db"});
}

TEST(HttpClient, RefusesUnsafeRequestsBeforeSendingAndShowsNoSecret) {
    StubServer stub(answer({200, {}, "{}"}));
    const std::string base = stub.url("/db");
    const struct {
        const char* what;
        Request request;
    } cases[] = {
        {"a file URL", {"GET", "file:///etc/passwd", {}, {}}},
        {"a relative URL", {"GET", "/db", {}, {}}},
        {"a line break in a header value", {"GET", base, {{"Authorization", "Bearer s3cret\r\nX-Injected: 1"}}, {}}},
        {"a NUL in a header value", {"GET", base, {{"Authorization", std::string("Bearer s3cret\0x", 15)}}, {}}},
        {"a header name with a blank", {"GET", base, {{"X Bad", "v"}}, {}}},
        {"a method with a blank", {"GET /x", base, {}, {}}},
        {"a line break in the URL", {"GET", base + "\r\nX: s3cret", {}, {}}},
    };
    for (const auto& c : cases) {
        auto reply = send(c.request);
        ASSERT_FALSE(reply) << c.what;
        EXPECT_EQ(reply.error().kind, ErrorKind::InvalidRequest) << c.what;
        EXPECT_EQ(whole_text(reply.error()).find("s3cret"), std::string::npos) << c.what;
    }
    EXPECT_TRUE(stub.requests().empty());

    ClientOptions bad_default;
    bad_default.default_headers = {{"Authorization", "Bearer s3cret\n"}};
    common::testing::run([&]() -> asio::awaitable<void> {
        auto made = Client::create(co_await asio::this_coro::executor, bad_default);
        EXPECT_FALSE(made);
        if (!made) {
            EXPECT_EQ(whole_text(made.error()).find("s3cret"), std::string::npos);
        }
    }());
}

TEST(HttpClient, TransportErrorsNameTheHostButNoCredentials) {
    const std::string url = "http://admin:pa55word@127.0.0.1:" + std::to_string(closed_port()) + "/db";
    ClientOptions options;
    options.default_headers = {{"Authorization", "Bearer tok-XYZ"}};
    auto reply = send({"GET", url, {{"Authorization", "Basic YWRtaW46cGE1NXdvcmQ="}}, {}}, options);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ErrorKind::Connect);
    const std::string text = whole_text(reply.error());
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
    for (const char* secret : {"pa55word", "tok-XYZ", "YWRtaW46cGE1NXdvcmQ=", "admin:"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
    EXPECT_EQ(common::http::display_url(url).find("pa55word"), std::string::npos);
}

TEST(HttpClient, CancellingAbandonsTheRequestAndClosesItsConnection) {
    StubServer stub([](const StubRequest&) { return StubReply{.hang = true}; });
    auto reply = common::testing::run([&]() -> asio::awaitable<Result<Response>> {
        auto client = co_await make_client();
        asio::cancellation_signal signal;
        std::optional<Result<Response>> out;
        Request request{"GET", stub.url("/db/_changes?feed=longpoll"), {}, {}};
        client->async_send(
            request, asio::bind_cancellation_slot(signal.slot(), [&](Result<Response> r) { out = std::move(r); }));
        // Cancel once the request has reached the server.
        while (stub.requests().empty()) co_await common::testing::yield();
        signal.emit(asio::cancellation_type::terminal);
        while (!out) co_await common::testing::yield();
        co_return std::move(*out);
    }());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ErrorKind::Cancelled);
    stub.wait_for_disconnects(1);
}

TEST(HttpClient, AStalledConnectionFailsAsATimeout) {
    StubServer stub([](const StubRequest&) { return StubReply{.hang = true}; });
    ClientOptions options;
    options.low_speed_time = std::chrono::seconds(1);
    auto reply = send({"GET", stub.url("/db"), {}, {}}, options);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ErrorKind::Timeout) << whole_text(reply.error());
}

TEST(HttpClient, HttpsIsSpokenAndAPlainServerFailsIt) {
    StubServer stub(answer({200, {}, "{}"}));
    auto reply = send({"GET", "https://127.0.0.1:" + std::to_string(stub.port()) + "/db", {}, {}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ErrorKind::Tls) << whole_text(reply.error());
}

}  // namespace
