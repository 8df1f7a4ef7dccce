// The strict path decoding the security checks decide on, and its form variant for query values.
#include "backend/security/path_decode.hpp"

#include <common/percent.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using common::percent_decode_path;
using tezgaro::backend::security::plus_to_space;

TEST(SecurityDecode, BrokenEscapesAndInvalidUtf8GiveNoPathAndPlusStays) {
    const struct {
        std::string text;
        std::optional<std::string> path;
        std::optional<std::string> form;
    } cases[] = {
        {"/alldata/%5Fdesign/x", "/alldata/_design/x", "/alldata/_design/x"},
        {"%2f%2F%2e%2E", "//..", "//.."},
        {"a+b%2B", "a+b+", "a b+"},
        {"%C3%A7ay",
         "\xc3\xa7"
         "ay",
         "\xc3\xa7"
         "ay"},
        {"%00", std::string(1, '\0'), std::string(1, '\0')},
        {"", "", ""},
        {"%", std::nullopt, std::nullopt},
        {"ab%4", std::nullopt, std::nullopt},
        {"%zz", std::nullopt, std::nullopt},
        {"%4g", std::nullopt, std::nullopt},
        {"%+1", std::nullopt, std::nullopt},
        {"%C3", std::nullopt, std::nullopt},
        {"%C0%AF", std::nullopt, std::nullopt},     // overlong "/"
        {"%ED%A0%80", std::nullopt, std::nullopt},  // a surrogate
        {"\xff", std::nullopt, std::nullopt},       // raw, not only decoded, bytes must be UTF-8
        {"/\xc3\xa7"
         "ay",
         "/\xc3\xa7"
         "ay",
         "/\xc3\xa7"
         "ay"},  // raw UTF-8 without an escape stands
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode_path(c.text), c.path) << c.text;
        EXPECT_EQ(plus_to_space(c.text), c.form) << c.text;
    }
}

}  // namespace
