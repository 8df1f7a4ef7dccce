// The request bodies of the API: the content type on the head, then the record with its refusals in the
// order and words the callers match.
#include "api/api.hpp"

#include <gtest/gtest.h>

namespace {

using band::api::BodyRejection;
using band::api::CallRequest;
using band::api::DismissRequest;
using band::api::Headers;
using band::api::NotifyRequest;
using band::api::read_json_body;

Headers typed(std::string type) {
    Headers h;
    h.add("Content-Type", std::move(type));
    return h;
}

// Folds status and text into one string, so a single comparison checks both. A body that reads
// well gives "accepted", which equals none of the expected refusals.
template <class T>
std::string refusal(std::string_view body, std::string type = "application/json") {
    auto read = read_json_body<T>(typed(std::move(type)), body);
    if (read) return "accepted";
    return std::to_string(read.error().status) + " " + read.error().text;
}

// 422 is for valid JSON that does not fit the record, 400 for text that is not one complete JSON
// value. The fixed beginnings are part of what callers match.
const std::string SHAPE = "422 Failed to deserialize the JSON body into the target type: ";
const std::string SYNTAX = "400 Failed to parse the request body as JSON: ";

TEST(ApiBody, RefusalsInOrderWithTheirTexts) {
    // Columns count from 1 and point to where reading stopped: a missing field is reported at the
    // closing brace, so {"id":"b1"} gives column 11. A duplicate is reported at the colon after
    // the repeated name, before later errors are seen. In the array form of CallRequest, table is
    // the second element; the optional first may be absent, so [] fails with length 1. Unknown
    // members must still be valid JSON. 18446744073709551616 is one above the u64 range and is
    // read as floating point, so its type is refused and not its value.
    const std::pair<std::string, std::string> cases[] = {
        {refusal<NotifyRequest>("{}"), SHAPE + "missing field `id` at line 1 column 2"},
        {refusal<NotifyRequest>(R"({"id":"b1"})"), SHAPE + "missing field `message` at line 1 column 11"},
        {refusal<NotifyRequest>(R"({"ID":"b1","message":"m"})"), SHAPE + "missing field `id` at line 1 column 25"},
        {refusal<NotifyRequest>(R"({"id":null,"message":"m"})"),
         SHAPE + "id: invalid type: null, expected a string at line 1 column 10"},
        {refusal<CallRequest>(R"({"table":"1","table":"2"})"), SHAPE + "duplicate field `table` at line 1 column 21"},
        {refusal<CallRequest>(R"({"table":"1","table":"2","id":5})"),
         SHAPE + "duplicate field `table` at line 1 column 21"},
        {refusal<CallRequest>("[]"),
         SHAPE + "invalid length 1, expected struct CallRequest with 4 elements at line 1 column 2"},
        {refusal<DismissRequest>("[]"),
         SHAPE + "invalid length 0, expected struct DismissRequest with 1 element at line 1 column 2"},
        {refusal<CallRequest>(R"([null,"4",null,null,1])"), SYNTAX + "trailing characters at line 1 column 21"},
        {refusal<CallRequest>(R"({"table":"4"} {"table":"5"})"), SYNTAX + "trailing characters at line 1 column 15"},
        {refusal<CallRequest>(R"({"table":"4","timeout_sec":-1})"),
         SHAPE + "timeout_sec: invalid value: integer `-1`, expected u64 at line 1 column 29"},
        {refusal<CallRequest>(R"({"table":"4","timeout_sec":2.5})"),
         SHAPE + "timeout_sec: invalid type: floating point `2.5`, expected u64 at line 1 column 30"},
        {refusal<CallRequest>(R"({"table":"4","timeout_sec":"30"})"),
         SHAPE + "timeout_sec: invalid type: string \"30\", expected u64 at line 1 column 31"},
        {refusal<CallRequest>(R"({"table":"4","timeout_sec":18446744073709551616})"),
         SHAPE + "timeout_sec: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 47"},
        {refusal<CallRequest>(R"([null,7])"),
         SHAPE + "1: invalid type: integer `7`, expected a string at line 1 column 7"},
        {refusal<CallRequest>(R"({"x":[1,],"table":"4"})"), SYNTAX + "x: trailing comma at line 1 column 9"},
        {refusal<CallRequest>("5"),
         SHAPE + "invalid type: integer `5`, expected struct CallRequest at line 1 column 1"},
        {refusal<CallRequest>(""), SYNTAX + "EOF while parsing a value at line 1 column 0"},
        {refusal<CallRequest>(R"({"table":"4")"), SYNTAX + "EOF while parsing an object at line 1 column 12"},
        {refusal<CallRequest>(R"({"table":"4"})", "text/plain"),
         "415 Expected request with `Content-Type: application/json`"},
        {refusal<CallRequest>("not even json", "text/plain"),
         "415 Expected request with `Content-Type: application/json`"},
    };
    // The strings were computed while the table was built, so this loop only compares. The content
    // type is judged before the body, which is why "not even json" as text/plain gives 415 and not
    // 400.
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(ApiBody, RecordsReadFromBothForms) {
    // The unknown member "deep" is skipped with all its nesting, and the optional members that are
    // absent stay empty.
    auto call = read_json_body<CallRequest>(typed("application/json"), R"({"table":"5","deep":{"a":[{"b":{}}]}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->table, "5");
    EXPECT_FALSE(call->id || call->timeout_sec || call->call_id);
    // An explicit null in an optional member reads the same as leaving it out; in a required one
    // it is refused, as the null id above shows.
    auto nulls =
        read_json_body<CallRequest>(typed("application/json"), R"({"table":"5","timeout_sec":null,"id":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->timeout_sec || nulls->id);
    // The array form goes by position, id then message, and may stop before the optional kind.
    auto notify = read_json_body<NotifyRequest>(typed("application/json"), R"(["b1","merhaba"])");
    ASSERT_TRUE(notify);
    EXPECT_EQ(notify->id, "b1");
    EXPECT_EQ(notify->message, "merhaba");
    EXPECT_FALSE(notify->kind);
}

TEST(ApiBody, ContentTypes) {
    // Case and parameters do not matter, and a +json suffix counts too. The type must be
    // application, so text/json is refused, and the subtype must match whole, so jsonx is refused.
    // A control byte or a non-ASCII byte spoils the header even after a correct type.
    const std::pair<std::string, bool> cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON", true},
        {"application/problem+json", true},
        {"text/plain", false},
        {"application/jsonx", false},
        {"application/", false},
        {"json", false},
        {"application/json\x01", false},
        {"text/json", false},
        {"application/json\xc3\xa9", false},
    };
    for (const auto& [type, json] : cases) EXPECT_EQ(band::api::is_json_content_type(typed(type)), json) << type;
    // No content type at all counts as not JSON.
    EXPECT_FALSE(band::api::is_json_content_type(Headers{}));
}

}  // namespace

namespace {

// The band bridge reads the call reply with the same record the gateway writes it with.
TEST(ApiBody, CallReplyWritesEveryMemberAndReadsBothForms) {
    // Members missing on input are written as null, so the output has the same four members in
    // either form. Only ok is required: the array may stop after it, as in [false,"timeout"], and
    // [] fails at length 0 because ok comes first. The text "true" is not converted to a boolean.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"ok":true,"result":"accepted","accepted_by":"band-1"})",
         R"({"ok":true,"result":"accepted","accepted_by":"band-1","error":null})"},
        {R"({"ok":false,"result":null,"accepted_by":null,"error":"bağlantı yok"})",
         R"({"ok":false,"result":null,"accepted_by":null,"error":"bağlantı yok"})"},
        {R"([false,"timeout"])", R"({"ok":false,"result":"timeout","accepted_by":null,"error":null})"},
        {R"({"result":"timeout"})", "missing field `ok` at line 1 column 20"},
        {R"({"ok":"true"})", "ok: invalid type: string \"true\", expected a boolean at line 1 column 12"},
        {"[]", "invalid length 0, expected struct BandCallResult with 4 elements at line 1 column 2"},
    };
    for (const auto& [input, expected] : cases) {
        const auto read = common::json::decode<band::BandCallResult>(input);
        // One comparison serves both outcomes: a value that was read is encoded again, and a
        // refusal gives its text with the member's path in front.
        EXPECT_EQ(read ? common::json::encode(*read) : read.error().text_with_path(), expected) << input;
    }
}

}  // namespace
