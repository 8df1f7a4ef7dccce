/*
 * Checks how revision ids and update sequences are read from text and JSON, compared, and printed
 * back. Parsing hands back either a value or an error, so the tests look at both sides: an
 * accepted text is printed again to show what was normalised, and a refused one is matched against
 * its exact error message. The hash normalisation seen in parsing is checked again where a JSON
 * array of ids is collected.
 */
#include "dorvikdb/error.hpp"
#include "dorvikdb/revision.hpp"

#include <common/json.hpp>

#include <gtest/gtest.h>

using namespace dorvikdb;

TEST(ParseRev, AcceptsAndPrintsCanonicalText) {
    // pos_hash is the text expected when the parsed revision is printed. The generation is held as
    // a number, so 007 prints as 7 and +3 as 3. The hash is lowercased when it is exactly 32 hex
    // digits; with 31 or 33 digits, or with a G among the 32, its case is kept.
    struct Case {
        std::string text, pos_hash;
    };
    const Case cases[] = {
        {"1-abc", "1-abc"},
        {"007-abc", "7-abc"},
        {"+3-abc", "3-abc"},
        {"0-abc", "0-abc"},
        {"1-a-b", "1-a-b"},
        {"18446744073709551615-abc", "18446744073709551615-abc"},
        {"2-0123456789ABCDEF0123456789ABCDEF", "2-0123456789abcdef0123456789abcdef"},
        {"2-0123456789ABCDEF0123456789ABCDE", "2-0123456789ABCDEF0123456789ABCDE"},
        {"2-0123456789ABCDEF0123456789ABCDEF0", "2-0123456789ABCDEF0123456789ABCDEF0"},
        {"2-0123456789ABCDEF0123456789ABCDEG", "2-0123456789ABCDEF0123456789ABCDEG"},
    };
    for (const auto& c : cases) {
        auto rev = parse_rev(c.text);
        ASSERT_TRUE(rev) << c.text;
        EXPECT_EQ(rev->to_string(), c.pos_hash) << c.text;
    }
    // The split is at the first dash, so later dashes belong to the hash.
    EXPECT_EQ(parse_rev("1-a-b")->hash, "a-b");
}

TEST(ParseRev, RejectsWithTheWholeText) {
    // 18446744073709551616 is one more than an unsigned 64-bit number can hold and is refused
    // instead of wrapping to 0. The explicit length 5 keeps the zero byte inside the string; built
    // from the bare literal it would end at 1-a, which is a valid revision.
    const std::string bad[] = {"abc",
                               "-1-abc",
                               "-abc",
                               "+-abc",
                               "1-",
                               "x1-abc",
                               " 1-abc",
                               "1 -abc",
                               "18446744073709551616-abc",
                               std::string("1-a\0b", 5),
                               "++1-a",
                               ""};
    for (const auto& text : bad) {
        auto rev = parse_rev(text);
        ASSERT_FALSE(rev) << text;
        EXPECT_EQ(rev.error(), DbError::invalid_rev(text));
        EXPECT_EQ(rev.error().message(), "invalid revision format: " + text);
    }
}

TEST(Revision, OrdersByGenerationThenHashBytes) {
    // Generations compare as numbers, so 2 comes before 10 although the text "10" sorts before
    // "2", and the hashes do not matter until the generations are equal.
    EXPECT_LT((Revision{2, "abc"}), (Revision{10, "abb"}));
    EXPECT_LT((Revision{3, "ab"}), (Revision{3, "abc"}));
    EXPECT_LT((Revision{3, "Z"}), (Revision{3, "a"}));
    EXPECT_LT((Revision{3, "a"}), (Revision{3, "\xc3\xa9"}));  // bytes compare unsigned
}

TEST(Seq, AsNumber) {
    EXPECT_EQ(Seq(42).as_number(), 42u);
    // The number is read from the part before the first dash. A part that is empty, as in -5,
    // holds other characters, as in 12a, or does not fit 64 bits gives 0 and no error.
    const std::pair<std::string, uint64_t> cases[] = {{"15-g1AAAA", 15},
                                                      {"15", 15},
                                                      {"+15-x", 15},
                                                      {"abc", 0},
                                                      {"", 0},
                                                      {"-5", 0},
                                                      {"12a-x", 0},
                                                      {"99999999999999999999-x", 0},
                                                      {"18446744073709551615", 18446744073709551615ULL}};
    for (const auto& [text, number] : cases) EXPECT_EQ(Seq(text).as_number(), number) << text;
    EXPECT_EQ(Seq(0).to_string(), "0");
    EXPECT_EQ(Seq(std::string("3-xyz")).to_string(), "3-xyz");
}

TEST(Seq, JsonKinds) {
    // The JSON kind is remembered: the string "7" stays text although it reads as a number, and
    // to_json below writes text with quotes and numbers without.
    EXPECT_TRUE(Seq::from_json(boost::json::value(7))->is_number());
    EXPECT_FALSE(Seq::from_json(boost::json::value("7"))->is_number());
    EXPECT_EQ(Seq::from_json(boost::json::value(18446744073709551615ULL))->as_number(), 18446744073709551615ULL);
    for (const auto& bad : {boost::json::value(-1), boost::json::value(1.5), boost::json::value(nullptr),
                            boost::json::value(boost::json::array{})}) {
        EXPECT_EQ(Seq::from_json(bad).error(), "data did not match any variant of untagged enum Seq");
    }
    EXPECT_EQ(common::json::to_string(Seq(std::string("3-x")).to_json()), "\"3-x\"");
    EXPECT_EQ(common::json::to_string(Seq(5).to_json()), "5");
}

TEST(RevIds, CollectStopsAtNonString) {
    // One element of the wrong kind fails the whole call; the "a" before it is not handed back.
    auto ids = boost::json::array{"a", 5, "b"};
    EXPECT_EQ(collect_rev_ids(ids).error(), "RevId isn't a string");
    auto upper = boost::json::array{"0123456789ABCDEF0123456789ABCDEF"};
    EXPECT_EQ(collect_rev_ids(upper).value(), std::vector<std::string>{"0123456789abcdef0123456789abcdef"});
}
