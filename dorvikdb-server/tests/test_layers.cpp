// The layer chain: layers put in front (as the hub does), authentication, administrator routes, the body
// limit, write counting, error normalising and nosniff on every reply.
#include "support.hpp"

#include <dorvikdb/server/errors.hpp>

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace layers_test {

using testing::basic;
using testing::error_of;
using testing::TestApp;

// The password contains a colon on purpose: "boss:s3cret:x" has to be split at the first one,
// giving boss and s3cret:x.
ServerConfig with_admin() {
    ServerConfig config = testing::alldata_config();
    config.admin = AdminCredentials{"boss", "s3cret:x"};
    return config;
}

// Here the server has no administrator, so a request without a user may do everything. Once the
// front layer names a caller, that caller is held to its own rights.
TEST(Layers, ALayerInFrontDecidesWhoTheCallerIs) {
    TestApp t;
    // A LAN caller the front layer recognised, without administrator rights.
    t.app->add_outer_layer([](Request& request, Context& context, Next next) -> boost::asio::awaitable<Reply> {
        // The user must be set before `next` runs, since the inner layers decide by what they find
        // in the context.
        if (request.headers.get("x-terminal")) context.user = UserCtx{"terminal-7", {}};
        co_return co_await next(request, context);
    });
    ASSERT_EQ(t.send("POST", "/alldata", R"({"_id":"a"})").status, 201);

    const Reply refused = t.call("DELETE", "/alldata", "", {{"x-terminal", "1"}});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(error_of(refused), "unauthorized: You are not a server admin.");
    for (auto [method, target] : std::initializer_list<std::pair<const char*, const char*>>{
             {"PUT", "/alldata"}, {"PUT", "/alldata/_security"}, {"POST", "/alldata/_compact"}}) {
        EXPECT_EQ(t.send(method, target, "{}", {{"x-terminal", "1"}}).status, 401) << method << target;
    }
    // Ordinary reads stay open to the recognised caller, and the count of 1 shows that the refused
    // requests removed nothing.
    EXPECT_EQ(testing::body_of(t.call("GET", "/alldata", "", {{"x-terminal", "1"}})).at("doc_count"), 1);
    // The same DELETE without the header succeeds, so it was the named caller that was refused
    // above and not the operation.
    EXPECT_EQ(t.call("DELETE", "/alldata").status, 200);
}

// With an administrator configured, a user set by the front layer stands in for credentials on
// document requests, but does not grant administrator rights.
TEST(Layers, ALayerInFrontKeepsItsCallerWhenTheServerHasAnAdministrator) {
    TestApp t(with_admin());
    t.app->add_outer_layer([](Request& request, Context& context, Next next) -> boost::asio::awaitable<Reply> {
        if (request.headers.get("x-terminal")) context.user = UserCtx{"terminal-7", {}};
        co_return co_await next(request, context);
    });
    EXPECT_EQ(t.send("PUT", "/alldata/a", R"({"n":1})", {{"x-terminal", "1"}}).status, 201);
    EXPECT_EQ(t.call("GET", "/alldata/a", "", {{"x-terminal", "1"}}).status, 200);
    // Still no administrator, and a request the front layer does not know needs credentials as before.
    EXPECT_EQ(t.call("DELETE", "/alldata", "", {{"x-terminal", "1"}}).status, 401);
    EXPECT_EQ(error_of(t.call("GET", "/alldata/a")), "unauthorized: You are not authorized to access this db.");
}

TEST(Layers, ALayerInFrontMayAnswerByItselfAndStillGetsNosniff) {
    TestApp t;
    t.app->add_outer_layer([](Request& request, Context& context, Next next) -> boost::asio::awaitable<Reply> {
        // Returning without calling `next` ends the chain here, so neither authentication nor the
        // router sees this request.
        if (request.path == "/_hub/ping") co_return text_reply(200, "pong");
        co_return co_await next(request, context);
    });
    EXPECT_EQ(t.call("GET", "/_hub/ping").body, "pong");
    // The hub's layer is in front of the server's: its replies do not pass the server's nosniff layer.
    EXPECT_FALSE(t.call("GET", "/_hub/ping").headers.contains("x-content-type-options"));
    // One success, one path without a route and one bad parameter: the header must not depend on
    // how the reply came about.
    for (const char* target : {"/", "/nope/x/y/z", "/_uuids?count=x"}) {
        EXPECT_EQ(t.call("GET", target).headers.get("x-content-type-options"), "nosniff") << target;
    }
}

TEST(Layers, RouterRefusalsBecomeJsonErrors) {
    TestApp t;
    const Reply missing = t.call("GET", "/_uuids/a/b/c");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"not_found","reason":"Not Found"})");
    const Reply patch = t.call("PATCH", "/alldata");
    EXPECT_EQ(patch.status, 405);
    // The methods are listed in alphabetical order, and the Allow header repeats the same list.
    EXPECT_EQ(patch.body, R"({"error":"method_not_allowed","reason":"Only DELETE,GET,HEAD,POST,PUT allowed"})");
    EXPECT_EQ(patch.headers.get("allow"), "DELETE,GET,HEAD,POST,PUT");
    EXPECT_EQ(t.call("OPTIONS", "/").status, 405);
    // %FF does not decode to valid UTF-8. Only the 13 characters of "bad_request: " are compared,
    // which leaves the wording of the reason free.
    EXPECT_EQ(error_of(t.call("GET", "/%FF")).substr(0, 13), "bad_request: ");
}

