// The per-request limits: the reply's length, the whole exchange's time, and what a late failure keeps.
#include <common/http_client.hpp>
#include <common/testing/coroutines.hpp>
#include <common/testing/http_stub.hpp>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace http_client_limits_test {

namespace asio = boost::asio;
using common::http::Client;
using common::http::ErrorKind;
using common::http::Request;
using common::http::Response;
using common::http::Result;
using common::testing::StubReply;
using common::testing::StubRequest;
using common::testing::StubServer;

constexpr size_t LIMIT = 65536;

Result<Response> send(Request request) {
    return common::testing::run([&]() -> asio::awaitable<Result<Response>> {
        auto client = Client::create(co_await asio::this_coro::executor);
        if (!client) throw std::runtime_error(client.error().message);
        co_return co_await (*client)->async_send(request);
    }());
}

Result<Response> get_limited(const StubServer& stub) {
    return send(Request{.method = "GET", .url = stub.url("/r"), .max_reply_bytes = LIMIT});
}

TEST(HttpClientLimits, RepliesUpToTheLimitArriveWhole) {
    const std::string full(LIMIT, 'a');
    const StubReply replies[] = {
        StubReply::declaring(LIMIT, full),
        StubReply::chunked({std::string(LIMIT - 1, 'a'), "a"}),
    };
    for (const auto& reply : replies) {
        StubServer stub([&](const StubRequest&) { return reply; });
        auto got = get_limited(stub);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->body, full);
    }
}

TEST(HttpClientLimits, ALongerReplyFailsAsTooLargeWithoutHandingItsBytesOver) {
    const StubReply replies[] = {
        StubReply::declaring(70000, ""),  // declared and never sent: refused on the head alone
        StubReply::declaring(LIMIT + 1, std::string(LIMIT + 1, 'a')),
        StubReply::chunked({std::string(LIMIT, 'a'), "a"}),  // undeclared: counted as it arrives
        StubReply::chunked({std::string(40000, 'a'), std::string(40000, 'b')}),
    };
    for (const auto& reply : replies) {
        StubServer stub([&](const StubRequest&) { return reply; });
        auto got = get_limited(stub);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, ErrorKind::ReplyTooLarge) << got.error().message;
    }
}

TEST(HttpClientLimits, ADeclaredLengthAboveTheLimitIsRefusedBeforeItsHeadEnds) {
    StubServer stub([](const StubRequest&) { return StubReply::declaring(70000, ""); });
    auto got = get_limited(stub);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::ReplyTooLarge);
    EXPECT_FALSE(got.error().received);
}

TEST(HttpClientLimits, AFailureAfterTheHeadKeepsTheStatusAndTheBytesThatArrived) {
    StubServer stub([](const StubRequest&) { return StubReply::declaring(100, R"({"part")", 429); });
    auto got = send(Request{.method = "GET", .url = stub.url("/r")});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::Transfer);
    ASSERT_TRUE(got.error().received);
    EXPECT_EQ(got.error().received->status, 429);
    EXPECT_EQ(got.error().received->body, R"({"part")");
    EXPECT_EQ(got.error().received->header("Content-Type"), "application/json");
}

TEST(HttpClientLimits, TheRequestTimeLimitEndsAnUnansweredExchange) {
    StubServer stub([](const StubRequest&) { return StubReply{.hang = true}; });
    auto got =
        send(Request{.method = "POST", .url = stub.url("/r"), .body = "{}", .timeout = std::chrono::milliseconds(200)});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::Timeout);
    EXPECT_FALSE(got.error().received);
    EXPECT_EQ(stub.requests().size(), 1u);
}

}  // namespace http_client_limits_test
