// The layout helpers of the printed texts: transliteration, padding, money, quantities and the slip time.
#include "primary_workers/kitchen/print/layout.hpp"
#include "primary_workers/kitchen/tests/print_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace {

using namespace tezgaro::primary_workers::kitchen;

// Letters outside the Turkish set, such as é and €, stay as they are here; printable_text is the
// one that folds those too.
TEST(Layout, OnlyTheTwelveTurkishLettersBecomeAscii) {
    EXPECT_EQ(transliterate_tr_ascii("Şiş Köfte Çorbası"), "Sis Kofte Corbasi");
    EXPECT_EQ(transliterate_tr_ascii("ÇÖÜçöüĞğİıŞş"), "COUcouGgIiSs");
    EXPECT_EQ(transliterate_tr_ascii("Café €5"), "Café €5");
    const std::string once = transliterate_tr_ascii("Ağaç İçi");
    // A second pass must change nothing, since texts may be transliterated in parts and then again
    // as a whole.
    EXPECT_EQ(transliterate_tr_ascii(once), once);
}

// The width is 48 divided by the size: size 2 leaves 24 columns, so 7 + 10 + 7 fill the row. Size
// 0 counts as 1, and size 49 leaves no column at all, which still gives one space. With 40 + 7
// characters one space fits exactly; with 40 + 9 the row grows to 50 rather than lose text.
TEST(Layout, PaddingCountsCharactersAndNeverCuts) {
    struct Case {
        std::string left, right;
        uint32_t size;
        std::string expected;
    };
    const Case cases[] = {
        {"ab", "cd", 1, "ab" + std::string(44, ' ') + "cd"},
        {"Toplam:", "5,00 TL", 2, "Toplam:" + std::string(10, ' ') + "5,00 TL"},
        {"a", "b", 0, "a" + std::string(46, ' ') + "b"},
        {"a", "b", 49, "a b"},
        {"é", "ş", 1, "é" + std::string(46, ' ') + "s"},  // é counts one column
        {std::string(40, 'x'), std::string(7, 'y'), 1, std::string(40, 'x') + " " + std::string(7, 'y')},
        {std::string(40, 'x'), std::string(9, 'y'), 1, std::string(40, 'x') + " " + std::string(9, 'y')},
        {"Yetkili: ", "", 1, "Yetkili: " + std::string(39, ' ')},
    };
    for (const auto& c : cases) EXPECT_EQ(pad_columns(c.left, c.right, c.size), c.expected) << c.left;
}

// Kuruş are whole numbers, shown with a decimal comma and dots between thousands.
TEST(Layout, MoneyAndQuantitiesAsThePaperShowsThem) {
    // The smallest int64_t has no positive counterpart, so a plain negation before formatting
    // would overflow; the last case guards against that.
    const std::pair<int64_t, std::string> money[] = {
        {0, "0,00"},
        {5, "0,05"},
        {150, "1,50"},
        {123456, "1.234,56"},
        {100000000, "1.000.000,00"},
        {-150, "-1,50"},
        {99999, "999,99"},
        {100000, "1.000,00"},
        {std::numeric_limits<int64_t>::min(), "-92.233.720.368.547.758,08"},
    };
    for (const auto& [kurus, text] : money) EXPECT_EQ(format_kurus(kurus), text) << kurus;

    // At most six decimals, rounded, with trailing zeros dropped: 2.0000004 becomes 2 and
    // 0.0000005 rounds up to 0.000001. Negative zero loses its sign, and 1e30 is held at the
    // largest int64_t.
    const std::pair<double, std::string> quantities[] = {
        {2, "2"},         {-0.0, "0"},
        {1.5, "1.5"},     {0.3333333, "0.333333"},
        {2.0000004, "2"}, {0.0000005, "0.000001"},
        {-1.25, "-1.25"}, {1e30, "9223372036854775807"},
    };
    for (const auto& [q, text] : quantities) EXPECT_EQ(format_quantity(q), text) << q;
}

TEST(Layout, SlipTimeAndCharacterCuts) {
    const std::tm t = fixtures::local_time(2026, 1, 5, 7, 3);
    EXPECT_EQ(format_slip_time(t), "05/01/2026 07:03");
    // Cuts count characters, not bytes: these three take five bytes in UTF-8, and a cut at byte 3
    // would end before the ğ.
    EXPECT_EQ(take_chars("Çiğ köfte", 3), "Çiğ");
    EXPECT_EQ(take_chars("ab", 24), "ab");
    EXPECT_EQ(count_chars("Şiş"), 3u);
    // ESC, GS, DEL and tab each become one space, so the text keeps its length in columns.
    EXPECT_EQ(printable_text("a\x1bp\x1d\x7f\tb"), "a p   b");
}

// The printer's code page is ASCII: whatever a name or note holds reaches it as one ASCII character per character.
TEST(Layout, PrintableTextFoldsWhatTheCodePageLacks) {
    // A character without an ASCII likeness becomes one question mark, even an emoji of four
    // bytes. In the last case the bytes C2 85 are a valid control character and give a space,
    // while bytes that form no character give one question mark each.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"az pişmiş \u00b7 Kapıda ödeme", "az pismis - Kapida odeme"},
        {"ÇÖÜçöüĞğİıŞş", "COUcouGgIiSs"},
        {"Kâğıt kebabı, crème brûlée", "Kagit kebabi, creme brulee"},
        {"\u201cdemli\u201d \u2013 \u2018sade\u2019\u00a0\u2022", "\"demli\" - 'sade' -"},
        {"\u20ac5 \U0001F600 \u00d7\u00f7", "?5 ? x/"},
        {"\x85\xc2\x85|\xff|\xe2\x82|\xc3", "? |?|??|?"},
    };
    for (const auto& [text, printed] : cases) {
        const std::string folded = printable_text(text);
        EXPECT_EQ(folded, printed) << text;
        // Where char is signed, a byte from 0x80 up is negative and would pass the comparison
        // without the cast.
        EXPECT_TRUE(std::ranges::all_of(folded, [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    }
}

}  // namespace
