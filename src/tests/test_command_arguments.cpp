// The argument records of the commands, read from the parsed payload as the front end sends it, and the
// refusal texts of an argument that does not read.
#include "backend/remote_sync_target.hpp"
#include "calendar/service_account.hpp"
#include "commands/arguments.hpp"
#include "commands/start_primary_options.hpp"
#include "common/json.hpp"
#include "inpos/add_order.hpp"
#include "lan_telemetry/relay_target.hpp"
#include "primary_workers/cloud/control_config.hpp"
#include "printer/send_payload.hpp"
#include "value_cases.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tezgaro;
using commands::StartPrimaryOptions;
using tezgaro::testing::check_value_cases;

// The tail of the expected output when no option but exposeLan is given: the optional texts are
// written as null and generation as 0, not left out. It ends with the closing brace and has no
// opening one, so it is only usable through options_with.
constexpr std::string_view NO_OPTIONS =
    R"("role":null,"tenantId":null,"organizationId":null,"pairingKey":null,"generation":0,"deviceId":null,)"
    R"("platformDeviceId":null})";

// The head is one or more complete members, without braces and without a trailing comma. This adds
// the opening brace and the comma, and NO_OPTIONS closes the object.
std::string options_with(std::string_view head) { return "{" + std::string(head) + "," + std::string(NO_OPTIONS); }

// Only exposeLan is required. The other members may be missing, and the texts may also be null,
// but generation may not: it falls back to 0 when absent and refuses an explicit null. Unknown
// names are ignored and names are case-sensitive, so "ExposeLan" counts as an unknown member and
// the real one is reported missing.
TEST(StartPrimaryOptions, MembersDefaultsAndTypes) {
    // Three inputs must give this same record: the bare object, one with unknown members, and an
    // array holding just the first member.
    const std::string minimal = options_with(R"("exposeLan":false)");
    // Each case pairs an input with the record written back as JSON, or with "error: " and the
    // refusal. An array fills the members in their written order, so the sixth element is
    // generation. It may stop after the last required member, but not hold more than 8. A wrong
    // element is reported before a wrong length. The largest generation is 18446744073709551615.
    // One more no longer fits an integer and arrives as floating point, so it is refused for its
    // type, while -1 is still an integer and is refused for its value.
    check_value_cases<StartPrimaryOptions>({
        {R"({"exposeLan":false})", minimal},
        {R"({"exposeLan":false,"cloudSync":true,"copies":[1]})", minimal},
        {R"([false])", minimal},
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
        {"[]", "error: invalid length 0, expected struct StartPrimaryOptions with 8 elements"},
        {R"([true,null,null,null,null,0,null,null,1])", "error: invalid length 9, expected fewer elements in array"},
        {R"([true,null,null,null,null,-4])", "error: invalid value: integer `-4`, expected u64"},
    });
}

