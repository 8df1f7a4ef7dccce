// The local find step: design documents left out, sort with its reversal rule, skip before limit, projection.
#include "dorvikdb/query/local_find.hpp"

#include "helpers.hpp"

#include <gtest/gtest.h>

namespace dorvikdb {
namespace {

using testing::J;
namespace json = boost::json;

// A null in the list becomes a row without a document, so the tables can show that such rows are
// passed over.
std::vector<AllDocsRow> rows_of(std::string_view docs) {
    std::vector<AllDocsRow> rows;
    const auto values = J(docs);
    for (const auto& doc : values.get_array()) {
        AllDocsRow row;
        if (!doc.is_null()) row.doc = doc;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Fills the options directly instead of going through read_find_request. Absent members stay
// unset, so no default limit of 25 applies, and malformed sort entries reach the find step, where
// the refusal cases need them.
FindOptions options_of(std::string_view text) {
    const auto value = J(text);
    // A reference into value, so everything taken from it is copied into the options before value
    // goes out of scope.
    const auto& object = value.get_object();
    FindOptions options;
    options.selector = object.at("selector");
    if (const auto* fields = object.if_contains("fields"))
        options.fields = SortFields(fields->get_array().begin(), fields->get_array().end());
    if (const auto* sort = object.if_contains("sort"))
        options.sort = SortFields(sort->get_array().begin(), sort->get_array().end());
    if (const auto* limit = object.if_contains("limit")) options.limit = limit->to_number<uint64_t>();
    if (const auto* skip = object.if_contains("skip")) options.skip = skip->to_number<uint64_t>();
    return options;
}

// The answer as compact JSON, or "error: <reason>".
std::string find(std::string_view docs, std::string_view options) {
    auto found = collect_find_matches(rows_of(docs), options_of(options));
    if (!found) return "error: " + found.error().detail();
    return compact_json(json::value(json::array(found->begin(), found->end())));
}

// All three documents have the same n, so any change of order under a sort shows how ties are
// treated.
constexpr std::string_view XYZ = R"([{"_id":"x","n":1},{"_id":"y","n":1},{"_id":"z","n":1}])";

// A single descending sort turns ties round as well, giving z, y, x, while the ascending one keeps
// the input order. With n descending and m ascending, the tie at n = 1 is settled by m alone: "b"
// (1) before "a" (2). Skipping all three documents, or a limit of 0, gives an empty answer and no
// error.
TEST(LocalFind, Table) {
    // An empty field list projects each document to {}, unlike an unset one, which returns it
    // whole. Projecting "a.0" builds an object with the member "0", and after "a" it replaces the
    // array already copied. A lone "$or":[] matches nothing, though next to another condition it
    // has no effect. An id of "_design" without the slash is an ordinary document.
    const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
        {XYZ, R"({"selector":{},"limit":0})", "[]"},
        {XYZ, R"({"selector":{},"skip":3})", "[]"},
        {XYZ, R"({"selector":{},"skip":1,"limit":1})", R"([{"_id":"y","n":1}])"},
        {XYZ, R"({"selector":{},"sort":[{"n":"desc"}],"fields":["_id"]})", R"([{"_id":"z"},{"_id":"y"},{"_id":"x"}])"},
        {XYZ, R"({"selector":{},"sort":["n"],"fields":["_id"]})", R"([{"_id":"x"},{"_id":"y"},{"_id":"z"}])"},
        {XYZ, R"({"selector":{},"fields":[]})", "[{},{},{}]"},
        {R"([{"a":{"b":1,"c":2}}])", R"({"selector":{},"fields":["a.b"]})", R"([{"a":{"b":1}}])"},
        {R"([{"a":{"b":1,"c":2}}])", R"({"selector":{},"fields":["a","a.b"]})", R"([{"a":{"b":1,"c":2}}])"},
        {R"([{"a":[5]}])", R"({"selector":{},"fields":["a.0","missing"]})", R"([{"a":{"0":5}}])"},
        {R"([{"a":[5],"b":{"c":2}}])", R"({"selector":{},"fields":["a","a.0","a.x","b.c"]})",
         R"([{"a":{"0":5},"b":{"c":2}}])"},
        // Documents without the sort field leave the answer.
        {R"([{"_id":"a","n":2},{"_id":"b"},{"_id":"c","n":1}])", R"({"selector":{},"sort":["n"],"fields":["_id"]})",
         R"([{"_id":"c"},{"_id":"a"}])"},
        {R"([{"_id":"a","n":1,"m":2},{"_id":"b","n":1,"m":1},{"_id":"c","n":0,"m":9}])",
         R"({"selector":{},"sort":[{"n":"desc"},"m"],"fields":["_id"]})", R"([{"_id":"b"},{"_id":"a"},{"_id":"c"}])"},
        {R"([{"_id":"a","n":"x"},{"_id":"b","n":null},{"_id":"c","n":[1]},{"_id":"d","n":2.5}])",
         R"({"selector":{},"sort":["n"],"fields":["_id"]})", R"([{"_id":"b"},{"_id":"d"},{"_id":"a"},{"_id":"c"}])"},
        // Design documents never appear; rows without a document are passed over.
        {R"([{"_id":"_design/x","a":1},{"_id":"_design","a":1},null,{"a":1}])", R"({"selector":{}})",
         R"([{"_id":"_design","a":1},{"a":1}])"},
        {XYZ, R"({"selector":{"$or":[]}})", "[]"},
        {XYZ, R"({"selector":{"$not":{"$and":[]}}})", "[]"},
        {XYZ, R"({"selector":{"a":{"$nor":[]}}})", "[]"},
        {XYZ, R"({"selector":{"n":1,"$or":[]},"limit":1})", R"([{"_id":"x","n":1}])"},
        {XYZ, R"({"selector":{"_id":{"$gt":"x"}}})", R"([{"_id":"y","n":1},{"_id":"z","n":1}])"},
        // Refusals: the selector before the sort.
        {XYZ, R"({"selector":{},"sort":[{"n":"DESC"}]})", R"(error: Invalid sort field: {"n":"DESC"})"},
        {XYZ, R"({"selector":{},"sort":[{"n":"asc","m":"desc"}]})",
         R"(error: Invalid sort field: {"m":"desc","n":"asc"})"},
        {XYZ, R"({"selector":{},"sort":[{}]})", R"(error: Invalid sort field: {})"},
        {XYZ, R"({"selector":{},"sort":[{"n":1}]})", R"(error: Invalid sort field: {"n":1})"},
        {XYZ, R"({"selector":{},"sort":["a..b"]})", R"(error: Invalid field name: a..b)"},
        {XYZ, R"({"selector":{"$foo":1},"sort":["a..b"]})", R"(error: Invalid operator: $foo)"},
        {XYZ, R"({"selector":[]})", R"(error: Selector must be a JSON object, not: [])"},
    };
    for (const auto& [docs, options, expected] : cases) EXPECT_EQ(find(docs, options), expected) << options;
}

TEST(SortEntryReaders, StrictAndLenient) {
    // The strict reader takes a name or an object with one member whose value is "asc" or "desc",
    // and returns an error for the rest.
    EXPECT_EQ(parse_sort_field(J(R"("a")")), (SortDirection{"a", false}));
    EXPECT_EQ(parse_sort_field(J(R"({"a":"desc"})")), (SortDirection{"a", true}));
    EXPECT_EQ(parse_sort_field(J("5")).error().detail(), "Invalid sort field: 5");
    // The lenient reader cannot fail. Of several members it takes the one whose name sorts first,
    // here "a" although "b" is written first. A value other than the exact text "desc" means
    // ascending, and an empty object gives an empty name.
    EXPECT_EQ(sort_entry_direction(J(R"({"b":"desc","a":"asc"})")), (SortDirection{"a", false}));
    EXPECT_EQ(sort_entry_direction(J(R"({"b":"asc","a":"desc"})")), (SortDirection{"a", true}));
    EXPECT_EQ(sort_entry_direction(J(R"({"a":"DESC"})")), (SortDirection{"a", false}));
    EXPECT_EQ(sort_entry_direction(J("{}")), (SortDirection{"", false}));
}

TEST(IndexFields, EqualByNameAndDirection) {
    // Copies the entries out, because the parsed value ends with the lambda.
    const auto fields = [](std::string_view text) {
        const auto value = J(text);
        return std::vector<SortEntry>(value.get_array().begin(), value.get_array().end());
    };
    EXPECT_TRUE(index_fields_equal({}, {}));
    EXPECT_FALSE(index_fields_equal(fields(R"(["a"])"), fields(R"(["a","b"])")));
    EXPECT_TRUE(index_fields_equal(fields(R"(["a"])"), fields(R"([{"a":"asc"}])")));
    // Entries are compared as the lenient reader sees them, so "ASC" is just another spelling of
    // ascending. By the same reading {} and "" are equal below: both are an empty name, ascending.
    EXPECT_TRUE(index_fields_equal(fields(R"(["a"])"), fields(R"([{"a":"ASC"}])")));
    EXPECT_FALSE(index_fields_equal(fields(R"(["a"])"), fields(R"([{"a":"desc"}])")));
    // Order counts, since an index on a then b sorts its rows differently from one on b then a.
    EXPECT_FALSE(index_fields_equal(fields(R"(["a","b"])"), fields(R"(["b","a"])")));
    EXPECT_TRUE(index_fields_equal(fields(R"([{}])"), fields(R"([""])")));
}

// This check works on the raw selector because the normal form has lost the difference:
// parse_selector turns {"$or":[]} into the same "and()" as {}, which matches all documents.
TEST(MatchesNothing, FollowsSingleMembersOnly) {
    EXPECT_TRUE(selector_matches_nothing(J(R"({"$or":[]})")));
    EXPECT_TRUE(selector_matches_nothing(J(R"({"$not":{"$and":[]}})")));
    EXPECT_TRUE(selector_matches_nothing(J(R"({"a":{"$nor":[]}})")));
    EXPECT_TRUE(selector_matches_nothing(J(R"({"":{"$or":[]}})")));
    // A second member ends the search at once, even though the "$or" beside it is empty.
    EXPECT_FALSE(selector_matches_nothing(J(R"({"a":1,"$or":[]})")));
    EXPECT_FALSE(selector_matches_nothing(J(R"({"$or":[{}]})")));
    // "$elemMatch" is not looked into; a selector inside it is about elements, not about the
    // document.
    EXPECT_FALSE(selector_matches_nothing(J(R"({"a":{"$elemMatch":{"$or":[]}}})")));
    EXPECT_FALSE(selector_matches_nothing(J(R"({})")));
}

}  // namespace
}  // namespace dorvikdb
