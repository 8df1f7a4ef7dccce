#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64, StandardPaddedRoundTrip) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},        {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"hello", "aGVsbG8="}, {std::string_view("\xfb\xff\x00", 3), "+/8A"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(common::base64_encode(bytes), text);
        auto decoded = common::base64_decode(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(*decoded, bytes);
    }
}

TEST(Base64, StandardRefusesAllButTheCanonicalForm) {
    for (std::string_view text : {"Zg", "Zg=", "Zg===", "Z===", "Zh==", "Zm9=", " Zg==", "Zg==\n", "Zm 9v",
                                  "Zm9v=", "Z=g=", "-_8A", "Zm9\x80"}) {
        EXPECT_FALSE(common::base64_decode(text)) << text;
    }
}

TEST(Base64, UrlSafeUnpadded) {
    EXPECT_EQ(common::base64url_encode(std::string_view("\xfb\xff\x00", 3)), "-_8A");
    EXPECT_EQ(common::base64url_encode("f"), "Zg");
    EXPECT_EQ(common::base64url_encode("fo"), "Zm8");
    EXPECT_EQ(*common::base64url_decode("Zm8"), "fo");
    EXPECT_EQ(*common::base64url_decode("-_8A"), std::string_view("\xfb\xff\x00", 3));
    for (std::string_view text : {"Zg==", "Zm8=", "+/8A", "Z", "Zh", "Zm9"}) {
        EXPECT_FALSE(common::base64url_decode(text)) << text;
    }
}

}  // namespace
