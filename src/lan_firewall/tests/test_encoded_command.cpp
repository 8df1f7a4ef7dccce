// -EncodedCommand's form: UTF-16LE code units without a byte-order mark, padded base64.
#include "lan_firewall/encoded_command_private.hpp"

#include <gtest/gtest.h>

namespace {

TEST(EncodedCommand, Utf16LittleEndianUnitsInPaddedBase64) {
    const struct {
        std::string_view script;
        std::string_view encoded;
    } cases[] = {
        {"", ""},
        {"A", "QQA="},
        {"AB", "QQBCAA=="},
        {"ABC", "QQBCAEMA"},
        {"ş", "XwE="},
        {"\xF0\x9F\x98\x80", "PdgA3g=="},  // beyond U+FFFF: a surrogate pair
        {"\xFF", "/f8="},                  // not UTF-8: U+FFFD
        {"Get-LanStatus 'O''Brien'", "RwBlAHQALQBMAGEAbgBTAHQAYQB0AHUAcwAgACcATwAnACcAQgByAGkAZQBuACcA"},
    };
    for (const auto& c : cases) EXPECT_EQ(tezgaro::lan_firewall::encoded_command(c.script), c.encoded) << c.script;
}

}  // namespace
