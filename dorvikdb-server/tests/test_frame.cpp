// The openings an application in front (the hub) builds on: head checks that judge a request before its body is
// read, the peer's address, a fallback application for the paths of another table, and in-process callers.
#include "loopback.hpp"

#include "dorvikdb/server/peer_endpoint.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace dorvikdb::server {
namespace {

using namespace testing;
using boost::asio::awaitable;

constexpr std::size_t MiB = 1024 * 1024;

// Refuses every request without an "x-key" field, and remembers the peer it saw.
struct KeyCheck {
    std::shared_ptr<std::optional<PeerAddress>> seen = std::make_shared<std::optional<PeerAddress>>();
    HeadCheck check() const {
        return [seen = seen](const Request& head, Context& context) -> awaitable<std::optional<Reply>> {
            *seen = context.peer;
            if (!head.headers.contains("x-key")) co_return text_reply(401, "no key");
            co_return std::nullopt;
        };
    }
};

TEST(Frame, ARefusedHeadNeverHasItsBodyRead) {
    TestApp t;
    KeyCheck key;
    t.app->add_head_check(key.check());
    ServedApp served(*t.app);
    const std::string head =
        "PUT /alldata/doc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(64 * MiB) + "\r\n";
    for (const char* expect : {"", "Expect: 100-continue\r\n"}) {
        Client client(served.port());
        // No body byte is ever sent: a server that waited for the body would never answer.
        client.send(head + expect + "\r\n");
        const auto reply = client.read();
        ASSERT_TRUE(reply) << expect << reply.error().message();
        EXPECT_EQ(reply->result_int(), 401) << expect;  // never 100 Continue
        EXPECT_EQ(reply->body(), "no key");
        EXPECT_TRUE(client.closed_by_server()) << expect;
        ASSERT_TRUE(key.seen->has_value());
        EXPECT_EQ(**key.seen, peer_address(client.socket.local_endpoint()));
    }
    EXPECT_EQ(t.call("GET", "/alldata/doc", "", {{"x-key", "1"}}).status, 404);
    EXPECT_EQ(t.app->state().updates(), 0u);
}

TEST(Frame, AHeadCheckThatLowersTheLimitRefusesALongerBodyUnread) {
    TestApp t;
    t.app->add_head_check([](const Request&, Context& context) -> awaitable<std::optional<Reply>> {
        context.body_limit = 16;
        co_return std::nullopt;
    });
    ServedApp served(*t.app);
    Client client(served.port());
    client.send(
        "PUT /alldata/doc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 1000\r\nExpect: 100-continue\r\n\r\n");
    const auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 413);
    EXPECT_TRUE(client.closed_by_server());

    Client small(served.port());
    small.send(
        "PUT /alldata/doc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(small.read()->result_int(), 201);
}

TEST(Frame, ARefusedRequestWithoutBodyKeepsTheConnection) {
    TestApp t;
    KeyCheck key;
    t.app->add_head_check(key.check());
    ServedApp served(*t.app);
    Client client(served.port());
    client.send(get_request("/alldata"));
    EXPECT_EQ(client.read()->result_int(), 401);
    client.send(get_request("/alldata", "x-key: 1\r\n"));
    EXPECT_EQ(client.read()->result_int(), 200);
}

// A rule decides at once, a check may wait; whichever mix an application has, they run in the order added and
// the first refusal answers, over the wire and in process alike.
TEST(Frame, HeadRulesAndWaitingChecksRunInTheOrderAddedAndTheFirstRefusalAnswers) {
    for (const bool mixed : {false, true}) {
        TestApp t;
        auto order = std::make_shared<std::string>();
        // Each step notes its letter and refuses when the request names it in "x-stop".
        const auto stops_at = [](const Request& head, char letter) {
            const auto stop = head.headers.get("x-stop");
            return stop && stop->find(letter) != std::string_view::npos;
        };
        const auto rule = [&](char letter) {
            t.app->add_head_check([=](const Request& head, Context&) -> std::optional<Reply> {
                *order += letter;
                if (stops_at(head, letter)) return text_reply(403, std::string(1, letter));
                return std::nullopt;
            });
        };
        rule('a');
        if (mixed) {
            t.app->add_head_check([=](const Request& head, Context&) -> awaitable<std::optional<Reply>> {
                *order += 'w';
                if (stops_at(head, 'w')) co_return text_reply(403, "w");
                co_return std::nullopt;
            });
        }
        rule('b');
        EXPECT_EQ(t.app->head_checks_wait(), mixed);
        ServedApp served(*t.app);
        const std::string all = mixed ? "awb" : "ab";
        const struct {
            std::string stop;
            int status;
            std::string ran;
        } cases[] = {
            {"", 200, all}, {"a", 403, "a"}, {"b", 403, all}, {"ab", 403, "a"}, {"wb", 403, mixed ? "aw" : all}};
        for (const auto& c : cases) {
            order->clear();
            const Reply in_process = t.call("GET", "/alldata", "", {{"x-stop", c.stop}});
            EXPECT_EQ(in_process.status, c.status) << mixed << " " << c.stop;
            EXPECT_EQ(*order, c.ran) << mixed << " " << c.stop;
            if (c.status != 200) {
                EXPECT_EQ(in_process.body, c.ran.substr(c.ran.size() - 1));
            }

            order->clear();
            Client client(served.port());
            client.send(get_request("/alldata", "x-stop: " + c.stop + "\r\n"));
            const auto reply = client.read();
            ASSERT_TRUE(reply) << reply.error().message();
            EXPECT_EQ(reply->result_int(), c.status) << mixed << " " << c.stop;
            EXPECT_EQ(*order, c.ran) << mixed << " " << c.stop;
        }
    }
}

// A front application with one route of its own and the document server behind it.
struct Front {
    explicit Front(std::vector<Layer> layers = {}) : front(50 * MiB) {
        front.routes().add(
            Route{.method = "GET", .pattern = "/_hub/ping", .handler = [](Request&, Context&) -> awaitable<Reply> {
                      co_return text_reply(200, "pong");
                  }});
        front.set_fallback(*behind.app, std::move(layers));
        // What the session learns from the head: the match and the limit.
        front.add_head_check([this](const Request&, Context& context) -> awaitable<std::optional<Reply>> {
            seen_limit = context.body_limit;
            seen_pattern = context.match.route ? context.match.route->pattern : "";
            co_return std::nullopt;
        });
    }
    Reply call(std::string method, std::string_view target, std::optional<UserCtx> user = std::nullopt) {
        return dorvikdb::testing::run(front.handle(Request::make(std::move(method), target), std::move(user)));
    }