// These records differ in what may be left out. The cloud config has one nullable text and one
// boolean that defaults to true, the sync target has no defaults, and the relay target requires
// only its first member.
TEST(CommandArgumentRecords, CloudAndRelayTargets) {
    // canSync becomes true when it is absent, but an explicit null is refused, unlike appVersion,
    // where null and absent mean the same. In array form canSync is the fifth element, so
    // appVersion has to be given, if only as null, to reach it. Two elements stop short of the
    // required locationId and six are too many, and the two refusals are worded differently.
    check_value_cases<primary_workers::cloud::CloudControlConfig>({
        {R"({"baseUrl":"https://p","deviceToken":"t","locationId":"l"})",
         R"({"baseUrl":"https://p","deviceToken":"t","locationId":"l","appVersion":null,"canSync":true})"},
        {R"({"baseUrl":"u","deviceToken":"t","locationId":"l","canSync":false,"appVersion":"0.1.19"})",
         R"({"baseUrl":"u","deviceToken":"t","locationId":"l","appVersion":"0.1.19","canSync":false})"},
        {R"(["u","t","l"])", R"({"baseUrl":"u","deviceToken":"t","locationId":"l","appVersion":null,"canSync":true})"},
        {R"(["u","t","l",null,false])",
         R"({"baseUrl":"u","deviceToken":"t","locationId":"l","appVersion":null,"canSync":false})"},
        {R"({"baseUrl":"u","deviceToken":"t","locationId":"l","canSync":null})",
         "error: invalid type: null, expected a boolean"},
        {R"({"baseUrl":"u","locationId":"l"})", "error: missing field `deviceToken`"},
        {R"(["u","t"])", "error: invalid length 2, expected struct CloudControlConfig with 5 elements"},
        {R"(["u","t","l",null,true,0])", "error: invalid length 6, expected fewer elements in array"},
        {R"(["u","t","l",null,"true"])", "error: invalid type: string \"true\", expected a boolean"},
    });
    // Output order is fixed as url, then token, whatever the input order was, and the array form
    // follows it: the first element is the url. An unknown member of an object is dropped, but a
    // surplus array element is refused even when it is null.
    check_value_cases<backend::RemoteSyncTarget>({
        {R"({"token":"j","url":"https://c/db","x":1})", R"({"url":"https://c/db","token":"j"})"},
        {R"(["u","j"])", R"({"url":"u","token":"j"})"},
        {R"({"url":"u"})", "error: missing field `token`"},
        {R"(["u"])", "error: invalid length 1, expected struct RemoteSyncTarget with 2 elements"},
        {R"(["u","j",null])", "error: invalid length 3, expected fewer elements in array"},
        {"true", "error: invalid type: boolean `true`, expected struct RemoteSyncTarget"},
    });
    // Tenant, location and device are written as null when absent, so the output has four members
    // in every accepted case. A one-element array is enough, since only baseUrl is required. An
    // optional text still has to be a text when it is given: location 3 is not converted.
    check_value_cases<lan_telemetry::TelemetryRelayTarget>({
        {R"({"baseUrl":"https://t","tenant":null,"device":"d"})",
         R"({"baseUrl":"https://t","tenant":null,"location":null,"device":"d"})"},
        {R"(["b"])", R"({"baseUrl":"b","tenant":null,"location":null,"device":null})"},
        {"[]", "error: invalid length 0, expected struct TelemetryRelayTarget with 4 elements"},
        {R"({"tenant":"t"})", "error: missing field `baseUrl`"},
        {R"({"baseUrl":"b","location":3})", "error: invalid type: integer `3`, expected a string"},
        {"1.5", "error: invalid type: floating point `1.5`, expected struct TelemetryRelayTarget"},
    });
}

// The numeric members have fixed widths, and a number outside them is refused, not wrapped or cut.
TEST(CommandArgumentRecords, PrinterPayload) {
    // A port must fit 16 bits (at most 65535) and each byte 8 bits (at most 255), so 70000 and 256
    // are just integers with a bad value. 9100.0 is refused for its type, although it is a whole
    // number. The port may be null or absent, but bytes must be present and must be an array:
    // neither null nor a string stands in for it. An empty array is accepted. The array form needs
    // three elements because bytes comes last, so a missing port has to be written as null there.
    check_value_cases<printer::PrinterSendPayload>({
        {R"({"ip":"192.0.2.7","bytes":[27,64,10]})", R"({"ip":"192.0.2.7","port":null,"bytes":[27,64,10]})"},
        {R"({"ip":"p","port":null,"bytes":[],"copies":3})", R"({"ip":"p","port":null,"bytes":[]})"},
        {R"({"ip":"p","port":9100,"bytes":[0,255]})", R"({"ip":"p","port":9100,"bytes":[0,255]})"},
        {R"(["p",null,[27]])", R"({"ip":"p","port":null,"bytes":[27]})"},
        {R"({"ip":"p","port":70000,"bytes":[]})", "error: invalid value: integer `70000`, expected u16"},
        {R"({"ip":"p","port":-1,"bytes":[]})", "error: invalid value: integer `-1`, expected u16"},
        {R"({"ip":"p","port":9100.0,"bytes":[]})", "error: invalid type: floating point `9100.0`, expected u16"},
        {R"({"ip":"p","bytes":[1,256]})", "error: invalid value: integer `256`, expected u8"},
        {R"({"ip":"p","bytes":[-1]})", "error: invalid value: integer `-1`, expected u8"},
        {R"({"ip":"p","bytes":[1.5]})", "error: invalid type: floating point `1.5`, expected u8"},
        {R"({"ip":"p","bytes":"G0AK"})", "error: invalid type: string \"G0AK\", expected a sequence"},
        {R"({"ip":"p","bytes":null})", "error: invalid type: null, expected a sequence"},
        {R"({"bytes":[]})", "error: missing field `ip`"},
        {R"(["p",9100])", "error: invalid length 2, expected struct PrinterSendPayload with 3 elements"},
        {R"(["p1",null,[27],1])", "error: invalid length 4, expected fewer elements in array"},
        {"null", "error: invalid type: null, expected struct PrinterSendPayload"},
    });
}

// The order request nests the item record, so what holds for an item alone must also hold for one
// inside a list.
TEST(CommandArgumentRecords, ServiceAccountAndAddOrder) {
    // No member has a default here, so both a missing tokenUri and an array of two elements are
    // refused. The extra "type" member is dropped and not written back.
    check_value_cases<calendar::GoogleServiceAccountInput>({
        {R"({"clientEmail":"a@b","privateKey":"k","tokenUri":"https://oauth2.googleapis.com/token","type":"x"})",
         R"({"clientEmail":"a@b","privateKey":"k","tokenUri":"https://oauth2.googleapis.com/token"})"},
        {R"({"clientEmail":"a@b","privateKey":"k"})", "error: missing field `tokenUri`"},
        {R"(["a","k"])", "error: invalid length 2, expected struct GoogleServiceAccountInput with 3 elements"},
    });
    // Quantity and unitPrice are floating point and accept an integer, which comes back as 2.0.
    // The vat is an integer and does not accept the reverse: 18.0 is refused, although its value
    // is whole. A number inside a string is not converted either.
    check_value_cases<inpos::InposAddOrderItem>({
        {R"({"name":"Çay","quantity":2,"unitPrice":12.5,"vat":10})",
         R"({"name":"Çay","quantity":2.0,"unitPrice":12.5,"vat":10})"},
        {R"(["Su",1,5,20])", R"({"name":"Su","quantity":1.0,"unitPrice":5.0,"vat":20})"},
        {R"({"name":"Çay","quantity":2,"unitPrice":12.5,"vat":18.0})",
         "error: invalid type: floating point `18.0`, expected i64"},
        {R"({"name":"Çay","quantity":"2","unitPrice":1,"vat":1})", "error: invalid type: string \"2\", expected f64"},
        {R"(["Su",1,5])", "error: invalid length 3, expected struct InposAddOrderItem with 4 elements"},
    });
    // All ten members are given in their written order, with amounts both as integers and as
    // fractions. The expected text differs from this one only where an integer went into a
    // floating-point member: 90 becomes 90.0 and quantity 2 becomes 2.0.
    constexpr std::string_view ORDER =
        R"({"matchId":"m","csn":["S1"],"name":"Masa 4","no":7,"totalAmount":90,"subtotalAmount":100.5,)"
        R"("discountRate":0.1,"discountAmount":10.5,"items":[{"name":"Çay","quantity":2,"unitPrice":12.5,"vat":10}],)"
        R"("note":""})";
    // The member no is a signed 64-bit integer. 9223372036854775808 is one above its maximum but
    // still parses as an unsigned integer, so it is refused as a bad value and not as floating
    // point. Items may mix array and object form within one list. A bad element in csn is reported
    // before the members that are missing altogether. The note may be empty but not absent.
    check_value_cases<inpos::InposAddOrderRequest>({
        {ORDER,
         R"({"matchId":"m","csn":["S1"],"name":"Masa 4","no":7,"totalAmount":90.0,"subtotalAmount":100.5,)"
         R"("discountRate":0.1,"discountAmount":10.5,"items":[{"name":"Çay","quantity":2.0,"unitPrice":12.5,"vat":10}],)"
         R"("note":""})"},
        {R"(["m",[],"n",1,0,0,0,0,[],""])",
         R"({"matchId":"m","csn":[],"name":"n","no":1,"totalAmount":0.0,"subtotalAmount":0.0,"discountRate":0.0,)"
         R"("discountAmount":0.0,"items":[],"note":""})"},
        {R"({"matchId":"m","csn":[],"name":"n","no":9223372036854775808,"totalAmount":0,"subtotalAmount":0,)"
         R"("discountRate":0,"discountAmount":0,"items":[],"note":""})",
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        // An error inside an item reads as at top level, with no path to the item.
        {R"({"matchId":"m","csn":[],"name":"n","no":1,"totalAmount":0,"subtotalAmount":0,"discountRate":0,)"
         R"("discountAmount":0,"items":[["Su",1,5,20],{"name":"Çay","quantity":1,"unitPrice":1,"vat":0.5}],"note":""})",
         "error: invalid type: floating point `0.5`, expected i64"},
        {R"({"matchId":"m","csn":[1],"name":"n"})", "error: invalid type: integer `1`, expected a string"},
        {R"({"matchId":"m","csn":[],"name":"n","no":1,"totalAmount":0,"subtotalAmount":0,"discountRate":0,)"
         R"("discountAmount":0,"items":[]})",
         "error: missing field `note`"},
    });
}

// A refusal is built in two layers: a prefix that names the argument and the command, then either
// the reason why the payload gave no value or the record's own message, the same text as in the
// tests above.
TEST(CommandArguments, RefusalTexts) {
    using commands::ArgumentName;
    using commands::CommandPayload;
    // The command's name comes first, then the key looked up in its payload.
    const ArgumentName options{"start_primary_service", "options"};
    // Success is turned into the text "read", so that accepted and refused payloads can be checked
    // by the same comparison.
    const auto refusal = [&](const CommandPayload& payload) {
        auto read = commands::read_argument<StartPrimaryOptions>(payload, options);
        return read ? std::string("read") : read.error();
    };
    // The text has to be valid JSON, since the parse result is dereferenced unchecked.
    const auto payload = [](std::string_view text) { return CommandPayload(*common::json::parse(text)); };
    const std::string prefix = "invalid args `options` for command `start_primary_service`: ";
    EXPECT_EQ(refusal(payload("{}")), prefix + "command start_primary_service missing required key options");
    // A payload of raw bytes has no keys to look in, so it is refused with its own text, not as a
    // missing key.
    EXPECT_EQ(refusal(commands::RawPayload{"\x01\x02"}),
              prefix +
                  "command start_primary_service expected a value for key options but the IPC call used a bytes "
                  "payload");
    // The key is there, so the argument layer is satisfied and the refusal comes from the record.
    EXPECT_EQ(refusal(payload(R"({"options":{}})")), prefix + "missing field `exposeLan`");
    // For a required argument null is a value like others and goes on to the record, which refuses
    // it. The optional reader below takes the same null as none.
    EXPECT_EQ(refusal(payload(R"({"options":null})")),
              prefix + "invalid type: null, expected struct StartPrimaryOptions");
    EXPECT_EQ(refusal(payload(R"({"options":{"exposeLan":true,"generation":-1}})")),
              prefix + "invalid value: integer `-1`, expected u64");
    // Keys of the payload that the command did not ask for are ignored.
    EXPECT_EQ(refusal(payload(R"({"options":{"exposeLan":false},"other":1})")), "read");

    // An optional argument: missing or null is none; anything else must read.
    using primary_workers::cloud::CloudControlConfig;
    const ArgumentName config{"configure_primary_cloud", "config"};
    for (const char* absent : {"{}", R"({"config":null})"}) {
        // The result has two layers: the outer one tells whether reading worked, the inner one
        // whether there was an argument. Here the outer must hold and the inner be empty, and the
        // outer is checked first because it is dereferenced next.
        auto read = commands::read_optional_argument<CloudControlConfig>(payload(absent), config);
        ASSERT_TRUE(read) << absent;
        EXPECT_FALSE(*read) << absent;
    }
    auto given = commands::read_optional_argument<CloudControlConfig>(
        payload(R"({"config":{"baseUrl":"u","deviceToken":"t","locationId":"l"}})"), config);
    ASSERT_TRUE(given && *given);
    // The default of the record also applies when it is read as an optional argument.
    EXPECT_TRUE((*given)->canSync);
    // A config that is present but incomplete is an error and must not pass as none. Both
    // deviceToken and locationId are missing, and the first in member order is the one reported.
    auto bad = commands::read_optional_argument<CloudControlConfig>(payload(R"({"config":{"baseUrl":"u"}})"), config);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid args `config` for command `configure_primary_cloud`: missing field `deviceToken`");
}

// These readers are called by name on the argument's value itself, with no command or key around
// it. The checks look at the members of the record and not at its written form.
TEST(CommandArguments, NamedReadersGiveTheRecord) {
    auto options = commands::read_start_primary_options(*common::json::parse(R"({"exposeLan":true,"tenantId":""})"));
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->exposeLan);
    EXPECT_EQ(options->tenantId, "");  // present, not none
    EXPECT_FALSE(options->role);
    // The port is left out, so it must come back empty and not as 0.
    auto payload = printer::read_printer_send_payload(*common::json::parse(R"({"ip":"p","bytes":[27,64]})"));
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->bytes, (std::vector<uint8_t>{27, 64}));
    EXPECT_FALSE(payload->port);
    // The array form also works through a named reader, and the integer 2 arrives as the
    // floating-point 2.0.
    auto item = inpos::read_inpos_add_order_item(*common::json::parse(R"(["Su",2,5,20])"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->quantity, 2.0);
    // The error here is the bare record message with no argument prefix. Of the two missing
    // members, url is reported because it comes first.
    EXPECT_EQ(backend::read_remote_sync_target(*common::json::parse("{}")).error().text(), "missing field `url`");
}

}  // namespace
