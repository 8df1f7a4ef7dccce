// The terminals' registry file, its records and the pairing and check-in body.
#include "lan_terminals/records.hpp"
#include "testing/record_cases.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace json = common::json;
using tezgaro::testing::check_cases;
using namespace tezgaro::lan_terminals;

// Reading accepts an object with its keys in any order, or an array in field order: keyHash,
// lastSeen, pairedAt, name, deviceId, appVersion. Writing keeps that order but treats the two
// optional fields differently: an absent deviceId is written as null, an absent appVersion is left
// out. An unknown key such as other is dropped with its nested value, so it does not survive a
// rewrite.
TEST(TerminalRecord, DefaultsAndTheTwoWriteRules) {
    // Each pair is the JSON text to read and the text expected back: the record written out again,
    // or an error message. The column counts too: a wrong scalar is reported at its last character
    // (1.5 ends at column 42), a missing field at the closing brace, a duplicate at the colon
    // after the second key. 1e3 fails although it equals 1000, because it is read as a floating
    // point number, and 9223372036854775808 fails for being one above the int64 maximum.
    check_cases<TerminalRecord>({
        {R"({"keyHash":"ab","lastSeen":5})", R"({"keyHash":"ab","lastSeen":5,"pairedAt":0,"name":"","deviceId":null})"},
        {R"({"keyHash":"h","lastSeen":5,"appVersion":null,"deviceId":null,"other":{"x":[1]}})",
         R"({"keyHash":"h","lastSeen":5,"pairedAt":0,"name":"","deviceId":null})"},
        {R"({"appVersion":"0.1.19","deviceId":"d","name":"Kasa 2","pairedAt":-5,"lastSeen":7,"keyHash":"h"})",
         R"({"keyHash":"h","lastSeen":7,"pairedAt":-5,"name":"Kasa 2","deviceId":"d","appVersion":"0.1.19"})"},
        {R"(["h",7])", R"({"keyHash":"h","lastSeen":7,"pairedAt":0,"name":"","deviceId":null})"},
        {R"(["h",7,1,"n",null,"v"])",
         R"({"keyHash":"h","lastSeen":7,"pairedAt":1,"name":"n","deviceId":null,"appVersion":"v"})"},
        {R"({"keyHash":"h","pairedAt":1})", "error: missing field `lastSeen` at line 1 column 28"},
        {R"({"lastSeen":1})", "error: missing field `keyHash` at line 1 column 14"},
        {R"({"keyHash":"h","lastSeen":1,"pairedAt":1.5})",
         "error: invalid type: floating point `1.5`, expected i64 at line 1 column 42"},
        {R"({"keyHash":"h","lastSeen":1e3})",
         "error: invalid type: floating point `1000.0`, expected i64 at line 1 column 29"},
        {R"({"keyHash":"h","lastSeen":"12"})", "error: invalid type: string \"12\", expected i64 at line 1 column 30"},
        {R"({"keyHash":"h","lastSeen":9223372036854775808})",
         "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 45"},
        {R"({"keyHash":null,"lastSeen":1})", "error: invalid type: null, expected a string at line 1 column 15"},
        {R"({"keyHash":"h","lastSeen":1,"name":null})",
         "error: invalid type: null, expected a string at line 1 column 39"},
        {R"({"keyHash":"h","lastSeen":1,"lastSeen":1})", "error: duplicate field `lastSeen` at line 1 column 39"},
        {R"(["h"])", "error: invalid length 1, expected struct TerminalRecord with 6 elements at line 1 column 5"},
        {R"(["h",1,0,"",null,null,null])",
         "error: invalid length 7, expected struct TerminalRecord with 6 elements at line 1 column 27"},
        {"true", "error: invalid type: boolean `true`, expected struct TerminalRecord at line 1 column 4"},
    });
}

// Nothing is filled in here, unlike in a terminal record: an array of two elements is refused
// instead of getting a default token hash, and a null name is an error. The array order is
// deviceId, name, tokenHash, so swapping two members of the struct would silently swap two strings
// in array input.
TEST(RegisteredSatellite, AllThreeRequired) {
    check_cases<RegisteredSatellite>({
        {R"({"tokenHash":"t","name":"n","deviceId":"d","x":null})", R"({"deviceId":"d","name":"n","tokenHash":"t"})"},
        {R"(["d","n","t"])", R"({"deviceId":"d","name":"n","tokenHash":"t"})"},
        {R"({"deviceId":"d","name":null,"tokenHash":"t"})",
         "error: invalid type: null, expected a string at line 1 column 27"},
        {R"({"deviceId":"d","name":"n"})", "error: missing field `tokenHash` at line 1 column 27"},
        {R"(["d","n"])",
         "error: invalid length 2, expected struct RegisteredSatellite with 3 elements at line 1 column 9"},
    });
}

