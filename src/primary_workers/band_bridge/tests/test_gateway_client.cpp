// The gateway client against a loopback stub that answers what the real gateway never does.
#include "primary_workers/band_bridge/gateway.hpp"

#include "commands/states.hpp"

#include <common/testing/coroutines.hpp>
#include <common/testing/http_stub.hpp>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tezgaro::primary_workers::band_bridge {
namespace {

using common::testing::StubReply;
using common::testing::StubRequest;
using common::testing::StubServer;

using Env = std::map<std::string, std::string>;

// The lookup owns its copy of the map, so the environment stays fixed for the whole call.
band::Environment environment(Env env) {
    return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
        const auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

// The client lives in this coroutine's frame and so outlasts the call it makes. It takes the
// executor the coroutine runs on, which lets one run drive both.
boost::asio::awaitable<BandCallReply> call_once(std::shared_ptr<const commands::BandState> state,
                                                BandGatewayClientOptions options) {
    BandGatewayClient client(co_await boost::asio::this_coro::executor, std::move(state), std::move(options));
    CallRequest request{"Bahçe 5", "w1", std::nullopt};
    co_return co_await client.call(std::move(request));
}

// Runs one call to its end with a new client. With no state given, only the environment can name a
// gateway.
BandCallReply call_with(Env env, std::shared_ptr<const commands::BandState> state = nullptr,
                        std::chrono::milliseconds timeout = CALL_TIMEOUT) {
    BandGatewayClientOptions options{.environment = environment(std::move(env)), .timeout = timeout};
    return common::testing::run(call_once(std::move(state), std::move(options)));
}

// The body is sent as it stands and need not be JSON; some cases below pass an empty one.
StubReply json(uint16_t status, std::string body) { return StubReply{.status = status, .body = std::move(body)}; }

TEST(BandBridgeGateway, TheCallGoesToTheTrimmedUrlWithItsTokenAndExactBody) {
    StubServer stub(
        [](const StubRequest&) { return json(200, R"({"ok":true,"result":"accepted","accepted_by":"b1"})"); });
    // Blanks around the url and both trailing slashes have to go, or the target below would not be
    // exactly "/call". The token is trimmed in the same way.
    auto reply = call_with({{"TEZGARO_BAND_URL", "  " + stub.url("//") + " "}, {"TEZGARO_BAND_TOKEN", " gizli "}});
    ASSERT_TRUE(reply && *reply) << (reply ? "no gateway" : reply.error().text());
    EXPECT_EQ(**reply, (band::BandCallResult{true, "accepted", "b1", std::nullopt}));
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/call");
    // Letters outside ASCII go out as plain UTF-8 and not as escapes, and timeout_sec is left out
    // because the request has none.
    EXPECT_EQ(requests[0].body, R"({"table":"Bahçe 5","call_id":"w1"})");
    EXPECT_EQ(requests[0].header("x-band-token"), "gizli");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
}

// Url and token are taken from the same source. A url from the environment never goes out with the
// token of the published connection, which belongs to another address.
TEST(BandBridgeGateway, NoTokenMeansNoHeaderEvenWhenTheGatewayPublishedOne) {
    StubServer stub([](const StubRequest&) { return json(200, R"({"ok":true})"); });
    auto state = std::make_shared<commands::BandState>();
    // The published address differs from the stub's, so a request reaching the stub proves that
    // the environment's url won.
    state->connection->replace(commands::BandGatewayConnection{"http://127.0.0.1:1", "yayinlanan"});
    auto reply = call_with({{"TEZGARO_BAND_URL", stub.url()}}, state);
    ASSERT_TRUE(reply && *reply);
    ASSERT_EQ(stub.requests().size(), 1u);
    EXPECT_FALSE(stub.requests()[0].header("x-band-token"));

    // Without the variable the published connection is used, its token with it.
    state->connection->replace(commands::BandGatewayConnection{stub.url("/"), "yayinlanan"});
    // A blank url counts as unset, which brings in the connection replaced just above in the same
    // state object.
    reply = call_with({{"TEZGARO_BAND_URL", "  "}}, state);
    ASSERT_TRUE(reply && *reply);
    ASSERT_EQ(stub.requests().size(), 2u);
    EXPECT_EQ(stub.requests()[1].target, "/call");
    EXPECT_EQ(stub.requests()[1].header("x-band-token"), "yayinlanan");
}

TEST(BandBridgeGateway, RepliesAreReadByTheResultRecord) {
    struct Case {
        const char* why;
        StubReply reply;
        std::optional<band::BandCallResult> result;  // none: the error text below
        std::string error;
    };
    // The byte FD is "ı" in ISO-8859-9 but is not valid UTF-8, so "arıza" comes out only if the
    // header's charset is used.
    StubReply latin{.status = 500,
                    .headers = {{"Content-Type", "text/plain; charset=ISO-8859-9"}},
                    .body =
                        "ar\xFD"
                        "za"};
    // The body is UTF-8 behind its byte-order mark while the header claims ISO-8859-1, under which
    // "ı" would turn into two other characters. The literal is split because "ba" are hex digits
    // and would be read as part of the \xBF escape.
    StubReply bom{.status = 503,
                  .headers = {{"Content-Type", "text/plain; charset=ISO-8859-1"}},
                  .body =
                      "\xEF\xBB\xBF"
                      "bakımda"};
    // A success status sends the body to the parser, so even an empty 204 is a parse error. Any
    // other status here becomes an HTTP error with the body as its text, whether or not that is
    // JSON.
    const std::vector<Case> cases = {
        {"only ok", json(200, R"({"ok":true})"), band::BandCallResult{true, {}, {}, {}}, ""},
        {"nulls are absent", json(200, R"({"ok":true,"result":null,"accepted_by":null,"error":null,"x":1})"),
         band::BandCallResult{true, {}, {}, {}}, ""},
        {"refused", json(200, R"({"ok":false,"error":"bağlı bant yok"})"),
         band::BandCallResult{false, {}, {}, "bağlı bant yok"}, ""},
        {"ok missing", json(200, R"({"result":"accepted"})"), std::nullopt, "bileklik yanıtı ayrıştırılamadı: "},
        {"ok twice", json(200, R"({"ok":true,"ok":false})"), std::nullopt, "bileklik yanıtı ayrıştırılamadı: "},
        {"not JSON", json(204, ""), std::nullopt, "bileklik yanıtı ayrıştırılamadı: "},
        {"401, empty", json(401, ""), std::nullopt, "bileklik gateway HTTP 401 Unauthorized: "},
        {"the reply's charset", latin, std::nullopt, "bileklik gateway HTTP 500 Internal Server Error: arıza"},
        {"a byte-order mark wins", bom, std::nullopt, "bileklik gateway HTTP 503 Service Unavailable: bakımda"},
    };
    for (const auto& c : cases) {
        // A new stub for each case, holding the case by reference; it is gone before the loop
        // moves on.
        StubServer stub([&](const StubRequest&) { return c.reply; });
        const auto reply = call_with({{"TEZGARO_BAND_URL", stub.url()}});
        if (c.result) {
            ASSERT_TRUE(reply && *reply) << c.why << ": " << (reply ? "no gateway" : reply.error().text());
            EXPECT_EQ(**reply, *c.result) << c.why;
            continue;
        }
        ASSERT_FALSE(reply) << c.why;
        // After a 2xx status the parser's own words follow the prefix, so only the start is
        // compared. The 401 text also ends in ": ", but there nothing follows, since the body is
        // empty, and the whole text must match.
        if (c.error.ends_with(": ") && c.reply.status / 100 == 2) {
            EXPECT_TRUE(reply.error().text().starts_with(c.error)) << c.why << ": " << reply.error().text();
            EXPECT_EQ(reply.error().kind(), BandGatewayError::Kind::Parse) << c.why;
        } else {
            EXPECT_EQ(reply.error().text(), c.error) << c.why;
        }
    }
}

TEST(BandBridgeGateway, ASilentOrMissingGatewayIsARequestErrorWithoutTheToken) {
    // The limit is fixed here as a number, because the silent gateway below is tested with 200 ms
    // instead of waiting out the real one.
    EXPECT_EQ(CALL_TIMEOUT, std::chrono::seconds(35));
    EXPECT_EQ(BandGatewayClientOptions{}.timeout, std::chrono::seconds(35));
    StubServer silent([](const StubRequest&) { return StubReply{.hang = true}; });
    auto reply = call_with({{"TEZGARO_BAND_URL", silent.url()}, {"TEZGARO_BAND_TOKEN", "gizli-anahtar"}}, nullptr,
                           std::chrono::milliseconds(200));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), BandGatewayError::Kind::Request);
    EXPECT_TRUE(reply.error().text().starts_with("bileklik isteği başarısız: ")) << reply.error().text();
    EXPECT_EQ(reply.error().text().find("gizli-anahtar"), std::string::npos);

