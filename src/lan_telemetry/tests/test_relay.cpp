// The telemetry relay against a scripted platform: the order of its refusals, the stamping, and how each kind of
// platform reply comes back.
#include "relay_app.hpp"

#include <common/json.hpp>
#include <common/testing/free_port.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

namespace server = dorvikdb::server;
using namespace tezgaro::lan_telemetry;
using common::testing::StubReply;
using common::testing::StubRequest;
using common::testing::StubServer;
using tezgaro::lan_telemetry::testing::RelayApp;

// The same body answers a refused connection and a timeout, so the satellite can't tell the two
// apart.
constexpr std::string_view UNREACHABLE = R"({"error":"relay_unreachable","reason":"Ana kasa platforma ulaşamadı."})";

// Each case scripts one platform reply and gives the status and body the satellite must get back.
// A redirect or a server error is passed on as it is. Of the two chunked cases, 65535 + 1 bytes
// just fit the limit, while 40000 + 40000 = 80000 exceed it and become a 502 with no body. The
// cut-off reply declares 100 bytes and sends five, and those five come back under the platform's
// own 201.
TEST(Relay, PlatformRepliesComeBackWithTheirStatusAndBytesOnly) {
    const std::string full(TELEMETRY_REPLY_LIMIT, 'a');
    const struct {
        const char* name;
        StubReply platform;
        uint16_t status;
        std::string body;
    } cases[] = {
        {"accepted",
         {200, {{"Content-Type", "application/json"}, {"X-Platform", "1"}}, R"({"ok":true})"},
         200,
         R"({"ok":true})"},
        {"rate limited",
         {429, {{"Content-Type", "application/json"}}, R"({"error":"slow down"})"},
         429,
         R"({"error":"slow down"})"},
        {"redirect not followed", {302, {{"Location", "/elsewhere"}}, ""}, 302, ""},
        {"another content type", {500, {{"Content-Type", "text/html"}}, "<b>down</b>"}, 500, "<b>down</b>"},
        {"chunked up to the limit", StubReply::chunked({std::string(TELEMETRY_REPLY_LIMIT - 1, 'a'), "a"}), 200, full},
        {"chunked past the limit", StubReply::chunked({std::string(40000, 'a'), std::string(40000, 'b')}), 502, ""},
        {"cut off mid-body", StubReply::declaring(100, R"({"par)", 201), 201, R"({"par)"},
    };
    for (const auto& c : cases) {
        // A new stub for each case, so the request count at the end of the loop belongs to that
        // case alone.
        StubServer stub([&](const StubRequest&) { return c.platform; });
        RelayApp hub;
        hub.target(stub);
        const server::Reply reply = hub.post("errors", R"({"message":"x"})");
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, c.body) << c.name;
        // The relay's own 502 is left out, as these header checks describe forwarded replies only.
        if (c.status != 502) {
            // Holds even where the platform sent text/html or no content type: the relay sets its
            // own value.
            EXPECT_EQ(reply.headers.get("Content-Type"), "application/json") << c.name;
            // One field in all means that `X-Platform` and `Location` were dropped.
            EXPECT_EQ(reply.headers.fields().size(), 1u) << c.name;
        }
        // Exactly one request shows that the redirect was not followed and that a 429 or 500 was
        // not tried again.
        EXPECT_EQ(stub.requests().size(), 1u) << c.name;
    }
}

// The declared length alone must decide: 70000 is above 65536, so the refusal comes before any
// body byte is awaited.
TEST(Relay, ADeclaredReplyAbove64KiBIsNeverRead) {
    // The stub declares more than it sends and closes: reading the body would end in a short 200, not a 502.
    StubServer stub([](const StubRequest&) { return StubReply::declaring(70000, ""); });
    RelayApp hub;
    hub.target(stub);
    const server::Reply reply = hub.post("diagnostics", "{}");
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body, "");
}

