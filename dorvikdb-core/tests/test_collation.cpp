/*
 * Checks the order that compare_json gives to JSON values and compare_utf16 to strings. One
 * ascending chain covers the order between types and within each of them. The remaining tests take
 * what a chain cannot show: equal values in different forms, members stored out of order, and
 * nesting deep enough to break a recursive comparison.
 */
#include "dorvikdb/collation.hpp"

#include "helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace dorvikdb;
namespace json = boost::json;

namespace {
// Reduced to a sign so that a failed expectation prints a plain number.
int cmp(const json::value& a, const json::value& b) {
    auto c = compare_json(a, b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
}  // namespace

// The types rank null, booleans, numbers, strings, arrays, objects. 9007199254740992.0 and
// 9007199254740993 are 2^53 and one more, which would look equal if the integer were converted to
// a double; the same holds for 2^64-1 just below 2^64. The emoji comes before U+FFFD because its
// first UTF-16 unit is D83D.
TEST(Collation, AscendingChain) {
    // Each value is strictly below the next one; every pair is checked both ways.
    const std::vector<json::value> chain = {J("null"),
                                            J("false"),
                                            J("true"),
                                            J("-3"),
                                            J("-2.5"),
                                            J("-2"),
                                            J("-1"),
                                            J("-0.5"),
                                            J("0"),
                                            J("0.5"),
                                            J("1"),
                                            J("2"),
                                            J("2.5"),
                                            J("3"),
                                            J("9007199254740992.0"),
                                            J("9007199254740993"),
                                            J("18446744073709551615"),
                                            J("1.8446744073709552e19"),
                                            J("\"\""),
                                            J("\"1\""),
                                            J("\"A\""),
                                            J("\"a\""),
                                            J("\"b\""),
                                            J("\"ba\""),
                                            J("\"\\ud83d\\ude00\""),
                                            J("\"\\ufffd\""),
                                            J("[]"),
                                            J("[null]"),
                                            J("[1]"),
                                            J("[1,0]"),
                                            J("[1,2]"),
                                            J("[1,3]"),
                                            J("[2]"),
                                            J("{}"),
                                            J(R"({"a":1})"),
                                            J(R"({"a":1,"b":0})"),
                                            J(R"({"a":1,"b":1})"),
                                            J(R"({"a":2})"),
                                            J(R"({"a":9})"),
                                            J(R"({"b":0})"),
                                            J(R"({"b":1})")};
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(cmp(chain[i], chain[i]), 0) << i;
        // Comparing all pairs, not just neighbours, also catches an order that is not transitive.
        for (std::size_t j = i + 1; j < chain.size(); ++j) {
            EXPECT_EQ(cmp(chain[i], chain[j]), -1)
                << common::json::to_string(chain[i]) << " < " << common::json::to_string(chain[j]);
            EXPECT_EQ(cmp(chain[j], chain[i]), 1);
        }
    }
}

TEST(Collation, EqualAcrossNumberForms) {
    EXPECT_EQ(cmp(J("1"), J("1.0")), 0);
    EXPECT_EQ(cmp(J("-0.0"), J("0")), 0);
    EXPECT_EQ(cmp(J("-0.0"), J("0.0")), 0);
    // Built directly, because parsing 5 twice would give the same integer type on both sides.
    EXPECT_EQ(cmp(json::value(int64_t{5}), json::value(uint64_t{5})), 0);
    // The lowest int64 is about -9.22e18, so it is the greater one; -9.3e18 does not fit an int64,
    // so the double cannot simply be cast.
    EXPECT_EQ(cmp(J("-9223372036854775808"), J("-9.3e18")), 1);
    EXPECT_EQ(cmp(J("1"), J("1e300")), -1);
    EXPECT_EQ(cmp(J("-1"), J("-1e300")), 1);
    // The type decides before the content does: any number is below any string.
    EXPECT_EQ(cmp(J("100"), J("\"1\"")), -1);
}

TEST(Collation, ObjectsCompareAsMemberSequences) {
    json::object unsorted;  // stored out of order: still compared in byte order of the names
    unsorted["b"] = 1;
    unsorted["a"] = 1;
    EXPECT_EQ(cmp(unsorted, J(R"({"a":1,"b":1})")), 0);
    // The first names already differ, b against a, so the number of members does not matter.
    EXPECT_EQ(cmp(J(R"({"b":1})"), J(R"({"a":1,"b":1})")), 1);
}

TEST(Collation, Utf16Units) {
    // U+FFFD against U+1F600. As bytes EF is below F0, but as UTF-16 units FFFD is above D83D, so
    // a plain byte comparison would fail here.
    EXPECT_EQ(compare_utf16("\xef\xbf\xbd", "\xf0\x9f\x98\x80"), std::strong_ordering::greater);
    // The same reversal after a shared prefix: E000 against D800, the first unit of U+10000.
    EXPECT_EQ(compare_utf16("x\xee\x80\x80", "x\xf0\x90\x80\x80"), std::strong_ordering::greater);
    // The first differing unit decides, E9 over E8, although the other string is longer.
    EXPECT_EQ(compare_utf16("\xc3\xa9", "\xc3\xa8z"), std::strong_ordering::greater);
    // Both begin with the unit D83D, so only the second one, DE00 against DE01, tells them apart.
    EXPECT_EQ(compare_utf16("\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81"), std::strong_ordering::less);
    EXPECT_EQ(compare_utf16("ab", "abc"), std::strong_ordering::less);
    EXPECT_EQ(compare_utf16("", ""), std::strong_ordering::equal);
}

TEST(Collation, DeepValuesDoNotExhaustTheStack) {
    std::string deep = nested_arrays(4000);
    EXPECT_EQ(cmp(J(deep), J(deep)), 0);
    // The two differ only at the innermost level, [1] against [], so the comparison has to go all
    // the way down to find the answer.
    EXPECT_EQ(cmp(J(std::string(4000, '[') + "1" + std::string(4000, ']')), J(deep)), 1);
}