    TestApp behind;
    App front;
    std::size_t seen_limit = 0;
    std::string seen_pattern;
};

// Marks the replies that passed it, as the hub's gate would see them.
Layer marking_layer(std::shared_ptr<std::atomic<int>> passed) {
    return [passed](Request& request, Context& context, Next next) -> awaitable<Reply> {
        ++*passed;
        Reply reply = co_await next(request, context);
        reply.headers.set("x-passed", "1");
        co_return reply;
    };
}

TEST(Frame, AMissingPathTakesTheFallbacksMatchAndLimitAndPassesItsLayers) {
    auto passed = std::make_shared<std::atomic<int>>(0);
    Front f({marking_layer(passed)});
    const Reply info = f.call("GET", "/alldata");
    EXPECT_EQ(info.status, 200);
    EXPECT_TRUE(body_of(info).as_object().contains("doc_count"));
    EXPECT_EQ(info.headers.get("x-passed"), "1");
    EXPECT_EQ(f.seen_pattern, "/{db}");
    EXPECT_EQ(f.seen_limit, ServerConfig{}.body_limit);
    EXPECT_EQ(f.call("GET", "/nowhere/x/y/z").status, 404);  // the fallback's own answer
    EXPECT_EQ(*passed, 2);

    const Reply pong = f.call("GET", "/_hub/ping");
    EXPECT_EQ(pong.body, "pong");
    EXPECT_FALSE(pong.headers.contains("x-passed"));
    EXPECT_EQ(f.seen_limit, 50 * MiB);
    EXPECT_EQ(*passed, 2);
}

TEST(Frame, AFrontPathWithAnotherMethodIsTheFrontsOwn405) {
    auto passed = std::make_shared<std::atomic<int>>(0);
    Front f({marking_layer(passed)});
    const Reply refused = f.call("POST", "/_hub/ping");
    EXPECT_EQ(refused.status, 405);
    EXPECT_EQ(refused.headers.get("allow"), "GET,HEAD");
    EXPECT_EQ(f.call("HEAD", "/_hub/ping").status, 200);
    EXPECT_EQ(*passed, 0);
}

TEST(Frame, AnInProcessCallerIsServedAsTheUserItNames) {
    // As the hub's guard: nobody reaches the document server without a caller.
    Layer require_user = [](Request& request, Context& context, Next next) -> awaitable<Reply> {
        if (!context.user) co_return text_reply(401, "no caller");
        co_return co_await next(request, context);
    };
    Front f({require_user});
    EXPECT_EQ(f.call("GET", "/alldata").status, 401);
    EXPECT_EQ(f.call("GET", "/alldata", UserCtx{"till", {}}).status, 200);
    // A caller without the administrator role stays one: the server's own layers do not make it an admin.
    EXPECT_EQ(f.call("DELETE", "/alldata", UserCtx{"till", {}}).status, 401);
    EXPECT_EQ(f.call("DELETE", "/alldata", UserCtx::admin()).status, 200);
    EXPECT_EQ(f.call("GET", "/alldata", UserCtx{"till", {}}).status, 404);
}

}  // namespace
}  // namespace dorvikdb::server
