// The configuration file's records, the loader's texts and the key decoding.
#include "band/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using band::BandProtocol;

// Feeds JSON text and files to the configuration loader and hex strings to the key decoder, and
// compares the records and the exact error texts. Loading and key decoding are separate steps: a
// configuration with an undecodable key still loads, and the key is judged when parse_auth_key
// gets the band. The text tests build their JSON around one minimal band record, while the file
// tests write theirs into a temporary directory that lasts for one test.
std::string config_error_of(std::string_view json) {
    auto config = band::parse_band_config(json, "band.config.json");
    return config ? std::string("(loaded)") : config.error().text();
}

// The 32 digits spell the bytes 0 to 15 in order, so a decoded key with swapped or shifted bytes
// is easy to spot.
constexpr std::string_view HEX_KEY = "000102030405060708090a0b0c0d0e0f";

// The extra text is spliced in just before the closing brace, so it has to start with its own
// comma, as in ,"mac":"m". The key "x" is not valid hex, and records built here load all the same.
std::string minimal_band(std::string_view extra = "") {
    return std::string(R"({"id":"b1","label":"Bar","address":"AA:BB:CC:DD:EE:FF","auth_key_hex":"x")") +
        std::string(extra) + "}";
}

TEST(BandConfig, AMinimalFileLoadsWithTheDefaults) {
    auto config = band::parse_band_config(R"({"bands":[)" + minimal_band() + "]}", "band.config.json");
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_FALSE(config->http);
    ASSERT_EQ(config->bands.size(), 1U);
    const auto& b = config->bands[0];
    EXPECT_EQ(b.id, "b1");
    EXPECT_EQ(b.label, "Bar");
    EXPECT_FALSE(b.mac);
    EXPECT_EQ(b.auth_flags, 0);
    EXPECT_EQ(b.protocol, BandProtocol::huami2021);

    auto http_null = band::parse_band_config(R"({"http":null,"bands":[]})", "p");
    ASSERT_TRUE(http_null);
    // A null http member counts as absent and leaves the optional empty, whereas an empty object
    // below switches it on with the default bind address.
    EXPECT_FALSE(http_null->http);
    auto http_empty = band::parse_band_config(R"({"http":{},"bands":[]})", "p");
    ASSERT_TRUE(http_empty);
    ASSERT_TRUE(http_empty->http);
    EXPECT_EQ(http_empty->http->bind, "127.0.0.1:8787");

    // Unknown members anywhere are ignored; empty texts and repeated ids load as they stand.
    auto loose = band::parse_band_config(
        R"({"_comment":"x","http":{"bind":"0.0.0.0:1","note":1},"bands":[)" + minimal_band(R"(,"comment":[1])") +
            "," + minimal_band(R"(,"mac":"m","auth_flags":255,"protocol":"legacy")") + "]}",
        "p");
    ASSERT_TRUE(loose) << loose.error().text();
    EXPECT_EQ(loose->http->bind, "0.0.0.0:1");
    // Both records carry the id b1, so the loader does not reject duplicates. The second also
    // holds 255, the largest value auth_flags can take.
    ASSERT_EQ(loose->bands.size(), 2U);
    EXPECT_EQ(loose->bands[1].mac, "m");
    EXPECT_EQ(loose->bands[1].auth_flags, 255);
    EXPECT_EQ(loose->bands[1].protocol, BandProtocol::legacy);
}