// Absent and null are different things for terminalId: left out it becomes an empty string, given
// as null it is an error. The other three fields accept null and are written as null when absent,
// appVersion included, which a terminal record would leave out.
TEST(PairingBodies, EverythingMayBeAbsent) {
    // Array elements are checked as they are read, before the length is known. So [1,2,3,4,5]
    // fails on the type of its first element at column 2, while five acceptable elements get as
    // far as the length error at the closing bracket.
    check_cases<PairAndCheckInBody>({
        {"{}", R"({"terminalId":"","name":null,"deviceToken":null,"appVersion":null})"},
        {"[]", R"({"terminalId":"","name":null,"deviceToken":null,"appVersion":null})"},
        {R"({"terminalId":"t1","name":null,"deviceToken":"x","appVersion":"1.0","q":1})",
         R"({"terminalId":"t1","name":null,"deviceToken":"x","appVersion":"1.0"})"},
        {R"({"terminalId":null})", "error: invalid type: null, expected a string at line 1 column 18"},
        {R"({"terminalId":"a","terminalId":"b"})", "error: duplicate field `terminalId` at line 1 column 31"},
        {"[1,2,3,4,5]", "error: invalid type: integer `1`, expected a string at line 1 column 2"},
        {R"(["t",null,null,null,null])",
         "error: invalid length 5, expected struct PairAndCheckInBody with 4 elements at line 1 column 25"},
        {"pair", "error: expected value at line 1 column 1"},
    });
}

// The registered list has two empty states that must stay apart: absent or null is written as
// null, an empty list as []. The terminals map has no such choice and must be present, though it
// may be empty.
TEST(TerminalsFile, ListStatesAndIdOrder) {
    // A repeated key is an error for the fields of the file itself but not for terminal ids, which
    // are data: there the second t replaces the first. T sorts before t because its byte 0x54 is
    // below 0x74. A container of the wrong kind is reported at its opening bracket, so [] for
    // terminals fails at column 14.
    check_cases<Persisted>({
        {R"({"terminals":{"b":{"keyHash":"h","lastSeen":2},"a":{"keyHash":"g","lastSeen":1,"appVersion":"0.1.19"}},)"
         R"("registered":[]})",
         R"({"terminals":{"a":{"keyHash":"g","lastSeen":1,"pairedAt":0,"name":"","deviceId":null,"appVersion":"0.1.19"},)"
         R"("b":{"keyHash":"h","lastSeen":2,"pairedAt":0,"name":"","deviceId":null}},"registered":[]})"},
        {R"({"terminals":{}})", R"({"terminals":{},"registered":null})"},
        {R"({"terminals":{},"registered":null})", R"({"terminals":{},"registered":null})"},
        {R"({"registered":[{"deviceId":"d","name":"n","tokenHash":"t"}],"terminals":{}})",
         R"({"terminals":{},"registered":[{"deviceId":"d","name":"n","tokenHash":"t"}]})"},
        // The later entry of an id given twice wins; ids sort by their bytes.
        {R"({"terminals":{"t":{"keyHash":"1","lastSeen":1},"T":{"keyHash":"2","lastSeen":2},"t":{"keyHash":"3","lastSeen":3}}})",
         R"({"terminals":{"T":{"keyHash":"2","lastSeen":2,"pairedAt":0,"name":"","deviceId":null},)"
         R"("t":{"keyHash":"3","lastSeen":3,"pairedAt":0,"name":"","deviceId":null}},"registered":null})"},
        {R"([{}])", R"({"terminals":{},"registered":null})"},
        {R"({"registered":[]})", "error: missing field `terminals` at line 1 column 17"},
        {R"({"terminals":{"a":{"keyHash":"h","lastSeen":1.5}}})",
         "error: invalid type: floating point `1.5`, expected i64 at line 1 column 47"},
        {R"({"terminals":[]})", "error: invalid type: sequence, expected a map at line 1 column 14"},
        {R"({"terminals":{},"registered":{}})", "error: invalid type: map, expected a sequence at line 1 column 30"},
        {R"({"terminals":{},"registered":[{"deviceId":"d","name":"n"}]})",
         "error: missing field `tokenHash` at line 1 column 57"},
        {R"({"terminals":{},"terminals":{}})", "error: duplicate field `terminals` at line 1 column 28"},
        {"[]", "error: invalid length 0, expected struct Persisted with 2 elements at line 1 column 2"},
        {"[{},null,null]", "error: invalid length 3, expected struct Persisted with 2 elements at line 1 column 14"},
        {"", "error: EOF while parsing a value at line 1 column 0"},
    });
}

}  // namespace