    // "///" is not blank, so it counts as a configured gateway and must fail as a request, not
    // pass as no gateway. The second url is well formed, but no gateway answers there.
    for (const std::string& url : {std::string("///"), std::string("http://127.0.0.1:1")}) {
        reply = call_with({{"TEZGARO_BAND_URL", url}, {"BAND_API_TOKEN", "gizli-anahtar"}});
        ASSERT_FALSE(reply) << url;
        EXPECT_EQ(reply.error().kind(), BandGatewayError::Kind::Request) << url;
        EXPECT_EQ(reply.error().text().find("gizli-anahtar"), std::string::npos) << reply.error().text();
    }
}

TEST(BandBridgeGateway, NoGatewayAnywhereSendsNothing) {
    StubServer stub([](const StubRequest&) { return json(200, R"({"ok":true})"); });
    auto empty = std::make_shared<commands::BandState>();
    // A token alone does not make a gateway, and this state has no connection published.
    auto reply = call_with({{"TEZGARO_BAND_TOKEN", "t"}}, empty);
    // The outer value says that nothing failed, the empty inner one that nothing was sent.
    ASSERT_TRUE(reply);
    EXPECT_FALSE(*reply);
    // The byte FF cannot occur in UTF-8. The rest of the url is good, so the stub would have seen
    // a request had the value been used.
    reply = call_with({{"TEZGARO_BAND_URL", "\xFF" + stub.url()}});
    ASSERT_TRUE(reply) << "a url that is not UTF-8 counts as unset";
    EXPECT_FALSE(*reply);
    EXPECT_TRUE(stub.requests().empty());
}

}  // namespace
}  // namespace tezgaro::primary_workers::band_bridge
