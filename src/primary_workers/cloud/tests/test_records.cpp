// Replies of the cloud platform, and the cloud control configuration read from the command argument.
#include "primary_workers/cloud/control_config.hpp"
#include "primary_workers/cloud/records.hpp"
#include "testing/record_cases.hpp"
#include "testing/value_cases.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tezgaro;
using tezgaro::testing::check_cases;
using tezgaro::testing::check_value_cases;
using namespace tezgaro::primary_workers::cloud;

// All four texts must be present and not null, but they may be empty, as expiresAt is in the first
// row. Unknown keys are skipped. An array is read by position and must hold exactly four elements.
TEST(CouchTokenGrant, FourRequiredTexts) {
    // The column is where reading stopped: a missing field is noticed at the closing brace, column
    // 36 in the third row, and a wrong type at the last character of the value, column 10 for the
    // 7. A repeated key is refused as soon as it is met, so the `url` row reports the duplicate
    // and not the missing token.
    check_cases<CouchTokenGrant>({
        {R"({"token":"t","expiresAt":"","dbName":"site","url":"https://c","token2":"x","ttlSeconds":3600})",
         R"({"token":"t","expiresAt":"","dbName":"site","url":"https://c"})"},
        {R"(["t","e","d","u"])", R"({"token":"t","expiresAt":"e","dbName":"d","url":"u"})"},
        {R"({"token":"t","dbName":"d","url":"u"})", "error: missing field `expiresAt` at line 1 column 36"},
        {R"({"token":7,"expiresAt":"e","dbName":"d","url":"u"})",
         "error: invalid type: integer `7`, expected a string at line 1 column 10"},
        {R"({"token":"t","expiresAt":null,"dbName":"d","url":"u"})",
         "error: invalid type: null, expected a string at line 1 column 29"},
        {R"(["t","e","d"])",
         "error: invalid length 3, expected struct CouchTokenGrant with 4 elements at line 1 column 13"},
        {R"(["t","e","d","u","x"])",
         "error: invalid length 5, expected struct CouchTokenGrant with 4 elements at line 1 column 21"},
        {R"({"url":"u","url":"u"})", "error: duplicate field `url` at line 1 column 17"},
        {R"("t")", "error: invalid type: string \"t\", expected struct CouchTokenGrant at line 1 column 3"},
    });
}

// The difference matters to send_heartbeat: without a list it leaves the registered satellites
// alone, while an empty list is handed to the hub as the new set.
TEST(HeartbeatResponse, NoListAndEmptyListDiffer) {
    // One bad element fails the whole reply: the second satellite lacks its tokenHash, and the
    // error stands at that element's closing brace, column 86. An empty array reads as no list,
    // but a second element is refused.
    check_cases<HeartbeatResponse>({
        {"{}", R"({"satellites":null})"},
        {"[]", R"({"satellites":null})"},
        {R"({"satellites":null,"reportedAt":"2026-12-17T10:00:00Z"})", R"({"satellites":null})"},
        {R"({"satellites":[]})", R"({"satellites":[]})"},
        {R"({"satellites":[{"deviceId":"d","name":"n","tokenHash":"t"}]})",
         R"({"satellites":[{"deviceId":"d","name":"n","tokenHash":"t"}]})"},
        {R"({"satellites":[{"deviceId":"d","name":"n","tokenHash":"t"},{"deviceId":"d","name":"n"}]})",
         "error: missing field `tokenHash` at line 1 column 86"},
        {R"({"satellites":{}})", "error: invalid type: map, expected a sequence at line 1 column 15"},
        {R"({"satellites":[],"satellites":[]})", "error: duplicate field `satellites` at line 1 column 30"},
        {"[[],1]", "error: invalid length 2, expected struct HeartbeatResponse with 1 element at line 1 column 6"},
        {"[1]", "error: invalid type: integer `1`, expected a sequence at line 1 column 2"},
    });
}

// An absent or null type is no error. In array form the element must still be there: "[null]"
// reads as no type, while "[]" is refused, unlike the empty array of HeartbeatResponse.
TEST(ProblemBody, TypeIsOptional) {
    // Other keys of the body, here title and status, are dropped. A bare null is not taken for an
    // empty body.
    check_cases<ProblemBody>({
        {"{}", R"({"type":null})"},
        {R"({"type":null})", R"({"type":null})"},
        {R"({"type":"https://p/problems/device-revoked","title":"Revoked","status":401})",
         R"({"type":"https://p/problems/device-revoked"})"},
        {"[null]", R"({"type":null})"},
        {R"({"type":5})", "error: invalid type: integer `5`, expected a string at line 1 column 9"},
        {"[]", "error: invalid length 0, expected struct ProblemBody with 1 element at line 1 column 2"},
        {"[null,null]", "error: invalid length 2, expected struct ProblemBody with 1 element at line 1 column 11"},
        {"null", "error: invalid type: null, expected struct ProblemBody at line 1 column 4"},
        {R"({"type":"a","type":"a"})", "error: duplicate field `type` at line 1 column 19"},
    });
}

// Address, token and location are required; appVersion falls back to null and canSync to true.
// Null is a valid appVersion but not a valid canSync, so a caller who wants the default must leave
// the key out.
TEST(CloudControlConfig, ReadFromTheCommandArgument) {
    // These errors carry no line or column. An array may stop after the third element, since the
    // last two have defaults; two elements are too few and a sixth is refused. The text "true" is
    // not converted to a boolean.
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
}

}  // namespace