TEST(Relay, TheForwardedReportIsStampedAndCarriesNoCallerHeader) {
    StubServer stub([](const StubRequest&) { return StubReply{.body = "{}"}; });
    RelayApp hub;
    // `location` is left out on purpose, and the base URL ends in two slashes, so this one request
    // also covers the partial stamp and the joined path.
    hub.slot->set(TelemetryRelayTarget{.baseUrl = stub.url("/api//"), .tenant = "T1", .device = "D1"});
    const std::string report = R"({"message":"çöktü","tenant":"sahte","location":"kendi","device":"sahte"})";
    ASSERT_EQ(hub.post("errors", report).status, 200);
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/telemetry/errors");
    // `tenant` and `device` are replaced in place, keeping the member order, while `location`
    // keeps the caller's "kendi" because the target has none.
    EXPECT_EQ(seen[0].body, R"({"message":"çöktü","tenant":"T1","location":"kendi","device":"D1"})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(seen[0].header("X-Pairing-Key"));
    EXPECT_FALSE(seen[0].header("Authorization"));
}

// Most cases break more than one rule, so the status shows which check comes first: kind, then
// size, then target, then body form. The "metrics" case is also too long and has no target, yet
// gets 404; "kasa" without a target gets 503 although it is not JSON. "Errors" fails because kinds
// are compared with their case.
TEST(Relay, RefusalsComeInOrderAndNothingReachesThePlatform) {
    StubServer stub([](const StubRequest&) { return StubReply{.body = "{}"}; });
    // The JSON around the padding takes 10 bytes, 8 before and 2 after, so 65527 spaces make 65537
    // bytes, one over the limit.
    const std::string too_long = R"({"pad":")" + std::string(TELEMETRY_BODY_LIMIT + 1 - 10, ' ') + R"("})";
    ASSERT_EQ(too_long.size(), TELEMETRY_BODY_LIMIT + 1);
    const struct {
        const char* kind;
        std::string body;
        bool with_target;
        uint16_t status;
        std::string reply;
    } cases[] = {
        {"metrics", too_long, false, 404, ""},
        {"Errors", "{}", true, 404, ""},
        {"errors", too_long, true, 413, ""},
        {"errors", "kasa", false, 503, R"({"error":"relay_unavailable","reason":"Ana kasa platforma bağlı değil."})"},
        {"errors", R"([{"message":"x"}])", true, 400, ""},
        {"diagnostics", "kasa", true, 400, ""},
        {"diagnostics", "", true, 400, ""},
    };
    for (const auto& c : cases) {
        // A new app starts with an empty slot, which is what the cases without a target rely on.
        RelayApp hub;
        if (c.with_target) hub.target(stub);
        const server::Reply reply = hub.post(c.kind, c.body);
        EXPECT_EQ(reply.status, c.status) << c.kind << " " << c.body.substr(0, 30);
        EXPECT_EQ(reply.body, c.reply) << c.kind << " " << c.body.substr(0, 30);
    }
    // One stub serves the whole loop, so this covers every case at once.
    EXPECT_TRUE(stub.requests().empty());
}

// The limit is inclusive: this body of 65536 bytes passes, while the one a byte longer in the test
// above gets 413.
TEST(Relay, AReportOfExactlyTheLimitIsForwarded) {
    StubServer stub([](const StubRequest&) { return StubReply{.body = "{}"}; });
    RelayApp hub;
    hub.slot->set(TelemetryRelayTarget{.baseUrl = stub.url()});
    const std::string report = R"({"pad":")" + std::string(TELEMETRY_BODY_LIMIT - 10, ' ') + R"("})";
    ASSERT_EQ(report.size(), TELEMETRY_BODY_LIMIT);
    EXPECT_EQ(hub.post("errors", report).status, 200);
    ASSERT_EQ(stub.requests().size(), 1u);
    EXPECT_EQ(stub.requests()[0].body, report);  // a target without identity members leaves the report as it was
}

TEST(Relay, AnUnreachablePlatformIsReportedAsSuch) {
    // The first half needs a port without a listener, so that the connection is refused at once
    // instead of running into the time limit.
    const uint16_t closed = common::testing::free_port_below_the_ephemeral_range();
    RelayApp hub;
    hub.slot->set(TelemetryRelayTarget{.baseUrl = "http://127.0.0.1:" + std::to_string(closed)});
    const server::Reply refused = hub.post("errors", "{}");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, UNREACHABLE);

    // This platform takes the request but never answers, so only the time limit can end the call.
    StubServer silent([](const StubRequest&) { return StubReply{.hang = true}; });
    hub.target(silent);
    // Calls the relay directly instead of through the route, since only that way can a limit of
    // 200 ms replace the default of ten seconds.
    auto request = server::Request::make("POST", "/_tezgaro/telemetry/errors", "{}");
    server::Context context;
    const server::Reply timed_out =
        common::testing::run(relay_telemetry(*hub.slot, "errors", request, context, std::chrono::milliseconds(200)));
    EXPECT_EQ(timed_out.status, 503);
    EXPECT_EQ(timed_out.body, UNREACHABLE);
}

// A scheme the client can't use is a configuration error, not an outage: it gives a bare 500
// instead of the 503 that means the platform is unreachable.
TEST(Relay, ABaseUrlTheClientCannotUseIsAnInternalError) {
    RelayApp hub;
    hub.slot->set(TelemetryRelayTarget{.baseUrl = "ftp://127.0.0.1/api"});
    const server::Reply reply = hub.post("errors", "{}");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "");
}

TEST(TelemetryUrl, HasExactlyOneSlashBeforeTelemetry) {
    for (const char* base : {"https://p.example/v1", "https://p.example/v1/", "https://p.example/v1//"}) {
        EXPECT_EQ(telemetry_url(base, "errors"), "https://p.example/v1/telemetry/errors") << base;
    }
}

}  // namespace
