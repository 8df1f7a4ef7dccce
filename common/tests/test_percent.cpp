// Percent-encoding and its form and strict decodings.
#include "common/percent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using common::PercentDecoding;

// Folds value and error into one string so that a table cell can state either outcome; the prefix
// tells a refusal apart from decoded text.
std::string decoded(std::string_view text, PercentDecoding mode) {
    auto out = common::percent_decode(text, mode);
    return out ? *out : "error: " + out.error().message;
}

// In a refused escape the byte is the zero-based place of its "%". A form keeps that "%" and reads
// on from the next byte: "%%41" keeps the first, then turns "%41" into "A", giving "%A".
TEST(PercentDecode, FormAndStrict) {
    const struct {
        std::string_view text;
        // Views carry their length, so the "%00" row can expect one NUL byte; built from the bare
        // literal the view would be empty.
        std::string_view form, strict;
    } cases[] = {
        {"", "", ""},
        {"a%20b", "a b", "a b"},
        {"%c3%a7%C3%A7", "çç", "çç"},
        {"a+b", "a b", "a+b"},
        {"%2B", "+", "+"},
        {"%00", std::string_view("\0", 1), std::string_view("\0", 1)},
        // Short and non-hex escapes: kept by a form, refused in strict mode.
        {"100%", "100%", "error: a \"%\" not followed by two hex digits at byte 3"},
        {"%4", "%4", "error: a \"%\" not followed by two hex digits at byte 0"},
        {"a%4g", "a%4g", "error: a \"%\" not followed by two hex digits at byte 1"},
        {"%%41", "%A", "error: a \"%\" not followed by two hex digits at byte 0"},
        {"%41%", "A%", "error: a \"%\" not followed by two hex digits at byte 3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoded(c.text, PercentDecoding::form), c.form) << c.text;
        EXPECT_EQ(decoded(c.text, PercentDecoding::strict), c.strict) << c.text;
    }
}

TEST(PercentEncode, LettersDigitsAndTheKeptBytesStay) {
    // The second argument lists the punctuation to keep. ":" and "/" are not in it here and become
    // %3A and %2F, and a space becomes %20, not "+".
    EXPECT_EQ(common::percent_encode("a-b.c_d~e:f/g h", "-._~"), "a-b.c_d~e%3Af%2Fg%20h");
    EXPECT_EQ(common::percent_encode("_design/x:y", "-._:"), "_design%2Fx:y");
    // Encoding goes byte by byte: "ç" is two bytes in UTF-8, and \xff is escaped although it is
    // not valid UTF-8.
    EXPECT_EQ(common::percent_encode("ç\xff", ""), "%C3%A7%FF");
}

// One leading slash goes; every other slash separates, so empty segments stay where routes must see them.
TEST(SplitPath, EmptySegmentsStay) {
    using Segments = std::vector<std::string_view>;
    EXPECT_EQ(common::split_path("/alldata/_design/x"), (Segments{"alldata", "_design", "x"}));
    EXPECT_EQ(common::split_path("/a//b/"), (Segments{"a", "", "b", ""}));
    EXPECT_EQ(common::split_path("//a"), (Segments{"", "a"}));
    // "/" without its leading slash and "" are both the empty text, which counts as one empty
    // segment, not as none.
    EXPECT_EQ(common::split_path("/"), (Segments{""}));
    EXPECT_EQ(common::split_path(""), (Segments{""}));
    EXPECT_EQ(common::split_path("a/b"), (Segments{"a", "b"}));
}

}  // namespace
