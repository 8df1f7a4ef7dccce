// The start options of the primary service read from the parsed payload as the front end sends it, and the
// refusal texts of an argument that does not read.
#include "commands/arguments.hpp"
#include "commands/start_primary_options.hpp"
#include "common/json.hpp"
#include "primary_workers/cloud/control_config.hpp"
#include "testing/value_cases.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tezgaro;
using commands::StartPrimaryOptions;
using tezgaro::testing::check_value_cases;

// Closing part of an expected record: the seven members after exposeLan at their defaults, null
// for the texts and 0 for generation. It has the closing brace but no opening one, so it is no
// JSON by itself and is used through options_with.
constexpr std::string_view NO_OPTIONS =
    R"("role":null,"tenantId":null,"organizationId":null,"pairingKey":null,"generation":0,"deviceId":null,)"
    R"("platformDeviceId":null})";

// The head is one or more written members without braces; an empty one would leave a stray comma.
// For example, "exposeLan":false gives {"exposeLan":false,"role":null, and so on to
// "platformDeviceId":null}.
std::string options_with(std::string_view head) { return "{" + std::string(head) + "," + std::string(NO_OPTIONS); }

// Each case pairs an input with the record written back in full, or with "error: " and the
// refusal. Only exposeLan is required. A null stands for none in the text members but is refused
// for generation, which must be left out to get its 0. The u64 limits are tried on both sides:
// 18446744073709551615 reads, while one more has already become a floating point number in the
// parser and is refused as such.
TEST(StartPrimaryOptions, MembersDefaultsAndTypes) {
    // Shared by the first two cases, so the unknown members cloudSync and copies are shown to
    // change nothing.
    const std::string minimal = options_with(R"("exposeLan":false)");
    check_value_cases<StartPrimaryOptions>({
        {R"({"exposeLan":false})", minimal},
        {R"({"exposeLan":false,"cloudSync":true,"copies":[1]})", minimal},
        {R"({"exposeLan":true,"generation":3})",
         R"({"exposeLan":true,"role":null,"tenantId":null,"organizationId":null,"pairingKey":null,"generation":3,)"
         R"("deviceId":null,"platformDeviceId":null})"},
        {R"({"exposeLan":true,"generation":18446744073709551615})",
         R"({"exposeLan":true,"role":null,"tenantId":null,"organizationId":null,"pairingKey":null,)"
         R"("generation":18446744073709551615,"deviceId":null,"platformDeviceId":null})"},
        {R"({"exposeLan":true,"role":null})", options_with(R"("exposeLan":true)")},
        {R"({"exposeLan":true,"role":"satellite-relay","deviceId":"T-1","tenantId":"","pairingKey":"k"})",
         R"({"exposeLan":true,"role":"satellite-relay","tenantId":"","organizationId":null,"pairingKey":"k",)"
         R"("generation":0,"deviceId":"T-1","platformDeviceId":null})"},
        // A name repeated in the bridge's text is its last value by the time the record sees it.
        {R"({"exposeLan":1,"exposeLan":true})", options_with(R"("exposeLan":true)")},
        {"{}", "error: missing field `exposeLan`"},
        {R"({"ExposeLan":true})", "error: missing field `exposeLan`"},
        {R"({"exposeLan":"true"})", "error: invalid type: string \"true\", expected a boolean"},
        {R"({"exposeLan":null})", "error: invalid type: null, expected a boolean"},
        {R"({"exposeLan":true,"generation":null})", "error: invalid type: null, expected u64"},
        {R"({"exposeLan":true,"generation":-1})", "error: invalid value: integer `-1`, expected u64"},
        {R"({"exposeLan":true,"generation":2.5})", "error: invalid type: floating point `2.5`, expected u64"},
        {R"({"exposeLan":true,"generation":3.0})", "error: invalid type: floating point `3.0`, expected u64"},
        {R"({"exposeLan":true,"generation":18446744073709551616})",
         "error: invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"exposeLan":true,"role":5})", "error: invalid type: integer `5`, expected a string"},
        // Members are visited in byte order of their names: deviceId before role.
        {R"({"exposeLan":true,"role":7,"deviceId":false})", "error: invalid type: boolean `false`, expected a string"},
        {R"({"role":7})", "error: invalid type: integer `7`, expected a string"},
        {"null", "error: invalid type: null, expected struct StartPrimaryOptions"},
        {R"("options")", "error: invalid type: string \"options\", expected struct StartPrimaryOptions"},
        // An object only: the values in a list are no options.
        {R"([false])", "error: invalid type: sequence, expected struct StartPrimaryOptions"},
        {"[]", "error: invalid type: sequence, expected struct StartPrimaryOptions"},
        {R"([true,null,null,null,null,0,null,null])", "error: invalid type: sequence, expected struct StartPrimaryOptions"},
    });
}

