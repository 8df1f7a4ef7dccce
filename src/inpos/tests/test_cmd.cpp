// The outside-service commands as the bridge runs them, through tezgaro-cmd with its client hooks pointing at
// tzg-fake-https: the argument refusals, the log lines on the standard output and no secret anywhere.
#include "calendar/assertion.hpp"
#include "inpos/address.hpp"
#include "testing/fake_https/isolated_network.hpp"
#include "testing/tezgaro_cmd_run.hpp"

#include <gtest/gtest.h>

namespace {

using tezgaro::testing::FakeHttps;
using tezgaro::testing::FakeReply;

const std::string INPOS_HOST(tezgaro::inpos::inpos_hosts()[0]);

std::string hooks(const FakeHttps& fake) {
    std::string args;
    for (const auto& entry : fake.connect_to({INPOS_HOST, tezgaro::calendar::GOOGLE_TOKEN_HOSTS[0]})) {
        args += "--connect-to " + entry + " ";
    }
    return args + "--cainfo '" + tezgaro::testing::fake_https_ca_file().string() + "' ";
}

TEST(InposThroughTheBridge, LoginReachesTheFakeAndLogsNoSecret) {
    FakeHttps fake({FakeReply{.method = "POST", .path = "/api/login", .body = R"({"token":"tok-9f2"})"}});
    const auto run = tezgaro::testing::run_tezgaro_cmd(
        TEZGARO_CMD,
        hooks(fake) + R"(inpos_login '{"url":"https://)" + INPOS_HOST + R"(","email":"a@b.c","password":"S3cr3t!"}')");
    EXPECT_EQ(run.out,
              "[inPOS] login -> https://" + INPOS_HOST +
                  "/api/login (email: a@b.c)\n"
                  "[inPOS] login BAŞARILI (HTTP 200)\nresolve \"tok-9f2\"\n");
    EXPECT_EQ((run.out + run.err).find("S3cr3t!"), std::string::npos);
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(InposThroughTheBridge, ArgumentRefusalsNameNoSecret) {
    FakeHttps fake({});
    const std::string key =
        "-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\\n-----END PRIVATE KEY-----";
    const auto run = tezgaro::testing::run_tezgaro_cmd(
        TEZGARO_CMD,
        hooks(fake) + R"(calendar_list_reservations '{"calendarId":"c","serviceAccount":")" + key +
            R"(","timeMin":"a","timeMax":"b"}' )"
            R"(calendar_list_reservations '{"calendarId":"c","serviceAccount":{"privateKey":"k"},)"
            R"("timeMin":"a","timeMax":"b"}' inpos_add_order '{"url":"u","token":"t","body":{},)"
            R"("idempotencyKey":"k"}')");
    EXPECT_EQ(run.out,
              "reject \"invalid args `serviceAccount` for command `calendar_list_reservations`: invalid type: string, "
              "expected struct GoogleServiceAccountInput\"\n"
              "reject \"invalid args `serviceAccount` for command `calendar_list_reservations`: missing field "
              "`clientEmail`\"\n"
              "reject \"invalid args `body` for command `inpos_add_order`: missing field `matchId`\"\n");
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