TEST(BandConfig, AWrongMemberIsAReaderErrorUnderTheInvalidJsonText) {
    // A case that needs one wrong member appends it to an otherwise good band, so the error can
    // come from that member alone. Appending a second id is also how the duplicate field case
    // arises.
    const auto bands = [](std::string_view extra) { return R"({"bands":[)" + minimal_band(extra) + "]}"; };
    const std::pair<std::string, std::string> cases[] = {
        {bands(R"(,"auth_flags":256)"), "invalid value: integer `256`, expected u8"},
        {bands(R"(,"auth_flags":-1)"), "invalid value: integer `-1`, expected u8"},
        {bands(R"(,"auth_flags":1.5)"), "invalid type: floating point `1.5`, expected u8"},
        {bands(R"(,"auth_flags":"8")"), "invalid type: string \"8\", expected u8"},
        {bands(R"(,"auth_flags":null)"), "invalid type: null, expected u8"},
        {bands(R"(,"protocol":"Legacy")"), "unknown variant `Legacy`, expected `huami2021` or `legacy`"},
        {bands(R"(,"id":"again")"), "duplicate field `id`"},
        {R"({"bands":[{"id":5,"label":"l","address":"a","auth_key_hex":"k"}]})", "invalid type: integer `5`"},
        {R"({"bands":[{"label":"l","address":"a","auth_key_hex":"k"}]})", "missing field `id`"},
        {R"({"http":null})", "missing field `bands`"},
        {R"({"bands":{}})", "invalid type: map"},
        {R"({"bands":[["b","l","a",null,"k"]]})", "invalid type: sequence, expected struct BandDevice"},
        {R"({"bands":[]} x)", "trailing characters"},
        {"\xEF\xBB\xBF{\"bands\":[]}", "expected value at line 1 column 1"},
    };
    // A text has three parts: the path with the invalid JSON prefix, the reader's cause and its
    // position. The cause is searched as a substring because the position that follows depends on
    // the length of the input.
    for (const auto& [json, want] : cases) {
        const auto got = config_error_of(json);
        EXPECT_TRUE(got.starts_with("band.config.json geçersiz JSON: ")) << got;
        EXPECT_NE(got.find(want), std::string::npos) << json << " → " << got;
        EXPECT_NE(got.find(" at line "), std::string::npos) << got;
    }
}

// Gives each test an empty directory of its own making. SetUp creates it and TearDown deletes it
// with everything inside, so a file written by one test is not there for the next.
class ConfigFile : public ::testing::Test {
protected:
    // The process id keeps test processes that run at the same time from deleting each other's
    // files.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("band-config-" + std::to_string(getpid()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path write(std::string_view name, std::string_view bytes) {
        auto path = dir / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the loader opens the path. Binary mode keeps the bytes exactly as given, which
        // the byte order mark and the non-UTF-8 case depend on.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

std::string read_example() {
    std::ifstream in(BAND_CONFIG_EXAMPLE, std::ios::binary);
    // Stream buffer iterators copy raw characters; formatted reading would skip the whitespace and
    // alter the copy.
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(ConfigFile, TheShippedExampleLoadsAndItsByteOrderMarkedCopyDoesNot) {
    auto example = band::load_band_config(BAND_CONFIG_EXAMPLE);
    ASSERT_TRUE(example) << example.error().text();
    ASSERT_EQ(example->bands.size(), 2U);
    EXPECT_EQ(example->bands[0].protocol, BandProtocol::huami2021);
    EXPECT_EQ(example->bands[1].protocol, BandProtocol::legacy);
    // Loading does not look into the keys, so decoding them here is what shows that the example's
    // keys have the right form.
    for (const auto& b : example->bands) EXPECT_TRUE(band::parse_auth_key(b)) << b.id;

    // The copy differs from the example by its three leading bytes alone, so the refusal can be
    // put down to the mark.
    const auto marked = write("marked.json", "\xEF\xBB\xBF" + read_example());
    auto refused = band::load_band_config(marked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, marked.string() + " geçersiz JSON");
    // rfind with position 0 tests for a prefix. The message names the file and the cause is kept
    // apart from it, so the two are compared separately.
    EXPECT_EQ(refused.error().causes.at(0).rfind("expected value at line 1 column 1", 0), 0U) << refused.error().text();
}

TEST_F(ConfigFile, AnUnreadableOrNonUtf8FileTellsTheUserToCopyTheExample) {
    const auto missing = dir / "none.json";
    auto gone = band::load_band_config(missing);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(),
              missing.string() + " okunamadı — band.config.example.json'dan kopyala: No such file or directory");
    // "Çay" in a legacy Turkish code page.
    const auto legacy = write("legacy.json", "{\"bands\":[{\"id\":\"\xC7" "ay\"}]}");
    // 0xC7 opens a two-byte UTF-8 sequence, but the letter a is no continuation byte, so the text
    // is refused before any JSON is read. The literal is split after \xC7 because the a would
    // otherwise be taken as a further hex digit of the escape.
    auto refused = band::load_band_config(legacy);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), legacy.string() +
                                          " okunamadı — band.config.example.json'dan kopyala: stream did not contain "
                                          "valid UTF-8");
}