// A refusal is the prefix naming argument and command, then a reason. The reason comes from the
// payload lookup when the key can't be fetched, and from the record's own reader once a value is
// found.
TEST(CommandArguments, RefusalTexts) {
    using commands::ArgumentName;
    using commands::CommandPayload;
    // The command comes first and the key second, the reverse of their order in the refusal text.
    const ArgumentName options{"start_primary_service", "options"};
    // Gives "read" on success, so one comparison covers both outcomes and an unexpected refusal
    // shows its text.
    const auto refusal = [&](const CommandPayload& payload) {
        auto read = commands::read_argument<StartPrimaryOptions>(payload, options);
        return read ? std::string("read") : read.error();
    };
    // The parse result is dereferenced unchecked, so the texts passed here must be valid JSON.
    const auto payload = [](std::string_view text) { return CommandPayload(*common::json::parse(text)); };
    const std::string prefix = "invalid args `options` for command `start_primary_service`: ";
    EXPECT_EQ(refusal(payload("{}")), prefix + "command start_primary_service missing required key options");
    // Raw bytes have no members to look up, so they get a reason of their own instead of the
    // missing key one.
    EXPECT_EQ(refusal(commands::RawPayload{"\x01\x02"}),
              prefix +
                  "command start_primary_service expected a value for key options but the IPC call used a bytes "
                  "payload");
    // The key is present here, so the lookup succeeds and the complaint is about the member inside
    // the record.
    EXPECT_EQ(refusal(payload(R"({"options":{}})")), prefix + "missing field `exposeLan`");
    // For a required argument null counts as a present value and goes to the record's reader,
    // unlike the optional argument below.
    EXPECT_EQ(refusal(payload(R"({"options":null})")),
              prefix + "invalid type: null, expected struct StartPrimaryOptions");
    // A bad member is still reported under the argument `options`; the text doesn't name
    // generation.
    EXPECT_EQ(refusal(payload(R"({"options":{"exposeLan":true,"generation":-1}})")),
              prefix + "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(refusal(payload(R"({"options":{"exposeLan":false},"other":1})")), "read");

    // An optional argument: missing or null is none; anything else must read.
    using primary_workers::cloud::CloudControlConfig;
    const ArgumentName config{"configure_primary_cloud", "config"};
    for (const char* absent : {"{}", R"({"config":null})"}) {
        auto read = commands::read_optional_argument<CloudControlConfig>(payload(absent), config);
        // The result has two layers: the outer one tells whether the argument was acceptable, the
        // inner one whether it was given.
        ASSERT_TRUE(read) << absent;
        EXPECT_FALSE(*read) << absent;
    }
    auto given = commands::read_optional_argument<CloudControlConfig>(
        payload(R"({"config":{"baseUrl":"u","deviceToken":"t","locationId":"l"}})"), config);
    ASSERT_TRUE(given && *given);
    // canSync is not in the payload, so the true seen here is its default.
    EXPECT_TRUE((*given)->canSync);
    // Being optional covers absence only. A config that is given must be complete; of the two
    // members left out, deviceToken is the one reported.
    auto bad = commands::read_optional_argument<CloudControlConfig>(payload(R"({"config":{"baseUrl":"u"}})"), config);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid args `config` for command `configure_primary_cloud`: missing field `deviceToken`");
}

// The named reader takes the options object itself, not a payload that holds it under the key
// "options".
TEST(CommandArguments, NamedReadersGiveTheRecord) {
    auto options = commands::read_start_primary_options(*common::json::parse(R"({"exposeLan":true,"tenantId":""})"));
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->exposeLan);
    EXPECT_EQ(options->tenantId, "");  // present, not none
    EXPECT_FALSE(options->role);
}

}  // namespace
