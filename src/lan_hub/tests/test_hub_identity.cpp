// The hub's identity: hand-overs, the primary's own key updates, and the JSON form.
#include "common/json.hpp"
#include "lan_hub/hub_identity.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using tezgaro::lan_hub::HubIdentity;
using tezgaro::lan_hub::HubKey;
using tezgaro::lan_hub::update_hub_identity;

// Device ids in byte order: A < AB < B < C, AB being A with one more character.
const std::string A = "kasa-a", AB = "kasa-ab", B = "kasa-b", C = "kasa-c";

// Gives the superseding key as JSON or the word none, so one string comparison covers both its
// presence and its value.
std::string superseded(const HubIdentity& identity) {
    return identity.superseded_by() ? common::json::to_string(identity.superseded_by()->to_json()) : "none";
}

// The result says whether the key beats the current one, not whether it was stored. With 5/kasa-b
// current and 7/kasa-c announced earlier, 6/kasa-b returns true, yet 7/kasa-c stays as the
// superseding key because it is higher. With no current key, even generation 0 with an empty id is
// accepted.
TEST(HubIdentity, HandOversAcceptOnlyNewerKeysAndKeepTheHighest) {
    const struct {
        const char* label;
        std::optional<HubKey> current;
        std::vector<HubKey> earlier;  // accepted before
        HubKey announced;
        bool accepted;
        std::string superseded_after;
    } cases[] = {
        {"the same key", HubKey{5, B}, {}, {5, B}, false, "none"},
        {"a higher device id", HubKey{5, B}, {}, {5, C}, true, R"({"deviceId":"kasa-c","generation":5})"},
        {"a higher generation", HubKey{5, B}, {}, {6, A}, true, R"({"deviceId":"kasa-a","generation":6})"},
        {"a lower key", HubKey{5, B}, {}, {4, C}, false, "none"},
        {"a longer id with the same start",
         HubKey{5, A},
         {},
         {5, AB},
         true,
         R"({"deviceId":"kasa-ab","generation":5})"},
        {"a shorter id with the same start", HubKey{5, AB}, {}, {5, A}, false, "none"},
        {"below an earlier hand-over", HubKey{5, B}, {{7, C}}, {6, B}, true, R"({"deviceId":"kasa-c","generation":7})"},
        {"above an earlier hand-over", HubKey{5, B}, {{6, B}}, {7, C}, true, R"({"deviceId":"kasa-c","generation":7})"},
        {"no current key", std::nullopt, {}, {0, ""}, true, R"({"deviceId":"","generation":0})"},
    };
    for (const auto& c : cases) {
        HubIdentity identity(c.current);
        // These keys are setup: if one were refused, the case would not test what its label says,
        // so the test stops.
        for (const HubKey& key : c.earlier) ASSERT_TRUE(identity.record_handover(key)) << c.label;
        EXPECT_EQ(identity.record_handover(c.announced), c.accepted) << c.label;
        EXPECT_EQ(superseded(identity), c.superseded_after) << c.label;
        EXPECT_EQ(identity.current_key(), c.current) << c.label << ": a hand-over never moves the current key";
    }
}

// One identity goes through the steps in turn, so their order matters: each check builds on the
// key and platform id left by the step before.
TEST(HubIdentity, KeyUpdatesStepByStep) {
    HubIdentity identity(HubKey{5, B}, "  platform-1 ");
    EXPECT_EQ(identity.platform_device_id(), "platform-1");
    ASSERT_TRUE(identity.record_handover({7, C}));

    // 6/kasa-b beats the current 5/kasa-b but not the superseding 7/kasa-c, so the current key
    // moves and the mark stays. The id is a space and U+3000, the ideographic space, so blank must
    // cover more than ASCII.
    update_hub_identity(identity, {6, B}, " \u3000");
    EXPECT_EQ(identity.current_key(), (HubKey{6, B})) << "a higher key below the superseding one";
    EXPECT_EQ(superseded(identity), R"({"deviceId":"kasa-c","generation":7})");
    EXPECT_EQ(identity.platform_device_id(), "platform-1") << "a blank id leaves the stored one";

    update_hub_identity(identity, {7, C}, std::nullopt);
    EXPECT_EQ(identity.current_key(), (HubKey{7, C}));
    EXPECT_EQ(superseded(identity), "none") << "an update at least as high clears the superseding key";

    // The key and the platform id are judged apart, so a refused key does not hold back the id
    // sent with it. Tab and newline are trimmed like spaces.
    update_hub_identity(identity, {6, B}, "\tplatform-2\n");
    EXPECT_EQ(identity.current_key(), (HubKey{7, C})) << "an older key is ignored";
    EXPECT_EQ(identity.platform_device_id(), "platform-2") << "but its platform id is taken";

    update_hub_identity(identity, {7, C}, std::nullopt);
    EXPECT_EQ(identity.current_key(), (HubKey{7, C})) << "an equal key replaces the current one unchanged";

    // A blank id at construction is stored as no id, not as an empty string.
    HubIdentity fresh(std::nullopt, "   ");
    EXPECT_EQ(fresh.platform_device_id(), std::nullopt);
    update_hub_identity(fresh, {1, A}, std::nullopt);
    EXPECT_EQ(fresh.current_key(), (HubKey{1, A}));
}

// Protocol 1 leaves platformDeviceId out, while 2 and 3 write it. Missing values appear as null
// instead of being dropped, and since whole texts are compared, the order of the members counts
// too.
TEST(HubIdentity, JsonFormByProtocol) {
    HubIdentity none;
    EXPECT_EQ(common::json::to_string(none.to_json(1)), R"({"deviceId":null,"generation":null,"supersededBy":null})");
    EXPECT_EQ(common::json::to_string(none.to_json(2)),
              R"({"deviceId":null,"generation":null,"platformDeviceId":null,"supersededBy":null})");
    // The highest unsigned 64-bit number, 2^64 - 1, must come out digit for digit; a detour
    // through a double would round it. With equal generations, kasa-2 supersedes kasa-1 by its
    // device id.
    HubIdentity identity(HubKey{18446744073709551615u, "kasa-1"}, "p-1");
    identity.record_handover({18446744073709551615u, "kasa-2"});
    EXPECT_EQ(common::json::to_string(identity.to_json(3)),
              R"({"deviceId":"kasa-1","generation":18446744073709551615,"platformDeviceId":"p-1",)"
              R"("supersededBy":{"deviceId":"kasa-2","generation":18446744073709551615}})");
}

}  // namespace
