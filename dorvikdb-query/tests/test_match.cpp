// Matching normalised selectors against documents: absent fields, collation against structural equality,
// 128-bit remainders, element matchers and the regex step bound.
#include "dorvikdb/query/match.hpp"

#include "helpers.hpp"

#include <gtest/gtest.h>

namespace dorvikdb {
namespace match_test {

using testing::J;

// One row of the table: whether this document satisfies this selector, both given as JSON text.
struct Case {
    std::string_view selector;
    std::string_view doc;
    bool matches;
};

bool matches(std::string_view selector, std::string_view doc) {
    auto parsed = parse_selector(J(selector));
    // A refusal must not pass for "no match": a mistyped selector in a row expecting false would
    // otherwise succeed unnoticed.
    if (!parsed) throw std::runtime_error(parsed.error().detail());
    return selector_matches(*parsed, J(doc));
}

// Negation does not rescue an absent field: "$not" around "$size" still needs the field to be
// there, and "$nor" fails on {"a":2} because b is missing. "$all" with a single array accepts
// either the whole value or an element equal to it. "$elemMatch" with {} means "equals {}", so
// [{},1] matches and [1] does not. "$allMatch" needs at least one element. "$keyMapMatch" tests
// the names of an object's members, not their values.
TEST(SelectorMatching, Table) {
    // Large numbers must be compared exactly: 9007199254740993 turned into a double would round to
    // 9007199254740992 and wrongly match. Remainders take the sign of the dividend: -7 is -2 * 3 -
    // 1, leaving -1, while 2 leaves 2. The 128-bit width covers the smallest 64-bit integer
    // divided by -1, whose quotient does not fit 64 bits, and an unsigned dividend with a negative
    // divisor: 18446744073709551615 by -9223372036854775808 leaves 9223372036854775807. A double
    // such as 4.0 fails "$mod" even when it is whole.
    const Case cases[] = {
        // An absent field satisfies only "$exists": false.
        {R"({"a":{"$ne":1}})", R"({"b":1})", false},
        {R"({"a":{"$nin":[1]}})", R"({"b":1})", false},
        {R"({"$not":{"a":{"$size":1}}})", R"({"b":1})", false},
        {R"({"a":{"$exists":false}})", R"({"b":1})", true},
        {R"({"a":{"$exists":false}})", R"({"a":null})", false},
        {R"({"a":{"$exists":true}})", R"({"a":null})", true},
        // A path that cannot be followed satisfies nothing, "$exists": false included.
        {R"({"a.b":{"$exists":false}})", R"({"a":"text"})", false},
        {R"({"a.5":{"$exists":false}})", R"({"a":[1,2]})", false},
        {R"({"a.b":{"$exists":false}})", R"({"a":{}})", true},
        // Arrays: equality compares the whole value, "$in" the elements.
        {R"({"tags":"x"})", R"({"tags":["x","y"]})", false},
        {R"({"tags":{"$in":["x"]}})", R"({"tags":["x","y"]})", true},
        {R"({"tags":{"$in":["x"]}})", R"({"tags":[]})", false},
        {R"({"tags":{"$nin":["x"]}})", R"({"tags":[]})", true},
        {R"({"tags":{"$nin":["x"]}})", R"({"tags":["y","x"]})", false},
        {R"({"tags":{"$all":[["x","y"]]}})", R"({"tags":["x","y"]})", true},
        {R"({"tags":{"$all":[["x","y"]]}})", R"({"tags":[["x","y"],3]})", true},
        {R"({"tags":{"$all":["x","y"]}})", R"({"tags":["y","z","x"]})", true},
        {R"({"tags":{"$all":["x","q"]}})", R"({"tags":["y","z","x"]})", false},
        {R"({"tags":{"$all":[]}})", R"({"tags":["x"]})", false},
        {R"({"tags":{"$all":["x"]}})", R"({"tags":"x"})", false},
        // Collation makes 1 and 1.0 equal; "$all" keeps them apart.
        {R"({"n":{"$in":[1]}})", R"({"n":1.0})", true},
        {R"({"n":1})", R"({"n":1.0})", true},
        {R"({"n":{"$all":[1]}})", R"({"n":[1.0]})", false},
        {R"({"n":{"$all":[1]}})", R"({"n":[1]})", true},
        {R"({"n":{"$all":[{"a":1,"b":[2]}]}})", R"({"n":[{"b":[2],"a":1}]})", true},
        {R"({"n":{"$eq":18446744073709551615}})", R"({"n":1.8446744073709552e19})", false},
        {R"({"n":{"$lt":18446744073709551615}})", R"({"n":1.8446744073709550e19})", true},
        {R"({"n":{"$eq":9007199254740993}})", R"({"n":9007199254740992.0})", false},
        // Type order: null < booleans < numbers < strings < arrays < objects.
        {R"({"n":{"$gt":5}})", R"({"n":"a"})", true},
        {R"({"n":{"$gt":5}})", R"({"n":[]})", true},
        {R"({"n":{"$gt":5}})", R"({"n":{}})", true},
        {R"({"n":{"$lt":5}})", R"({"n":null})", true},
        {R"({"n":{"$lt":5}})", R"({"n":true})", true},
        {R"({"n":{"$lte":5}})", R"({"n":5.0})", true},
        // Remainders of truncating division on 128 bits.
        {R"({"n":{"$mod":[3,-1]}})", R"({"n":-7})", true},
        {R"({"n":{"$mod":[3,-1]}})", R"({"n":-4})", true},
        {R"({"n":{"$mod":[3,-1]}})", R"({"n":2})", false},
        {R"({"n":{"$mod":[2,0]}})", R"({"n":4.0})", false},
        {R"({"n":{"$mod":[2,0]}})", R"({"n":4})", true},
        {R"({"n":{"$mod":[-1,0]}})", R"({"n":-9223372036854775808})", true},
        {R"({"n":{"$mod":[10,5]}})", R"({"n":18446744073709551615})", true},
        {R"({"n":{"$mod":[-9223372036854775808,9223372036854775807]}})", R"({"n":18446744073709551615})", true},
        // Element and member matchers.
        {R"({"a":{"$elemMatch":{"$gt":2}}})", R"({"a":[1,3]})", true},
        {R"({"a":{"$elemMatch":{"$gt":2}}})", R"({"a":[1,2]})", false},
        {R"({"a":{"$elemMatch":{"b":1}}})", R"({"a":[{"b":2},{"b":1}]})", true},
        {R"({"a":{"$allMatch":{"$gt":2}}})", R"({"a":[]})", false},
        {R"({"a":{"$allMatch":{"$gt":2}}})", R"({"a":[1,3]})", false},
        {R"({"a":{"$allMatch":{"$gt":2}}})", R"({"a":[3,4]})", true},
        {R"({"m":{"$keyMapMatch":{"$beginsWith":"x"}}})", R"({"m":{"a":1,"xy":2}})", true},
        {R"({"m":{"$keyMapMatch":{"$beginsWith":"x"}}})", R"({"m":{"a":"xy"}})", false},
        {R"({"m":{"$keyMapMatch":{"$eq":"a"}}})", R"({"m":["a"]})", false},
        {R"({"a":{"$elemMatch":{}}})", R"({"a":[{},1]})", true},
        {R"({"a":{"$elemMatch":{}}})", R"({"a":[1]})", false},
        // Types: only the six names match.
        {R"({"a":{"$type":"number"}})", R"({"a":1})", true},
        {R"({"a":{"$type":"number"}})", R"({"a":1.5})", true},
        {R"({"a":{"$type":"integer"}})", R"({"a":1})", false},
        {R"({"a":{"$type":"object"}})", R"({"a":{}})", true},
        {R"({"a":{"$type":"null"}})", R"({"a":null})", true},
        {R"({"$not":{"a":{"$type":"string"}}})", R"({"a":1})", true},
        // Array indexes in paths.
        {R"({"a.0":1})", R"({"a":[1]})", true},
        {R"({"a.+0":1})", R"({"a":[1]})", true},
        {R"({"a.00":1})", R"({"a":[1]})", true},
        {R"({"a.-0":1})", R"({"a":[1]})", false},
        {R"({"a.1":1})", R"({"a":[1]})", false},
        {R"({"a.0.b":1})", R"({"a":[{"b":1}]})", true},
        {R"({"a.18446744073709551616":1})", R"({"a":[1]})", false},
        // A condition without a field name tests the document itself.
        {R"({"$or":[{"$gt":1}]})", R"({"a":1})", true},
        {R"({"$or":[1]})", R"({"a":1})", false},
        // Strings: prefixes by bytes, regex unanchored.
        {R"({"s":{"$beginsWith":"ab"}})", R"({"s":"abc"})", true},
        {R"({"s":{"$beginsWith":"ab"}})", R"({"s":"Abc"})", false},
        {R"({"s":{"$beginsWith":"abc"}})", R"({"s":"ab"})", false},
        {R"({"s":{"$beginsWith":""}})", R"({"s":""})", true},
        {R"({"s":{"$beginsWith":"a"}})", R"({"s":["a"]})", false},
        {R"({"s":{"$regex":"b"}})", R"({"s":"abc"})", true},
        {R"({"s":{"$regex":"^b"}})", R"({"s":"abc"})", false},
        {R"({"s":{"$regex":"(?i)^A"}})", R"({"s":"abc"})", true},
        {R"({"s":{"$regex":"^.$"}})", R"({"s":"\u00e9"})", true},
        {R"j({"s":{"$regex":"(a)\\1"}})j", R"({"s":"xaay"})", true},
        {R"j({"s":{"$regex":"x(?=y)"}})j", R"({"s":"xz xy"})", true},
        {R"({"s":{"$regex":"a"}})", R"({"s":1})", false},
        // Combinations stop at the first decisive member but mean the same.
        {R"({"a":1,"b":2})", R"({"a":1,"b":2})", true},
        {R"({"a":1,"b":2})", R"({"a":1,"b":3})", false},
        {R"({"$or":[{"a":1},{"b":2}]})", R"({"b":2})", true},
        {R"({"$nor":[{"a":1},{"b":2}]})", R"({"a":2,"b":3})", true},
        {R"({"$nor":[{"a":1},{"b":2}]})", R"({"a":2})", false},
        {R"({})", R"({"a":1})", true},
        {R"({"a":{}})", R"({"a":{}})", true},
        {R"({"a":{}})", R"({"a":{"b":1}})", false},
    };
    // Array positions in paths are read as unsigned numbers: "+0" and "00" mean 0, "-0" is no
    // position, and 18446744073709551616 is one too large for 64 bits and must not wrap to 0. A
    // position past the end cannot be followed, so even "$exists": false fails there.
    for (const auto& c : cases) EXPECT_EQ(matches(c.selector, c.doc), c.matches) << c.selector << " on " << c.doc;
}

// Nested repetition lets the engine split a run of n letters in about 2^n ways, and it tries them
// all when the end does not fit. Reaching the bound counts as false, neither an error nor a hang.
TEST(SelectorMatching, CatastrophicBacktrackingEndsAsNoMatch) {
    // Exponential in the input without a bound; the engine gives up at the step bound.
    EXPECT_FALSE(matches(R"j({"s":{"$regex":"(a+)+$"}})j", R"({"s":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"})"));
    // A second shape of the same problem: the optional space makes the word groups split freely,
    // and the final "!" spoils each attempt.
    EXPECT_FALSE(matches(R"j({"s":{"$regex":"^(\\w+\\s?)*$"}})j",
                         R"({"s":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!"})"));
    // The same pattern still matches where it is cheap.
    EXPECT_TRUE(matches(R"j({"s":{"$regex":"(a+)+$"}})j", R"({"s":"baaa"})"));
}

// The one-step form takes raw JSON, document first, and folds a refused selector into false. A
// caller who needs the reason has to use parse_selector.
TEST(SelectorJsonMatches, RefusedSelectorsMatchNothing) {
    const auto doc = J(R"({"a":1})");
    EXPECT_TRUE(selector_json_matches(doc, J(R"({})")));
    EXPECT_TRUE(selector_json_matches(doc, J(R"({"a":1})")));
    EXPECT_FALSE(selector_json_matches(doc, J(R"([])")));
    EXPECT_FALSE(selector_json_matches(doc, J(R"({"a":{"$foo":1}})")));
    EXPECT_FALSE(selector_json_matches(doc, J(R"({"$gt":0})")));
}

// This is the equality behind the "$all" rows above, where 1 and 1.0 differ, while "$eq" goes by
// collation and joins them. The order of array elements counts and an extra member makes objects
// unequal, but the two zeros are equal as doubles.
TEST(StructuralEquality, KeepsIntegersApartFromDoubles) {
    EXPECT_TRUE(json_structurally_equal(J("1"), J("1")));
    EXPECT_TRUE(json_structurally_equal(J("18446744073709551615"), J("18446744073709551615")));
    EXPECT_FALSE(json_structurally_equal(J("1"), J("1.0")));
    EXPECT_TRUE(json_structurally_equal(J("-0.0"), J("0.0")));
    EXPECT_FALSE(json_structurally_equal(J(R"({"a":1})"), J(R"({"a":1,"b":2})")));
    EXPECT_FALSE(json_structurally_equal(J("[1,2]"), J("[2,1]")));
    EXPECT_FALSE(json_structurally_equal(J("null"), J("false")));
}

// Guards the recursion depth of parsing, matching and comparing.
TEST(SelectorMatching, DeepDocumentsAndSelectors) {
    std::string doc, selector;
    for (int i = 0; i < 1000; ++i) doc += R"({"a":)";
    doc += "1";
    for (int i = 0; i < 1000; ++i) doc += "}";
    for (int i = 0; i < 999; ++i) selector += R"({"a":)";
    // The innermost object adds the thousandth "a", so "$all" meets the number 1 and fails because
    // it is not an array. The "$or" sits one level higher, where the value is {"a":1}; an object
    // sorts above numbers, so that part holds. The whole is false because of "$all" alone.
    selector += R"({"a":{"$all":[1]},"$or":[{"$gt":1}]})";
    for (int i = 0; i < 999; ++i) selector += "}";
    auto parsed = parse_selector(J(selector));
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(selector_matches(*parsed, J(doc)));
    // Here the depth lies in the values: "$eq" has to compare two equal documents through all 1000
    // levels before it can say yes.
    EXPECT_TRUE(matches(R"({"a":{"$eq":)" + doc + "}}", R"({"a":)" + doc + "}"));
}

}  // namespace match_test
}  // namespace dorvikdb
