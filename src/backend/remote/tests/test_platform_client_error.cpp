// The errors of preparing the platform's access: the device token's header rule and the two texts.
#include "backend/remote/platform_client_error.hpp"

#include <gtest/gtest.h>

namespace {

using tezgaro::backend::device_authorization;
using tezgaro::backend::PlatformClientError;
using Kind = PlatformClientError::Kind;

// A tab and bytes from 0x80 up are accepted; newline, carriage return, NUL and DEL are refused.
TEST(PlatformClientError, ADeviceTokenMustBeAHeaderValue) {
    // The NUL case gives its length, or the string would end at "a". The DEL literal is split
    // because "\x7fb" would read the b as another hex digit.
    const struct {
        std::string token;
        bool usable;
    } cases[] = {
        {"abc.def", true},  {"a\tb", true},   {"t\xc3\xbcrk\x80", true},
        {"a\nb", false},    {"a\rb", false},  {std::string("a\0b", 3), false},
        {"a\x7f" "b", false},
    };
    for (const auto& c : cases) {
        const auto value = device_authorization(c.token);
        ASSERT_EQ(value.has_value(), c.usable) << c.token;
        if (c.usable) EXPECT_EQ(*value, "Device " + c.token);
        else EXPECT_EQ(value.error().kind, Kind::DeviceTokenNotHeaderSafe);
    }
}

// Only the client failure carries a detail, placed after the colon.
TEST(PlatformClientError, TextsStandAsGiven) {
    EXPECT_EQ((PlatformClientError{Kind::DeviceTokenNotHeaderSafe, {}}.text()), "Geçersiz cihaz belirteci başlığı.");
    EXPECT_EQ((PlatformClientError{Kind::ClientNotBuilt, "TLS kurulamadı"}.text()),
              "Platform HTTP istemcisi kurulamadı: TLS kurulamadı");
}

}  // namespace
