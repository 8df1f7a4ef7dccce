// The LAN registry files, the pairing bodies and the hub key.
#include "lan_hub/hub_key.hpp"
#include "lan_kitchen/records.hpp"
#include "lan_terminals/records.hpp"
#include "record_cases.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace json = common::json;
using tezgaro::lan_hub::HubKey;
using tezgaro::testing::check_cases;
using namespace tezgaro::lan_terminals;
using tezgaro::lan_kitchen::KitchenDeviceRecord;
using tezgaro::lan_kitchen::PairBody;
namespace kitchen = tezgaro::lan_kitchen;

// Only keyHash and lastSeen are required. The two nullable members are written differently:
// deviceId appears even when it is null, while appVersion is left out when it has no value.
TEST(TerminalRecord, DefaultsAndTheTwoWriteRules) {
    // These cases start from text, so an error carries its position, and a member given twice is
    // refused. A wrong scalar is reported at its last character: in the pairedAt case, 1.5 ends at
    // column 42. A missing member is only known at the closing brace, so that error points there,
    // for example column 28. A repeated name is reported at the colon after it, before its value
    // is read. 1e3 counts as floating point although it is whole, and 9223372036854775808 is one
    // above the largest i64.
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

// A record without lastSeen gets 0, in object form and in array form, but an explicit null is
// refused.
TEST(KitchenDeviceRecord, LastSeenDefaultsToZero) {
    // The array form takes three or four elements. Two end before the required pairedAt and five
    // are too many, and both are reported at the closing bracket with the full count of 4, not
    // with the count that is required.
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

TEST(RegisteredSatellite, AllThreeRequired) {
    // The output order is fixed, so the first input comes back with deviceId in front, and its
    // unknown member is dropped. A null name is not the same as an empty one and is refused.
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

// An empty object and an empty array are both complete bodies, so whoever uses these records has
// to handle the empty values.
TEST(PairingBodies, EverythingMayBeAbsent) {
    // A missing terminalId becomes an empty string, while the other three become null, and for
    // that reason only terminalId refuses an explicit null. The array of five numbers is wrong in
    // two ways, but its first element is read before the length is known, so the type error at
    // column 2 is what gets reported. With valid elements, the fifth gives the length error.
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
    // A missing code reads as an empty string, the same as a code sent empty. The code has to be a
    // string: the number 123456 is refused, not converted. Giving it twice is refused even when
    // both values are equal. Unknown members are skipped whole, including nested arrays and
    // objects.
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

// A key is read like the other records, with both members required, and is then compared by
// generation first and device id second.
TEST(HubKey, ReadAndOrder) {
    // The generation is unsigned and covers the full 64 bits, so 18446744073709551615 must survive
    // reading and writing unchanged, and -1 is out of range. The device id may be empty but not
    // missing.
    check_cases<HubKey>({
        {R"({"generation":2,"deviceId":"ab","since":1})", R"({"generation":2,"deviceId":"ab"})"},
        {R"({"generation":18446744073709551615,"deviceId":""})",
         R"({"generation":18446744073709551615,"deviceId":""})"},
        {R"([2,"ab"])", R"({"generation":2,"deviceId":"ab"})"},
        {R"({"generation":-1,"deviceId":"a"})", "error: invalid value: integer `-1`, expected u64 at line 1 column 16"},
        {R"({"generation":1.5,"deviceId":"a"})",
         "error: invalid type: floating point `1.5`, expected u64 at line 1 column 17"},
        {R"({"generation":null,"deviceId":"a"})", "error: invalid type: null, expected u64 at line 1 column 18"},
        {R"({"deviceId":"a"})", "error: missing field `generation` at line 1 column 16"},
        {R"([2])", "error: invalid length 1, expected struct HubKey with 2 elements at line 1 column 3"},
        {R"([2,"a",3])", "error: invalid length 3, expected struct HubKey with 2 elements at line 1 column 9"},
        {R"({"generation":1,"generation":1,"deviceId":"a"})",
         "error: duplicate field `generation` at line 1 column 29"},
    });
    // Four keys share generation 2, so only their ids decide between them. z1 has the largest
    // plain-letter id but an older generation. With signed characters, "\xff" would be negative
    // and sort below "b".
    const HubKey a2{2, "a"}, ab2{2, "ab"}, b2{2, "b"}, z1{1, "zz"}, high{2, "\xff"};
    // With equal generations a longer id is newer than its own prefix.
    EXPECT_TRUE(ab2.is_newer_than(a2));
    EXPECT_TRUE(b2.is_newer_than(ab2));
    // The generation outweighs the id: 2 with "a" beats 1 with "zz".
    EXPECT_TRUE(a2.is_newer_than(z1));
    EXPECT_TRUE(high.is_newer_than(b2)) << "device ids compare as unsigned bytes";
    // The comparison is strict, so a key is not newer than an equal one, and two holders of the
    // same key cannot both win.
    EXPECT_FALSE(a2.is_newer_than(HubKey{2, "a"}));
    EXPECT_FALSE(z1.is_newer_than(a2));
}

// The registered list has two states that must stay apart when written back: null for a list that
// was never given, and an empty array for one that was given without entries.
TEST(TerminalsFile, ListStatesAndIdOrder) {
    // Terminals come out sorted by the bytes of their ids, so "T" stands before "t". An id
    // repeated inside the map is allowed, but repeating the member "terminals" itself is refused.
    // One bad record fails the whole file, and its error keeps the position inside the nested
    // text, such as column 47 for the 1.5. A value of the wrong shape is reported at its opening
    // bracket. Empty text fails at column 0, so an empty file does not count as an empty registry.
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

// This file has the single member devices, which is required and must be a map, so neither an
// empty object nor null reads as "no devices". Only an empty map does.
TEST(KitchenFile, DevicesByIdAndFailures) {
    // A device may be given as an object or as an array within the same map. k1 takes its lastSeen
    // of 9 from the fourth element, while k2 has none and gets 0, and both are written as objects,
    // sorted by id. The missing pairedAt is reported at the brace that closes the device, column
    // 44, and not at the end of the file.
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
