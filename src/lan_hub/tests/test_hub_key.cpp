// The hub key: read and ordered.
#include "lan_hub/hub_key.hpp"
#include "testing/record_cases.hpp"

#include <gtest/gtest.h>

namespace {

using tezgaro::lan_hub::HubKey;
using tezgaro::testing::check_cases;

TEST(HubKey, ReadAndOrder) {
    // Each pair is an input and either the key as written back or the error text. The unknown
    // field since is dropped. In the number errors the column is the end of the bad value: the
    // text up to and including -1 is 16 characters long.
    check_cases<HubKey>({
        {R"({"generation":2,"deviceId":"ab","since":1})", R"({"generation":2,"deviceId":"ab"})"},
        {R"({"generation":18446744073709551615,"deviceId":""})",
         R"({"generation":18446744073709551615,"deviceId":""})"},
        {R"({"generation":-1,"deviceId":"a"})", "error: invalid value: integer `-1`, expected u64 at line 1 column 16"},
        {R"({"generation":1.5,"deviceId":"a"})",
         "error: invalid type: floating point `1.5`, expected u64 at line 1 column 17"},
        {R"({"generation":null,"deviceId":"a"})", "error: invalid type: null, expected u64 at line 1 column 18"},
        {R"({"deviceId":"a"})", "error: missing field `generation` at line 1 column 16"},
        // An object only, as the hand-over sends it.
        {R"([2,"ab"])", "error: invalid type: sequence, expected struct HubKey at line 1 column 1"},
        {R"([2])", "error: invalid type: sequence, expected struct HubKey at line 1 column 1"},
        {R"({"generation":1,"generation":1,"deviceId":"a"})",
         "error: duplicate field `generation` at line 1 column 29"},
    });
    // Within a generation a longer id beats its own prefix, as ab beats a, but a higher generation
    // beats any id, as 2/a beats 1/zz. As a signed char, 0xff would be negative and sort below b.
    const HubKey a2{2, "a"}, ab2{2, "ab"}, b2{2, "b"}, z1{1, "zz"}, high{2, "\xff"};
    EXPECT_TRUE(ab2.is_newer_than(a2));
    EXPECT_TRUE(b2.is_newer_than(ab2));
    EXPECT_TRUE(a2.is_newer_than(z1));
    EXPECT_TRUE(high.is_newer_than(b2)) << "device ids compare as unsigned bytes";
    // Equal keys are not newer than each other, so the order is strict.
    EXPECT_FALSE(a2.is_newer_than(HubKey{2, "a"}));
    EXPECT_FALSE(z1.is_newer_than(a2));
}

}  // namespace
