// Who may call the API: the allowed origins and the per-run token.
#include "api_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using band::api::Headers;
using band::api::TokenSetting;
using band::testing::env_of;

// These go to allowed_origins as its first argument, and the tests expect them back unchanged at
// the front of the result.
const std::vector<std::string> SHELL{"tezgaro://localhost", "http://tezgaro.localhost", "https://tezgaro.localhost"};

// Builds the expected list in the order the code must keep: the shell origins, the two localhost
// ports, then the variable's own entries. The vectors are compared whole, so a changed order or a
// dropped duplicate fails.
std::vector<std::string> with_defaults(std::vector<std::string> extra) {
    std::vector<std::string> all = SHELL;
    all.push_back("http://localhost:1420");
    all.push_back("http://localhost:5173");
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

TEST(ApiOrigins, DefaultsThenTheVariablesEntries) {
    // Unset, empty and separators-only values all leave the defaults. Entries are split on commas
    // and trimmed, including the em space and the no-break space, but a trailing slash stays and
    // duplicates are kept, even of a default. "*" is dropped, so the variable cannot open the API
    // to every origin. An entry holding byte 01 or 7f is dropped, while an inner tab ("tab", a
    // tab, "here:1") and non-ASCII letters stay. A value that is not valid UTF-8 adds nothing.
    const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
        {std::nullopt, with_defaults({})},
        {"", with_defaults({})},
        {" , ,,  ", with_defaults({})},
        {" http://a:1 ,,http://b:2/", with_defaults({"http://a:1", "http://b:2/"})},
        {"http://localhost:5173,http://x:1,http://x:1",
         with_defaults({"http://localhost:5173", "http://x:1", "http://x:1"})},
        {"*, http://c:3", with_defaults({"http://c:3"})},
        {"http://bad\x01:1,http://del\x7f,http://tab\there:1,http://\xc3\xa7:1",
         with_defaults({"http://tab\there:1", "http://\xc3\xa7:1"})},
        {"\xe2\x80\x83http://em:1\xc2\xa0", with_defaults({"http://em:1"})},
        {"http://not-utf8-\xff", with_defaults({})},
    };
    for (const auto& [value, expected] : cases) {
        std::map<std::string, std::string> vars;
        // An unset variable is left out of the map, so it stays a different input from the empty
        // string.
        if (value) vars["BAND_ALLOWED_ORIGINS"] = *value;
        EXPECT_EQ(band::api::allowed_origins(SHELL, env_of(vars)), expected) << value.value_or("(unset)");
    }
}

// Calls add once for each pair in list order, so a repeated name is added twice; the case "the
// first own header" needs that.
Headers headers(std::initializer_list<std::pair<std::string, std::string>> fields) {
    Headers h;
    for (const auto& [name, value] : fields) h.add(name, value);
    return h;
}

TEST(ApiToken, WhichHeaderDecidesAndWhatPasses) {
    const std::string token(64, 'a');
    const std::string shorter(63, 'a');
    // Differs from the token in the last byte only, so a comparison that stopped early would let
    // it pass.
    const std::string wrong = std::string(63, 'a') + "b";
    // The setting itself is padded, while the cases send the bare token, so of() must trim what it
    // is given.
    const auto setting = TokenSetting::of("  " + token + "\t");
    struct Case {
        Headers headers;
        bool passes;
        const char* why;
    };
    // A usable x-band-token decides alone: a wrong one is refused even beside a correct bearer.
    // Only when it is blank or non-ASCII does authorization get its turn. There the scheme matches
    // in any case and must be followed by a space; further blanks around the token are trimmed.
    const Case cases[] = {
        {headers({}), false, "no header"},
        {headers({{"x-band-token", token}}), true, "own header"},
        {headers({{"X-Band-Token", "  " + token + " "}}), true, "own header trimmed"},
        {headers({{"authorization", "Bearer " + token}}), true, "bearer"},
        {headers({{"authorization", "bEaReR \t" + token + "\t "}}), true, "bearer in any case, rest trimmed"},
        {headers({{"authorization", "Basic " + token}}), false, "basic"},
        {headers({{"authorization", "Bearer "}}), false, "bearer with nothing after it"},
        {headers({{"authorization", "Bearer\t" + token}}), false, "tab instead of the space"},
        {headers({{"authorization", "Bearers " + token}}), false, "seven-letter scheme"},
        {headers({{"x-band-token", "  "}, {"authorization", "Bearer " + token}}), true, "blank own header"},
        {headers({{"x-band-token", "\xc3\xa7"}, {"authorization", "Bearer " + token}}), true, "non-ASCII own header"},
        {headers({{"x-band-token", wrong}, {"authorization", "Bearer " + token}}), false, "a wrong own header decides"},
        {headers({{"x-band-token", token}, {"x-band-token", wrong}}), true, "the first own header"},
        {headers({{"x-band-token", shorter}}), false, "one shorter"},
        {headers({{"x-band-token", token + "a"}}), false, "one longer"},
        {headers({{"x-band-token", wrong}}), false, "last byte differs"},
        {headers({{"authorization", "Bearer " + token + "\x01"}}), false, "control byte in authorization"},
    };
    for (const auto& c : cases) EXPECT_EQ(band::api::require_band_token(setting, c.headers), c.passes) << c.why;

    // A blank setting is not the same as none(): it refuses every request here, even one with an
    // empty token, while none() admits a request without headers.
    const auto blank = TokenSetting::of(" \t ");
    EXPECT_FALSE(band::api::require_band_token(blank, headers({{"x-band-token", ""}})));
    EXPECT_FALSE(band::api::require_band_token(blank, headers({{"x-band-token", "x"}})));
    EXPECT_TRUE(band::api::require_band_token(TokenSetting::none(), headers({})));
}

TEST(ApiToken, EachRunMakesAFreshTokenAndAFailedSourceMakesNone) {
    const auto first = band::random_gateway_token();
    const auto second = band::random_gateway_token();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 64u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*first, *second);

    struct Broken : common::RandomSource {
        bool fill(std::span<unsigned char>) override { return false; }
    } broken;
    // The source is replaced for the whole process and points at a local object, so the previous
    // one goes back before the check and before broken goes out of scope.
    auto* previous = common::set_random_source(&broken);
    const auto failed = band::random_gateway_token();
    common::set_random_source(previous);
    EXPECT_FALSE(failed);
}

}  // namespace
