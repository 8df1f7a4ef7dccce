// The platform port against a stub server on loopback: the requests as sent, how each reply status reads, and
// that a token which cannot be a header or a platform that never answers ends the call.
#include "primary_workers/cloud/platform_port.hpp"

#include <common/file.hpp>
#include <common/json.hpp>
#include <common/testing/coroutines.hpp>
#include <common/testing/http_stub.hpp>

#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tezgaro::primary_workers::cloud {
namespace {

using common::testing::StubReply;
using common::testing::StubRequest;
using common::testing::StubServer;
using namespace std::chrono_literals;

const std::string DEVICE_TOKEN = "dev\ttoken-\xc3\xbc";  // a tab and bytes from 128 on are header bytes

boost::json::value golden(std::string_view name) {
    const auto path = std::filesystem::path(TEZGARO_GOLDEN_DIR) / "cloud" / name;
    // A missing or malformed file makes value() throw, which fails the test that asked for it.
    return common::json::parse(common::read_file(path).value()).value();
}

// The request as sent equals the golden one: method, target, the named headers, the body byte for byte.
void expect_request(const StubRequest& sent, std::string_view name) {
    const auto expected = golden(name).as_object();
    EXPECT_EQ(sent.method, expected.at("method").as_string());
    EXPECT_EQ(sent.target, expected.at("target").as_string());
    const auto& headers = expected.at("headers").as_object();
    for (const auto& [header, value] : headers) {
        EXPECT_EQ(sent.header(header).value_or("<absent>"), value.as_string()) << header;
    }
    // Headers beyond the golden ones are not noticed in general; only the version header is
    // checked for being absent when the golden file does not list it.
    if (!headers.contains("X-Tezgaro-App-Version")) {
        EXPECT_FALSE(sent.header("X-Tezgaro-App-Version").has_value());
    }
    const auto& body = expected.at("body");
    // A golden body that is a string is compared as raw text, and anything else in its compact
    // serialized form. Key order therefore counts: the same fields in another order fail.
    EXPECT_EQ(sent.body, body.is_string() ? std::string(body.as_string()) : boost::json::serialize(body));
}

// The parameters are taken by value so that the coroutine frame owns them across its suspensions.
// The client is made inside the coroutine because it needs the executor that the coroutine runs
// on, and the port lives in the frame until the reply has come.
boost::asio::awaitable<PlatformResult<CouchTokenGrant>> ask_grant(std::string base, std::string token,
                                                                  std::optional<std::string> version,
                                                                  std::chrono::milliseconds timeout) {
    auto client = common::http::Client::create(co_await boost::asio::this_coro::executor).value();
    HttpPlatformPort port(client, timeout);
    co_return co_await port.couch_token(std::move(base), std::move(token), std::move(version));
}

// Runs one token request to its end and returns the result, so tests read as plain sequential
// code. Each call makes its own client, and no connection carries over from one call to the next.
PlatformResult<CouchTokenGrant> grant_from(std::string base, std::string token = DEVICE_TOKEN,
                                           std::optional<std::string> version = "1.2.3",
                                           std::chrono::milliseconds timeout = PLATFORM_REQUEST_TIMEOUT) {
    return common::testing::run(ask_grant(std::move(base), std::move(token), std::move(version), timeout));
}

// The heartbeat counterpart of ask_grant. It leaves the port's timeout at its default, since the
// tests for a silent platform go through the token request.
boost::asio::awaitable<PlatformResult<HeartbeatResponse>> send_beat(std::string base,
                                                                    std::optional<std::string> version,
                                                                    HeartbeatRequest body) {
    auto client = common::http::Client::create(co_await boost::asio::this_coro::executor).value();
    HttpPlatformPort port(client);
    co_return co_await port.heartbeat(std::move(base), DEVICE_TOKEN, std::move(version), std::move(body));
}

PlatformResult<HeartbeatResponse> heartbeat_to(std::string base, HeartbeatRequest body,
                                               std::optional<std::string> version = "1.2.3") {
    return common::testing::run(send_beat(std::move(base), std::move(version), std::move(body)));
}

// One terminal has every field and the other only the required ones. In the body the second should
// show `lastSeenAt` as null while `deviceId` and `appVersion` are left out, so both ways of
// writing an absent value meet the golden file.
HeartbeatRequest sample_heartbeat() {
    return {.sync = {.pendingChanges = 3, .deniedCount = 1, .lastPushAt = std::nullopt},
            .terminals = std::vector<HeartbeatTerminal>{{.terminalId = "t1",
                                                         .name = "Kasa 2",
                                                         .lastSeenAt = "2026-12-19T10:00:00.000Z",
                                                         .deviceId = "dev-2",
                                                         .appVersion = "0.1.19"},
                                                        {.terminalId = "t2",
                                                         .name = "t2",
                                                         .lastSeenAt = std::nullopt,
                                                         .deviceId = std::nullopt,
                                                         .appVersion = std::nullopt}}};
}

}  // namespace

