// UTF-8 checks and repairs, and the trim of Unicode white space.
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using common::LossyUtf8;

constexpr std::string_view FFFD = "\xEF\xBF\xBD";

TEST(Utf8, WellFormedOnlyWithoutOverlongsSurrogatesOrBeyondTheLastCodePoint) {
    const std::pair<std::string_view, bool> cases[] = {
        {"", true},
        {"a\0b", true},
        {"Çay şeker ğüı", true},
        {"\xE2\x82\xAC \xF0\x9F\x8D\xB5 \xF4\x8F\xBF\xBF", true},
        {"\xC0\x80", false},          // overlong NUL
        {"\xE0\x9F\xBF", false},      // overlong three bytes
        {"\xF0\x8F\xBF\xBF", false},  // overlong four bytes
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},
        {"a\xC3", false},  // cut short at the end
        {"\xE2\x82", false},
        {"\xE2\x82"
         "a",
         false},
    };
    for (const auto& [bytes, valid] : cases) {
        EXPECT_EQ(common::is_valid_utf8(bytes), valid) << testing::PrintToString(std::string(bytes));
    }
    EXPECT_EQ(common::utf8_sequence_length("a\xF0\x9F\x8D\xB5", 1), 4u);
    EXPECT_EQ(common::utf8_sequence_length("a", 1), 0u);
}

TEST(Utf8, LossyReplacesEachMaximalSubpartOrEachByte) {
    const std::string r(FFFD);
    const struct {
        std::string_view bytes;
        std::string subparts, bytewise;
    } cases[] = {
        {"ok \xC3\xA7", "ok \xC3\xA7", "ok \xC3\xA7"},
        // A three-byte sequence cut after two bytes is one subpart, two bytes.
        {"a\xE2\x82"
         "b",
         "a" + r + "b", "a" + r + r + "b"},
        {"\xF0\x9F\x8D", r, r + r + r},
        // Bytes that can start nothing, and a second byte out of the lead's range, stand alone.
        {"\xC0\x80", r + r, r + r},
        {"\xED\xA0\x80", r + r + r, r + r + r},
        {"\xE0\x80\x80", r + r + r, r + r + r},
        {"\xFF"
         "a\x80",
         r + "a" + r, r + "a" + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::lossy_utf8(c.bytes), c.subparts) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(common::lossy_utf8(c.bytes, LossyUtf8::each_byte), c.bytewise)
            << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(Trim, RemovesTheTwentyFiveWhiteSpaceCodePointsAtBothEnds) {
    const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                              0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                              0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    static_assert(std::size(white) == 25);
    for (const char32_t c : white) {
        std::string space;
        common::append_utf8(space, c);
        EXPECT_EQ(common::trim(space + space + "a b" + space), "a b") << std::hex << static_cast<uint32_t>(c);
        EXPECT_EQ(common::trim(space), "") << std::hex << static_cast<uint32_t>(c);
    }
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"  Masa 4 ", "Masa 4"},
        // Look-alikes that are not White_Space stay: zero-width space, BOM, NUL, a lone byte.
        {"\xE2\x80\x8B"
         "a",
         "\xE2\x80\x8B"
         "a"},
        {"\xEF\xBB\xBF"
         "a",
         "\xEF\xBB\xBF"
         "a"},
        {std::string_view("\0a", 2), std::string_view("\0a", 2)},
        {"a \xA0", "a \xA0"},
        {"\xC2 a", "\xC2 a"},
        // A four-byte character at the end is not mistaken for the space its last bytes could end.
        {"a\xF0\x9F\x8D\xB5", "a\xF0\x9F\x8D\xB5"},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(common::trim(text), trimmed) << testing::PrintToString(std::string(text));
    }
}

// A message's quoted text shows every control byte and keeps the rest, after what the message already holds.
TEST(QuotedForMessage, EscapesControlBytesAndKeepsTheRest) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", R"("")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {std::string_view("t\tr\rn\nz\0e", 9), R"("t\tr\rn\nz\0e")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"Çay şekerli", "\"Çay şekerli\""},
    };
    for (const auto& [text, quoted] : cases) {
        std::string out = "id ";
        common::append_quoted_for_message(out, text);
        EXPECT_EQ(out, "id " + std::string(quoted)) << quoted;
    }
}

}  // namespace
