// The normal form of selectors and the exact texts of their refusals.
#include "dorvikdb/query/selector.hpp"

#include "helpers.hpp"

#include <gtest/gtest.h>

namespace dorvikdb {
namespace selector_test {

using testing::J;
using Op = FieldOperator;

// Declared ahead because the two overloads call each other: element operators hold a selector, and
// a selector's field holds an operator.
std::string describe(const Selector& s);

std::string describe_values(const std::vector<boost::json::value>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + compact_json(values[i]);
    return out + "]";
}

// Turns an operator into short text, so that a table row can compare a whole tree as one string.
// Each operator type needs its own line in the visitor, since a type without one would leave the
// lambda with no value to return.
std::string describe(const Op& op) {
    return std::visit(
        [](const auto& o) -> std::string {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, Op::Eq>) return "eq " + compact_json(o.value);
            if constexpr (std::is_same_v<T, Op::Ne>) return "ne " + compact_json(o.value);
            if constexpr (std::is_same_v<T, Op::Lt>) return "lt " + compact_json(o.value);
            if constexpr (std::is_same_v<T, Op::Lte>) return "lte " + compact_json(o.value);
            if constexpr (std::is_same_v<T, Op::Gt>) return "gt " + compact_json(o.value);
            if constexpr (std::is_same_v<T, Op::Gte>) return "gte " + compact_json(o.value);
            if constexpr (std::is_same_v<T, Op::In>) return "in " + describe_values(o.values);
            if constexpr (std::is_same_v<T, Op::Nin>) return "nin " + describe_values(o.values);
            if constexpr (std::is_same_v<T, Op::All>) return "all " + describe_values(o.values);
            if constexpr (std::is_same_v<T, Op::Exists>) return o.exists ? "exists" : "missing";
            if constexpr (std::is_same_v<T, Op::Type>) return "type " + o.name;
            // The pattern is left out, so rows with "regex" show that it compiled and where it
            // landed, not what it says.
            if constexpr (std::is_same_v<T, Op::Regex>) return "regex";
            if constexpr (std::is_same_v<T, Op::BeginsWith>) return "begins " + o.prefix;
            if constexpr (std::is_same_v<T, Op::Size>) return "size " + std::to_string(o.size);
            if constexpr (std::is_same_v<T, Op::Mod>)
                return "mod " + std::to_string(o.divisor) + " " + std::to_string(o.remainder);
            if constexpr (std::is_same_v<T, Op::ElemMatch>) return "elem(" + describe(*o.selector) + ")";
            if constexpr (std::is_same_v<T, Op::AllMatch>) return "allmatch(" + describe(*o.selector) + ")";
            if constexpr (std::is_same_v<T, Op::KeyMapMatch>) return "keymap(" + describe(*o.selector) + ")";
            // "Not" wraps a single operator, not a selector, because negation has already been
            // moved down to the fields.
            if constexpr (std::is_same_v<T, Op::Not>) return "not " + describe(*o.op);
        },
        op.op);
}

std::string describe(const Selector& s) {
    if (const auto* all = std::get_if<Selector::And>(&s.node)) {
        std::string out = "and(";
        for (std::size_t i = 0; i < all->items.size(); ++i) out += (i ? "; " : "") + describe(all->items[i]);
        return out + ")";
    }
    if (const auto* any = std::get_if<Selector::Or>(&s.node)) {
        std::string out = "or(";
        for (std::size_t i = 0; i < any->items.size(); ++i) out += (i ? "; " : "") + describe(any->items[i]);
        return out + ")";
    }
    // What is neither "and" nor "or" must be a field; std::get throws if another kind of node
    // turns up.
    const auto& field = std::get<Selector::Field>(s.node);
    std::string path;
    // Parts are joined with "|" and not with a dot, so that the path a, b ("a|b") stays distinct
    // from the single name "a.b". An empty path, for a condition on the value itself, prints as
    // nothing, which is why some expected texts have a space before the operator.
    for (std::size_t i = 0; i < field.path.size(); ++i) path += (i ? "|" : "") + field.path[i];
    return path + " " + describe(field.op);
}

std::string normal_form(std::string_view selector) {
    auto parsed = parse_selector(J(selector));
    if (!parsed) return "error: " + parsed.error().detail();
    return describe(*parsed);
}

struct Case {
    std::string_view selector;
    std::string_view expected;
};

// Negation is pushed inward: "$not" over several members becomes "or", "$in" becomes "nin", "$lte"
// becomes "gt", and two negations cancel out. Operators without an opposite, such as "$size",
// "$regex" and "$elemMatch", are wrapped in "not" instead. Members are taken in name order, so
// {"b":1,"a":2} lists a first, and of two errors the one under "a" is reported although "b" is
// written first.
TEST(SelectorNormalForm, Table) {
    // A bare operator is refused at the top level and directly under "$not", yet accepted as an
    // item of "$or", where it gets an empty path. An empty object as a field's value means
    // equality with {}. "$mod" takes signed 64-bit integers with a divisor other than 0, so
    // 9223372036854775808 is one too large. "$size" takes unsigned integers and refuses 1.0.
    // "$type" accepts any string here; an unknown name such as "integer" just fails to match
    // later.
    const Case cases[] = {
        {R"({})", "and()"},
        {R"({"a":{}})", "a eq {}"},
        {R"({"$not":{}})", "error: One or more conditions is missing a field name."},
        {R"({"$or":[]})", "and()"},
        {R"({"$and":[]})", "and()"},
        {R"({"$nor":[]})", "and()"},
        {R"({"$not":{"$or":[]}})", "and()"},
        {R"({"$not":{"$nor":[]}})", "and()"},
        {R"({"$nor":[{"a":1},{"b":{"$gt":2}}]})", "and(a ne 1; b lte 2)"},
        {R"({"$not":{"a":{"$regex":"x"}}})", "a not regex"},
        {R"({"$not":{"a":{"$not":{"$size":2}}}})", "a size 2"},
        {R"({"a":{"$or":[1,{"$gt":5}]}})", "or(a eq 1; a gt 5)"},
        {R"({"a":{"$gt":1,"b":2}})", "and(a gt 1; a|b eq 2)"},
        {R"({"b":1,"a":2})", "and(a eq 2; b eq 1)"},
        {R"({"a.b":1})", "a|b eq 1"},
        {R"({"a":{"b":1}})", "a|b eq 1"},
        {R"({"a\\.b":1})", "a.b eq 1"},
        {R"({"a\\b":1})", "ab eq 1"},
        {R"({"a..b":1})", "error: Invalid field name: a..b"},
        {R"({"":1})", "error: Invalid field name: "},
        {R"({"a":{"$size":-1}})", "error: Bad argument for operator $size: -1"},
        {R"({"a":{"$size":1.0}})", "error: Bad argument for operator $size: 1.0"},
        {R"({"a":{"$size":18446744073709551615}})", "a size 18446744073709551615"},
        {R"({"a":{"$mod":[0,1]}})", "error: Bad argument for operator $mod: [0,1]"},
        {R"({"a":{"$mod":[2]}})", "error: Bad argument for operator $mod: [2]"},
        {R"({"a":{"$mod":[2,1.0]}})", "error: Bad argument for operator $mod: [2,1.0]"},
        {R"({"a":{"$mod":[9223372036854775808,1]}})", "error: Bad argument for operator $mod: [9223372036854775808,1]"},
        {R"({"a":{"$mod":[-9223372036854775808,-1]}})", "a mod -9223372036854775808 -1"},
        {R"({"a":{"$exists":"yes"}})", "error: Bad argument for operator $exists: \"yes\""},
        {R"({"a":{"$in":{"b":2,"a":1}}})", "error: Bad argument for operator $in: {\"a\":1,\"b\":2}"},
        {R"({"a":{"$type":7}})", "error: Bad argument for operator $type: 7"},
        {R"({"a":{"$beginsWith":null}})", "error: Bad argument for operator $beginsWith: null"},
        {R"({"a":{"$regex":"("}})", "error: Bad argument for operator $regex: \"(\""},
        {R"({"a":{"$regex":7}})", "error: Bad argument for operator $regex: 7"},
        {R"({"a":{"$elemMatch":[1]}})", "error: Bad argument for operator $elemMatch: [1]"},
        {R"({"$and":{"a":1}})", "error: Bad argument for operator $and: {\"a\":1}"},
        {R"({"$not":[1]})", "error: Bad argument for operator $not: [1]"},
        {R"({"a":{"$eq":1},"$gt":2})", "error: One or more conditions is missing a field name."},
        {R"({"$gt":1})", "error: One or more conditions is missing a field name."},
        {R"({"$not":{"$eq":1}})", "error: One or more conditions is missing a field name."},
        {R"({"$or":[{"$gt":1}]})", "or( gt 1)"},
        {R"({"$or":[3]})", "or( eq 3)"},
        {R"({"a":{"$foo":1}})", "error: Invalid operator: $foo"},
        {R"({"a":{"$beginswith":"x"}})", "error: Invalid operator: $beginswith"},
        {R"({"a":{"$type":"integer"}})", "a type integer"},
        {R"([1])", "error: Selector must be a JSON object, not: [1]"},
        {R"(null)", "error: Selector must be a JSON object, not: null"},
        {R"({"a":{"$elemMatch":{}}})", "a elem( eq {})"},
        {R"({"a":{"$elemMatch":{"$gt":2}}})", "a elem( gt 2)"},
        {R"({"a":{"$allMatch":{"b":{"$lt":1}}}})", "a allmatch(b lt 1)"},
        {R"({"m":{"$keyMapMatch":{"$beginsWith":"x"}}})", "m keymap( begins x)"},
        {R"({"$not":{"a":{"$elemMatch":{"b":1}}}})", "a not elem(b eq 1)"},
        {R"({"$not":{"a":1,"b":{"$in":[1,2]}}})", "or(a ne 1; b nin [1,2])"},
        {R"({"$not":{"a":{"$exists":true},"b":{"$lte":3}}})", "or(a missing; b gt 3)"},
        {R"({"$not":{"$and":[{"a":1},{"b":2}]}})", "or(a ne 1; b ne 2)"},
        {R"({"$not":{"$or":[{"a":{"$lt":1}}]}})", "and(a gte 1)"},
        {R"({"$not":{"$nor":[{"a":1}]}})", "or(a eq 1)"},
        {R"({"a":{"$all":[1,1.0]}})", "a all [1,1.0]"},
        // The first error in member order wins.
        {R"({"b":{"$foo":1},"a":{"$size":"x"}})", "error: Bad argument for operator $size: \"x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(normal_form(c.selector), c.expected) << c.selector;
}

TEST(SelectorNormalForm, RegexCompilesLookAroundAndBackReferences) {
    // The j delimiter is needed because the pattern ends in a parenthesis followed by a quote,
    // which would close a plain raw string.
    EXPECT_EQ(normal_form(R"j({"a":{"$regex":"(?=x)"}})j"), "a regex");
    // JSON takes one of the two backslashes, so the regex engine receives the back reference \1.
    EXPECT_EQ(normal_form(R"j({"a":{"$regex":"(a)\\1"}})j"), "a regex");
    EXPECT_EQ(normal_form(R"j({"a":{"$regex":"(?<!y)x"}})j"), "a regex");
}

TEST(SplitFieldPath, Table) {
    // A backslash is dropped and the character after it kept, which turns an escaped dot into part
    // of the name. Two backslashes before a dot still give "a.b": they do not cancel each other.
    // Empty parts are returned as they are, and even an empty name yields one part; parse_selector
    // is the one that refuses them. Bytes outside ASCII pass through unchanged.
    const std::pair<std::string_view, FieldPath> cases[] = {
        {"a.b", {"a", "b"}}, {"a\\.b", {"a.b"}}, {"a\\b", {"ab"}},     {"a..b", {"a", "", "b"}},          {"", {""}},
        {".", {"", ""}},     {"a.", {"a", ""}},  {"a\\\\.b", {"a.b"}}, {"\xc3\xa9.x", {"\xc3\xa9", "x"}},
    };
    for (const auto& [name, parts] : cases) EXPECT_EQ(split_field_path(name), parts) << name;
}

// Each level is an "$or" with one item, so the nesting survives into the parsed form. Both
// building that tree and releasing it at the end of the test have to cope with 500 levels.
TEST(SelectorNormalForm, DeepNestingDoesNotExhaustTheStack) {
    std::string deep;
    for (int i = 0; i < 500; ++i) deep += R"({"$or":[)";
    deep += R"({"a":1})";
    for (int i = 0; i < 500; ++i) deep += "]}";
    auto parsed = parse_selector(J(deep));
    ASSERT_TRUE(parsed);
}

}  // namespace selector_test
}  // namespace dorvikdb