TEST(PlatformPort, RequestsAreTheGoldenOnes) {
    // One stub serves both calls and picks the reply by the end of the target, since the two
    // replies have different shapes.
    StubServer stub([](const StubRequest& request) {
        if (request.target.ends_with("couch-token")) {
            return StubReply{.body = R"({"token":"g","expiresAt":"","dbName":"db","url":"https://cloud.example"})"};
        }
        return StubReply{.body = R"({"satellites":[{"deviceId":"s1","name":"Bar","tokenHash":"ab"}]})"};
    });
    // The three calls use the bases "/api//", "/api/" and "/api". Trailing slashes are dropped
    // before the call's path is joined on, so "/api//" still leads to
    // "/api/devices/me/couch-token".
    auto grant = grant_from(stub.url("/api//"));
    ASSERT_TRUE(grant.has_value()) << grant.error().text;
    EXPECT_EQ(grant->expiresAt, "") << "an empty expiry is accepted";
    auto beat = heartbeat_to(stub.url("/api/"), sample_heartbeat());
    ASSERT_TRUE(beat.has_value()) << beat.error().text;
    ASSERT_TRUE(beat->satellites.has_value());
    EXPECT_EQ(beat->satellites->at(0).deviceId, "s1");
    // The opposite of the sample: an unknown number of changes, a known last push, no terminal
    // list, and an app version of blanks only. The third golden file says which body and headers
    // that must give.
    auto bare = heartbeat_to(
        stub.url("/api"),
        {.sync = {.pendingChanges = std::nullopt, .deniedCount = 0, .lastPushAt = "2026-12-19T09:59:00.000Z"},
         .terminals = std::nullopt},
        "   ");
    ASSERT_TRUE(bare.has_value()) << bare.error().text;
    const auto sent = stub.requests();
    // Asserted rather than expected, because the indexing below would otherwise read past the end.
    // Each call waits for its reply before the next begins, so the order of arrival is the order
    // of the calls.
    ASSERT_EQ(sent.size(), 3u);
    expect_request(sent[0], "couch_token_request.json");
    expect_request(sent[1], "heartbeat_request.json");
    expect_request(sent[2], "heartbeat_without_terminals_request.json");
}

TEST(PlatformPort, EachReplyStatusReadsAsItsError) {
    using K = PlatformError::Kind;
    // 403 and 426 both read as Forbidden, and 401 and 409 have kinds of their own; for these the
    // text is the bare problem code. 404 and 500 become Failed with the status and code inside a
    // sentence. Bodies that are empty, not JSON, or hold a blank `type` all give "unknown". A 200
    // is still Failed when `token` or `dbName` is empty, although an empty `expiresAt` is accepted
    // elsewhere in these tests.
    const struct {
        uint16_t status;
        std::string body;
        K kind;
        std::string text;
    } cases[] = {
        {401, R"({"type":"https://p.example/problems/device-token-invalid"})", K::Unauthorized, "device-token-invalid"},
        {403, R"({"type":"/problems/app-version-unsupported","detail":"x"})", K::Forbidden, "app-version-unsupported"},
        {403, "", K::Forbidden, "unknown"},
        {426, R"({"type":"  "})", K::Forbidden, "unknown"},
        {409, R"({"type":"/p/hub-generation-stale"})", K::Conflict, "hub-generation-stale"},
        {409, "not json", K::Conflict, "unknown"},
        {500, R"({"type":"/x/maintenance"})", K::Failed, "Platform isteği başarısız (HTTP 500, maintenance)."},
        {404, "", K::Failed, "Platform isteği başarısız (HTTP 404, unknown)."},
        {200, R"({"token":"g","expiresAt":"x","dbName":"","url":"https://c.example"})", K::Failed,
         "Platformdan eksik couch-token yanıtı."},
        {200, R"({"token":"","expiresAt":"x","dbName":"d","url":"https://c.example"})", K::Failed,
         "Platformdan eksik couch-token yanıtı."},
    };
    for (const auto& c : cases) {
        // A new stub for each case; its handler refers to `c`, which outlives it within the round.
        StubServer stub([&](const StubRequest&) { return StubReply{.status = c.status, .body = c.body}; });
        auto grant = grant_from(stub.url());
        ASSERT_FALSE(grant.has_value()) << c.status << " " << c.body;
        EXPECT_EQ(grant.error().kind, c.kind) << c.status << " " << c.body;
        EXPECT_EQ(grant.error().text, c.text) << c.status << " " << c.body;
    }
}

TEST(PlatformPort, AnUnreadableReplyNamesItsCall) {
    StubServer stub([](const StubRequest& request) {
        // Two ways to be unreadable: valid JSON with a number where the token's text belongs, and
        // JSON that is cut off.
        return StubReply{.body = request.target.ends_with("couch-token") ? R"({"token":1})" : R"({"satellites":[1)"};
    });
    auto grant = grant_from(stub.url());
    ASSERT_FALSE(grant.has_value());
    // Only the beginning is compared, as the rest is the parser's own wording.
    EXPECT_TRUE(grant.error().text.starts_with("couch-token yanıtı ayrıştırılamadı: ")) << grant.error().text;
    auto beat = heartbeat_to(stub.url(), sample_heartbeat());
    ASSERT_FALSE(beat.has_value());
    EXPECT_TRUE(beat.error().text.starts_with("heartbeat yanıtı ayrıştırılamadı: ")) << beat.error().text;
    for (const auto* text : {&grant.error().text, &beat.error().text}) {
        // "token-" occurs in DEVICE_TOKEN but not in the expected prefix, where "couch-token" is
        // followed by a blank, so a match would mean that the device token got into the text.
        EXPECT_EQ(text->find("token-"), std::string::npos) << "no device token in an error: " << *text;
    }
}

TEST(PlatformPort, ATokenThatIsNoHeaderSendsNothing) {
    StubServer stub([](const StubRequest&) { return StubReply{}; });
    // Line feed, carriage return, DEL and NUL are refused, while the tab in DEVICE_TOKEN is
    // allowed. The last two strings are built with a length; for the NUL this is essential, as a
    // plain literal would end at it.
    for (const std::string& token :
         std::vector<std::string>{"dev\ntoken", "dev\rtoken", std::string("dev\x7f", 4), std::string("a\0b", 3)}) {
        auto grant = grant_from(stub.url(), token);
        ASSERT_FALSE(grant.has_value());
        EXPECT_EQ(grant.error().kind, PlatformError::Kind::Failed);
        EXPECT_EQ(grant.error().text, "Geçersiz cihaz belirteci başlığı.");
    }
    // Checked once after the loop, so it covers all four tokens.
    EXPECT_TRUE(stub.requests().empty()) << "a refused token made a request";
}

TEST(PlatformPort, APlatformThatNeverAnswersOrIsNotThereIsUnreachable) {
    EXPECT_EQ(PLATFORM_REQUEST_TIMEOUT, 15s) << "every platform request has its limit";
    StubServer stub([](const StubRequest&) { return StubReply{.hang = true}; });
    // 200 ms replaces the default limit so that the test does not have to wait 15 s; the stub
    // accepts the request and then stays silent.
    auto held = grant_from(stub.url(), DEVICE_TOKEN, std::nullopt, 200ms);
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error().kind, PlatformError::Kind::Unreachable) << held.error().text;

    std::string closed_url;
    {
        // The stub lives just long enough to yield an address. Once the block ends nothing listens
        // there, so the next call fails to connect instead of running into the timeout, and must
        // still read as Unreachable.
        StubServer gone([](const StubRequest&) { return StubReply{}; });
        closed_url = gone.url();
    }
    auto refused = grant_from(closed_url);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, PlatformError::Kind::Unreachable) << refused.error().text;
}

}  // namespace tezgaro::primary_workers::cloud
