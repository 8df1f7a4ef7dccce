// The kitchen displays' registry file, its records and the pairing body.
#include "lan_kitchen/records.hpp"
#include "testing/record_cases.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace json = common::json;
using tezgaro::lan_kitchen::KitchenDeviceRecord;
using tezgaro::lan_kitchen::PairBody;
using tezgaro::testing::check_cases;
namespace kitchen = tezgaro::lan_kitchen;

// Each case pairs an input with its re-encoded form or its error text. A record may be an object
// or an array in field order, and only lastSeen, the last field, may be left out: three or four
// elements pass, two or five fail. An explicit null is not the same as an absent lastSeen and is
// refused. A missing field is reported at the closing brace, here column 33.
TEST(KitchenDeviceRecord, LastSeenDefaultsToZero) {
    check_cases<KitchenDeviceRecord>({
        {R"({"name":"Mutfak","tokenHash":"h","pairedAt":3})",
         R"({"name":"Mutfak","tokenHash":"h","pairedAt":3,"lastSeen":0})"},
        {R"(["Mutfak","h",3])", R"({"name":"Mutfak","tokenHash":"h","pairedAt":3,"lastSeen":0})"},
        {R"(["Mutfak","h",3,4])", R"({"name":"Mutfak","tokenHash":"h","pairedAt":3,"lastSeen":4})"},
        {R"(["Mutfak","h"])",
         "error: invalid length 2, expected struct KitchenDeviceRecord with 4 elements at line 1 column 14"},
        {R"(["Mutfak","h",3,4,5])",
         "error: invalid length 5, expected struct KitchenDeviceRecord with 4 elements at line 1 column 20"},
        {R"({"name":"Mutfak","tokenHash":"h"})", "error: missing field `pairedAt` at line 1 column 33"},
        {R"({"name":"Mutfak","tokenHash":"h","pairedAt":3,"lastSeen":null})",
         "error: invalid type: null, expected i64 at line 1 column 61"},
        {R"({"name":"a","name":"a","tokenHash":"h","pairedAt":3})",
         "error: duplicate field `name` at line 1 column 19"},
    });
}

// Both members have defaults, so an empty object passes with an empty code and a null deviceName.
// Unknown members of an object are skipped with their nested values, but an array has no room for
// extras: a third element fails even when it is null. A number is not turned into text for code.
TEST(PairingBodies, KitchenPairBodyMayBeAbsent) {
    check_cases<PairBody>({
        {"{}", R"({"code":"","deviceName":null})"},
        {R"({"code":"123456","unknown":[1,{"a":2}]})", R"({"code":"123456","deviceName":null})"},
        {R"(["123456"])", R"({"code":"123456","deviceName":null})"},
        {R"({"code":"1","deviceName":null})", R"({"code":"1","deviceName":null})"},
        {R"({"code":"1","code":"1"})", "error: duplicate field `code` at line 1 column 19"},
        {R"({"code":123456})", "error: invalid type: integer `123456`, expected a string at line 1 column 14"},
        {R"(["1",null,null])", "error: invalid length 3, expected struct PairBody with 2 elements at line 1 column 15"},
    });
}

// Devices come out sorted by id, k1 before k2, whatever their order in the input, and one map may
// mix object and array records. The devices member must be present, though it may be empty, and
// one bad record fails the whole file. The array form needs exactly one element, so both none and
// two are errors.
TEST(KitchenFile, DevicesByIdAndFailures) {
    check_cases<kitchen::Persisted>({
        {R"({"devices":{"k2":{"name":"B","tokenHash":"h","pairedAt":2},"k1":["A","g",1,9]}})",
         R"({"devices":{"k1":{"name":"A","tokenHash":"g","pairedAt":1,"lastSeen":9},)"
         R"("k2":{"name":"B","tokenHash":"h","pairedAt":2,"lastSeen":0}}})"},
        {R"({"devices":{}})", R"({"devices":{}})"},
        {R"({"devices":{"k":{"name":"A","tokenHash":"g"}}})", "error: missing field `pairedAt` at line 1 column 44"},
        {"{}", "error: missing field `devices` at line 1 column 2"},
        {R"({"devices":{},"devices":{}})", "error: duplicate field `devices` at line 1 column 24"},
        {"[{},null]", "error: invalid length 2, expected struct Persisted with 1 element at line 1 column 9"},
        {R"({"devices":null})", "error: invalid type: null, expected a map at line 1 column 15"},
        {"[]", "error: invalid length 0, expected struct Persisted with 1 element at line 1 column 2"},
        {R"("devices")", "error: invalid type: string \"devices\", expected struct Persisted at line 1 column 9"},
    });
}

}  // namespace
