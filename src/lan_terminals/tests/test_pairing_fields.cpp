// What pairing and check-in share: the presented key, a new key, the stored app version.
#include "common/random.hpp"
#include "lan_terminals/pairing_fields.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace tezgaro::lan_terminals;
using dorvikdb::server::Headers;

// Runs tables of headers and version strings through the field readers, then draws keys from the
// regular random source and from one that fails. For a presented key, nullopt means that none was
// found, whereas an empty string means that a header was there with nothing in it. Values come
// back untrimmed.
TEST(ReadPairingKey, PairingKeyHeaderFirstThenExactBearer) {
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // A key with a control or non-ASCII character is passed over in favour of Authorization. There
    // "Bearer" and one space must match exactly, so a second space belongs to the key.
    const struct {
        Fields fields;
        std::optional<std::string> key;
    } cases[] = {
        {{{"X-Pairing-Key", " k1 "}, {"Authorization", "Bearer k2"}}, " k1 "},
        {{{"x-pairing-key", ""}}, ""},
        {{{"X-Pairing-Key", "k\x01"}, {"Authorization", "Bearer k2"}}, "k2"},
        {{{"X-Pairing-Key", "\xc3\xa7"}}, std::nullopt},
        {{{"Authorization", "Bearer "}}, ""},
        {{{"Authorization", "Bearer\tk"}}, std::nullopt},
        {{{"Authorization", "bearer k"}}, std::nullopt},
        {{{"Authorization", "Bearer  k\t"}}, " k\t"},
        {{{"Authorization", "Basic a2V5"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        Headers headers;
        for (const auto& [name, value] : c.fields) headers.add(name, value);
        EXPECT_EQ(read_pairing_key(headers), c.key) << (c.fields.empty() ? "" : c.fields[0].second);
    }
}

// The limit of 40 counts what is kept: 39 letters leave room for "b" but not for "c". Nothing left
// gives nullopt, not an empty string.
TEST(CleanAppVersion, TrimsDropsInvisibleCharactersAndStopsAt40) {
    const std::string fifty(50, 'v');
    const struct {
        std::optional<std::string> in, out;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"  0.1 .19  ", "0.1.19"},
        {fifty, std::string(40, 'v')},
        {" \t\u00a0 ", std::nullopt},
        {"1.\x7f\x01"
         "2-\xc3\xa7rc",
         "1.2-rc"},
        {"\u2003" + std::string(39, 'a') + " b c", std::string(39, 'a') + "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_app_version(c.in), c.out) << c.in.value_or("<none>");
}

struct FailingSource : common::RandomSource {
    bool fill(std::span<unsigned char>) override { return false; }
};

TEST(GenerateTerminalKey, SixtyFourLowerHexDigitsOrTheSourcesError) {
    std::set<std::string> keys;
    for (int i = 0; i < 100; ++i) {
        auto key = generate_terminal_key();
        ASSERT_TRUE(key);
        ASSERT_EQ(key->size(), 64u);
        EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
        keys.insert(*key);
    }
    // A set drops repeats, so 100 entries mean 100 different keys.
    EXPECT_EQ(keys.size(), 100u);
    FailingSource failing;
    common::RandomSource* previous = common::set_random_source(&failing);
    // EXPECT lets the test go on, so the line that restores the source is always reached.
    EXPECT_FALSE(generate_terminal_key());
    common::set_random_source(previous);
}

}  // namespace