// Sets just the two members these tests depend on: the key text to decode and the id that the
// error texts quote.
band::BandDevice keyed(std::string hex) {
    band::BandDevice b;
    b.id = "bar-1";
    b.auth_key_hex = std::move(hex);
    return b;
}

TEST(AuthKey, EverySpellingOfTheSameDigitsGivesTheSameKey) {
    const band::AuthKey want{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string upper(HEX_KEY);
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Surrounding whitespace is dropped, and 0x is stripped repeatedly, as the doubled prefix
    // shows. In the last spelling each pair is a plus sign and one digit, read as a signed number:
    // +0 is 0 and +f is 15, so 32 characters again give 16 bytes.
    for (const std::string& spelling : std::vector<std::string>
         {std::string(HEX_KEY), upper, "0x" + std::string(HEX_KEY), " \t" + std::string(HEX_KEY) + "\n",
          "0x0x" + std::string(HEX_KEY), std::string("+0+1+2+3+4+5+6+7+8+9+a+b+c+d+e+f")}) {
        auto key = band::parse_auth_key(keyed(spelling));
        ASSERT_TRUE(key) << spelling << ": " << key.error().text();
        EXPECT_EQ(*key, want) << spelling;
    }
}

TEST(AuthKey, BadKeysNameTheBandAndNeverTheKey) {
    // The cases show the order of the checks: even length, then digits, then byte count. Sixteen
    // pairs joined by 15 colons make 47 characters, which is odd; a trailing colon makes 48, and
    // then the pair ":0" fails as a digit. An uppercase 0X is not stripped, so it fails as digits
    // before its 17 pairs are counted. Lengths are in bytes: the two-byte ç plus 30 digits is
    // even, as is the case where it straddles two pairs.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(HEX_KEY.substr(0, 30)), "band 'bar-1': auth_key_hex 16 bayt (32 hex karakter) olmalı, 15 bayt geldi"},
        {std::string(HEX_KEY) + "10", "band 'bar-1': auth_key_hex 16 bayt (32 hex karakter) olmalı, 17 bayt geldi"},
        {"", "band 'bar-1': auth_key_hex 16 bayt (32 hex karakter) olmalı, 0 bayt geldi"},
        {std::string(HEX_KEY.substr(0, 31)), "band 'bar-1': auth_key_hex geçersiz hex: hex string tek sayıda karakter içeriyor"},
        {"00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f",
         "band 'bar-1': auth_key_hex geçersiz hex: hex string tek sayıda karakter içeriyor"},
        {"00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:",
         "band 'bar-1': auth_key_hex geçersiz hex: invalid digit found in string"},
        {"0X" + std::string(HEX_KEY), "band 'bar-1': auth_key_hex geçersiz hex: invalid digit found in string"},
        {"\xC3\xA7" + std::string(HEX_KEY.substr(2)), "band 'bar-1': auth_key_hex geçersiz hex: invalid digit found in string"},
        {"0\xC3\xA7" + std::string(HEX_KEY.substr(3)),
         "band 'bar-1': auth_key_hex geçersiz hex: invalid digit found in string"},
    };
    for (const auto& [hex, want] : cases) {
        auto key = band::parse_auth_key(keyed(hex));
        // The failing input is printed by the test alone; the exact comparison below also proves
        // that the key text does not leak into the error.
        ASSERT_FALSE(key) << hex;
        EXPECT_EQ(key.error().text(), want) << hex;
    }
}

// Here the text is cut into pairs from the left, and a plus may stand in for the first digit of a
// pair but not the second. An odd length gets the same invalid digit text as a bad character,
// unlike in parse_auth_key, which has its own message for it.
TEST(ParseHex, PairsFromTheStartWithThePlusForm) {
    EXPECT_EQ(band::parse_hex("+f"), (std::vector<std::uint8_t>{15}));
    EXPECT_EQ(band::parse_hex("ff00A0"), (std::vector<std::uint8_t>{0xff, 0x00, 0xa0}));
    EXPECT_EQ(band::parse_hex(""), (std::vector<std::uint8_t>{}));
    for (std::string_view bad : {"a", "abc", "f+", "++", "+", "0g", "\xC3\xA7", "0\xC3\xA7" "0", "-1"}) {
        auto got = band::parse_hex(bad);
        ASSERT_FALSE(got) << bad;
        EXPECT_EQ(got.error(), "invalid digit found in string") << bad;
    }
}

}  // namespace