TEST(Layers, AuthenticationWithAnAdministrator) {
    TestApp t(with_admin());
    const std::string good = basic("boss", "s3cret:x");
    // Server-wide and database requests without credentials are refused with different reasons,
    // and a wrong password gets a third.
    EXPECT_EQ(error_of(t.call("GET", "/_all_dbs")), "unauthorized: You are not a server admin.");
    EXPECT_EQ(error_of(t.call("GET", "/alldata")), "unauthorized: You are not authorized to access this db.");
    EXPECT_EQ(error_of(t.call("GET", "/alldata", "", {{"Authorization", basic("boss", "wrong")}})),
              "unauthorized: Name or password is incorrect.");
    EXPECT_EQ(t.call("GET", "/alldata", "", {{"Authorization", good}}).status, 200);
    // The scheme name is matched without regard to case and may be followed by more than one
    // space. `substr(6)` cuts off "Basic " and keeps the encoded part.
    EXPECT_EQ(t.call("GET", "/alldata", "", {{"authorization", "bAsIc  " + good.substr(6)}}).status, 200);
    for (const char* open : {"/", "/_uuids", "/_utils", "/_utils/x"}) EXPECT_EQ(t.call("GET", open).status, 200);
    // The refused DELETE has to come first, because the accepted one removes the database.
    EXPECT_EQ(t.call("DELETE", "/alldata").status, 401);
    EXPECT_EQ(t.call("DELETE", "/alldata", "", {{"Authorization", good}}).status, 200);
}

// The limit is inclusive. {"_id":"abcdef"} is 7 + 8 + 1 = 16 bytes and passes; one more letter
// makes 17 and gets a 413. The counter then stands at 1, so the oversized write was not counted.
TEST(Layers, TheBodyLimitAndItsReply) {
    ServerConfig config = testing::alldata_config();
    config.body_limit = 16;
    TestApp t(config);
    EXPECT_EQ(t.send("POST", "/alldata", R"({"_id":"abcdef"})").status, 201);  // exactly 16 bytes
    const Reply big = t.send("POST", "/alldata", R"({"_id":"abcdefg"})");
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body, R"({"error":"too_large","reason":"the request entity is too large"})");
    EXPECT_EQ(t.app->state().updates(), 1u);
}

TEST(Layers, OnlySuccessfulWritesAreCounted) {
    TestApp t;
    const ServerState& state = t.app->state();
    ASSERT_EQ(t.send("POST", "/alldata", R"({"_id":"a"})").status, 201);
    EXPECT_EQ(state.updates(), 1u);
    // The id already exists, so this write ends in a conflict. It must leave the counter alone, as
    // must the reads and the refused method after it.
    EXPECT_EQ(t.send("POST", "/alldata", R"({"_id":"a"})").status, 409);
    EXPECT_EQ(t.call("GET", "/alldata").status, 200);
    EXPECT_EQ(t.call("HEAD", "/alldata").status, 200);
    EXPECT_EQ(t.call("OPTIONS", "/alldata").status, 405);
    EXPECT_EQ(state.updates(), 1u);

    TestApp guarded(with_admin());
    // A write stopped by authentication is not counted either.
    EXPECT_EQ(guarded.send("POST", "/alldata", "{}").status, 401);
    EXPECT_EQ(guarded.app->state().updates(), 0u);
}

// Both requests on the _local document succeed and still leave the counter at 0, so success alone
// is not what counts. The ordinary write at the end shows that counting itself works.
TEST(Layers, ACheckpointWriteWakesNoFeed) {
    TestApp t;
    const ServerState& state = t.app->state();
    ASSERT_EQ(t.send("PUT", "/alldata/_local/checkpoint", R"({"last_seq":3})").status, 201);
    ASSERT_EQ(t.call("DELETE", "/alldata/_local/checkpoint?rev=0-1").status, 200);
    EXPECT_EQ(state.updates(), 0u);
    ASSERT_EQ(t.send("POST", "/alldata", R"({"_id":"a"})").status, 201);
    EXPECT_EQ(state.updates(), 1u);
}

TEST(Layers, AWaitingFeedWakesAfterASuccessfulWrite) {
    TestApp t;
    // The receiver is taken before the write, so the write is a change it has not seen yet and
    // `changed()` completes even though the wait begins afterwards.
    auto receiver = t.app->state().watch_updates();
    EXPECT_EQ(t.send("POST", "/alldata", R"({"_id":"a"})").status, 201);
    // The lambda's captures live in a temporary that lasts until the full expression ends, so they
    // stay valid while `run` drives the coroutine.
    const uint64_t seen = dorvikdb::testing::run([&]() -> boost::asio::awaitable<uint64_t> {
        co_await receiver.changed();
        co_return receiver.borrow();
    }());
    EXPECT_EQ(seen, 1u);
}

}  // namespace layers_test
}  // namespace dorvikdb::server
