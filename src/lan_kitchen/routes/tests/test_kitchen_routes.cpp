// The kitchen rows of the hub's table with their handlers: the till's code, the code exchange as a display
// sends it, the identity behind a token, and the till's list and removal of displays.
#include "lan_kitchen/routes/kitchen_reply_private.hpp"
#include "lan_kitchen/routes/tests/kitchen_hub.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <string>

namespace {

using kitchen_test::KitchenHub;
using kitchen_test::NOW;
using kitchen_test::Served;

// The reply's JSON is a temporary, so the text is copied into a string of its own before that
// object is gone.
std::string token_of(const Served& paired) { return std::string(paired.json().at("token").as_string()); }
std::string id_of(const Served& paired) { return std::string(paired.json().at("deviceId").as_string()); }

TEST(KitchenRoutes, TheTillGetsAFreshCodeThatNoCacheKeeps) {
    KitchenHub hub;
    const Served issued = hub.serve("POST", "/_tezgaro/kitchen/pairing-codes");
    EXPECT_EQ(issued.reply.status, 201);
    EXPECT_EQ(issued.header("Cache-Control"), "no-store");
    const std::string code(issued.json().at("code").as_string());
    EXPECT_TRUE(std::regex_match(code, std::regex("^[2-9A-HJ-NP-Z]{4}-[2-9A-HJ-NP-Z]{4}$"))) << code;
    // The hub's clock stands at midnight, so the code lives ten minutes, or 600,000 ms.
    EXPECT_EQ(issued.json().at("expiresAt"), "2026-01-01T00:10:00.000Z");

    const std::string second = hub.issue_code();
    EXPECT_EQ(hub.pair(code).json().at("error"), "invalid-code") << "a new code replaces the old one";
    EXPECT_EQ(hub.pair(second).reply.status, 200);

    // From here the random source fails. Only the start of the reason is compared, since the text
    // after the colon is the source's own.
    hub.source.failing = true;
    const Served failed = hub.serve("POST", "/_tezgaro/kitchen/pairing-codes");
    EXPECT_EQ(failed.reply.status, 500);
    EXPECT_TRUE(std::string(failed.json().at("reason").as_string()).starts_with("OS CSPRNG hatası: "));
}

TEST(KitchenRoutes, AnUnreadablePairingBodyIsRefusedWithoutCountingAnAttempt) {
    KitchenHub hub;
    // Each body fails as a request, not as a code: no JSON, no object, or a member of the wrong
    // type. In the last one the name alone has 16,384 characters, so the whole body is longer than
    // 16 KiB.
    const std::string bodies[] = {"", "not json", "[\"ABCD2345\"]", R"({"code":5})", R"({"code":null})",
                                  R"({"code":"A","deviceName":7})",
                                  fmt::format(R"({{"code":"A","deviceName":"{}"}})", std::string(16'384, 'x'))};
    for (const std::string& body : bodies) {
        const Served refused = hub.serve("POST", "/_tezgaro/kitchen/pair", body);
        EXPECT_EQ(refused.reply.status, 400) << body.substr(0, 40);
        EXPECT_EQ(refused.reply.body, R"({"error":"bad-request","reason":"Eşleştirme kodu gerekli."})");
    }
    EXPECT_EQ(hub.slot->registry.pairing_attempts().clients(), 0u);

    // A well-formed object that merely lacks the code goes one step further than the bodies above:
    // it is judged as a wrong code, and the attempt is booked on the peer's address.
    const Served no_code = hub.serve("POST", "/_tezgaro/kitchen/pair", R"({"deviceName":"Izgara"})");
    EXPECT_EQ(no_code.json().at("error"), "invalid-code");
    EXPECT_EQ(hub.slot->registry.pairing_attempts().count("198.18.0.2"), 1u) << "no code is a counted attempt";
    // Without a peer address the attempt is still counted, under the fixed key "unknown".
    hub.peer.reset();
    hub.pair("WRONG");
    EXPECT_EQ(hub.slot->registry.pairing_attempts().count("unknown"), 1u);
}

TEST(KitchenRoutes, ATokenOpensTheIdentityUntilTheTillRemovesTheDisplay) {
    KitchenHub hub;
    // The name is trimmed before it is stored; the identity below gives it back as "Izgara".
    const Served paired = hub.pair(hub.issue_code(), "  Izgara  ");
    ASSERT_EQ(paired.reply.status, 200);
    EXPECT_EQ(paired.header("Cache-Control"), "no-store");
    const std::string token = token_of(paired);
    const std::string id = id_of(paired);
    EXPECT_EQ(hub.file().find(token), std::string::npos) << "the file holds the digest only";
    EXPECT_NE(hub.file().find(common::sha256_hex(token)), std::string::npos);

    // Spaces around the token are accepted: two after the scheme and one at the end still find the
    // display.
    const Served me = hub.me("Device  " + token + " ");
    EXPECT_EQ(me.reply.status, 200);
    EXPECT_EQ(me.reply.body, fmt::format(R"({{"deviceId":"{}","name":"Izgara","tenantId":"T1"}})", id));

    // The two errors tell a display different things. "unauthorized" means that no token could be
    // read: the scheme is matched with its case, and an empty token counts as none.
    // "device-revoked" means that a token was read but belongs to no registered display.
    const struct {
        std::string authorization;
        std::string_view error;
    } refused[] = {{"device " + token, "unauthorized"},
                   {"Bearer " + token, "unauthorized"},
                   {"Device ", "unauthorized"},
                   {"Device " + std::string(64, 'a'), "device-revoked"}};
    for (const auto& [authorization, error] : refused) {
        const Served reply = hub.me(authorization);
        EXPECT_EQ(reply.reply.status, 401) << authorization;
        EXPECT_EQ(reply.json().at("error").as_string(), error) << authorization;
    }
    EXPECT_EQ(hub.serve("GET", "/_tezgaro/kitchen/me").json().at("reason"),
              "Cihaz belirteci gerekli (Authorization: Device <token>).");

    EXPECT_EQ(hub.serve("DELETE", "/_tezgaro/kitchen/devices/" + id).reply.status, 204);
    const Served revoked = hub.me("Device " + token);
    EXPECT_EQ(revoked.reply.body,
              R"({"error":"device-revoked","reason":"Mutfak ekranı kasada kayıtlı değil; yeniden eşleştirin."})");
    // Removal is not idempotent for the caller: the first call answers 204, a repeat finds nothing
    // and answers 404.
    const Served again = hub.serve("DELETE", "/_tezgaro/kitchen/devices/" + id);
    EXPECT_EQ(again.reply.status, 404);
    EXPECT_EQ(again.reply.body, R"({"error":"not-found","reason":"Mutfak ekranı bulunamadı."})");
    EXPECT_EQ(hub.file().find(id), std::string::npos) << "the removal is saved at once";
}

TEST(KitchenRoutes, AHubWithoutATenantNamesNone) {
    // A tenant of nothing but blanks counts as no tenant, and the member is then left out, not
    // sent empty.
    for (const std::optional<std::string>& tenant : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
        KitchenHub hub(tenant);
        const Served me = hub.me("Device " + token_of(hub.pair(hub.issue_code())));
        EXPECT_EQ(me.reply.status, 200);
        EXPECT_FALSE(me.json().contains("tenantId"));
    }
    // Blanks are only looked at to decide whether a tenant is there; the value itself is passed on
    // untrimmed.
    KitchenHub padded(" T1 ");
    EXPECT_EQ(padded.me("Device " + token_of(padded.pair(padded.issue_code()))).json().at("tenantId"), " T1 ");
}

TEST(KitchenRoutes, TheListShowsTheNewestPairingFirstAndTiesInIdOrder) {
    KitchenHub hub;
    std::vector<std::string> ids;
    // The clock is moved before each pairing, so ids[1] and ids[2] share the newest time, ids[3]
    // is 1 ms after ids[0], and the order of pairing differs from the order expected.
    for (const int64_t at : {NOW, NOW + 5, NOW + 5, NOW + 1}) {
        hub.now = at;
        ids.push_back(id_of(hub.pair(hub.issue_code())));
    }
    const Served listed = hub.serve("GET", "/_tezgaro/kitchen/devices");
    EXPECT_EQ(listed.header("Cache-Control"), "no-store");
    const boost::json::object body = listed.json();
    EXPECT_EQ(body.at("limit"), 16);
    std::vector<std::string> order;
    for (const auto& device : body.at("devices").as_array()) {
        order.emplace_back(device.at("deviceId").as_string());
        EXPECT_EQ(device.at("name"), "Mutfak ekranı");
    }
    // Which of the two tied ids is smaller is not known beforehand, so the test sorts them itself.
    // The two names refer into ids, which must not grow while they are in use.
    const auto [first_tie, second_tie] = std::minmax(ids[1], ids[2]);
    EXPECT_EQ(order, (std::vector<std::string>{first_tie, second_tie, ids[3], ids[0]}));
    EXPECT_EQ(body.at("devices").as_array()[3].at("pairedAt"), NOW);
}

// 99 is too low and 1,000 too high, and both turn into 500; 999 is the highest value that passes
// unchanged.
TEST(KitchenRoutes, AJsonReplyOutsideTheStatusRangeIsAServerError) {
    EXPECT_EQ(tezgaro::lan_kitchen::kitchen_json_reply(1'000, boost::json::object{}).status, 500);
    EXPECT_EQ(tezgaro::lan_kitchen::kitchen_json_reply(99, boost::json::object{}).status, 500);
    EXPECT_EQ(tezgaro::lan_kitchen::kitchen_json_reply(999, boost::json::object{}).status, 999);
}

}  // namespace
