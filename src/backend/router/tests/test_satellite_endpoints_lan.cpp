// The satellites' endpoints on the hub's secured router, called from a LAN address with a paired terminal's key
// (inside src/testing/lanpeer.sh, which gives this namespace 198.18.0.1): the password comes, its publishing is
// refused, and only the two report kinds are relayed, stamped, to a scripted platform on loopback.
#include "hub_fixture.hpp"

#include "common/testing/http_stub.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace tezgaro::backend::security::fixture;
using common::testing::StubReply;
using common::testing::StubRequest;
using common::testing::StubServer;

const std::string KEY_HEADER = "X-Pairing-Key: " + std::string(KEY) + "\r\n";
const std::string JSON_KEY_HEADERS = KEY_HEADER + "Content-Type: application/json\r\n";

TEST(SatelliteEndpointsLan, APairedTerminalReadsThePasswordAndRelaysOnlyItsReportKinds) {
    if (std::getenv("LANPEER_NS") == nullptr) GTEST_SKIP() << "runs inside src/testing/lanpeer.sh";
    StubServer platform([](const StubRequest&) { return StubReply{.body = R"({"ok":true})"}; });
    const ServedHub hub(boost::asio::ip::make_address("198.18.0.1"));
    hub.inputs.inpos_password->set("  gizli  ");
    hub.inputs.telemetry_relay->set(tezgaro::lan_telemetry::TelemetryRelayTarget{
        .baseUrl = platform.url("/api/"), .tenant = "T1", .location = "L1", .device = "D1"});

    const struct {
        const char* method;
        const char* target;
        std::string headers;
        std::string body;
        int status;
        std::string reply;
    } cases[] = {
        {"GET", "/_tezgaro/inpos", KEY_HEADER, "", 200, R"({"password":"  gizli  "})"},
        {"PUT", "/_tezgaro/inpos", JSON_KEY_HEADERS, R"({"password":""})", 403, ""},
        {"GET", "/_tezgaro/inpos", KEY_HEADER, "", 200, R"({"password":"  gizli  "})"},
        {"POST", "/_tezgaro/telemetry/metrics", JSON_KEY_HEADERS, "{}", 403, ""},
        {"POST", "/_tezgaro/telemetry/errors", JSON_KEY_HEADERS, R"({"message":"x","tenant":"sahte","device":"sahte"})",
         200, R"({"ok":true})"},
        {"GET", "/_tezgaro/inpos", "", "", 401, ""},
    };
    for (const auto& c : cases) {
        WireClient client(hub.endpoint);
        client.send(request_text(c.method, c.target, c.headers, c.body));
        auto reply = client.read();
        ASSERT_TRUE(reply) << c.method << " " << c.target;
        EXPECT_EQ(reply->result_int(), c.status) << c.method << " " << c.target << " " << reply->body();
        if (!c.reply.empty()) {
            EXPECT_EQ(reply->body(), c.reply) << c.method << " " << c.target;
        }
        if (c.status == 200 && std::string_view(c.target) == "/_tezgaro/inpos") {
            EXPECT_EQ(reply->base()["cache-control"], "no-store");
        }
    }

    const auto seen = platform.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/telemetry/errors");
    EXPECT_EQ(seen[0].body, R"({"message":"x","tenant":"T1","device":"D1","location":"L1"})");
    EXPECT_FALSE(seen[0].header("X-Pairing-Key"));
    EXPECT_FALSE(seen[0].header("Authorization"));
}

}  // namespace
