// The selector query order is the query library's own find sort; these are the cases every caller relies on.
#include "dorvikdb/query/local_find.hpp"
#include "dorvikdb/query/sort.hpp"

#include "common/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace json = boost::json;

// The `_id`s of the documents a find with `sort` (a JSON list of sort entries) answers, in order.
std::vector<std::string> find_ids(std::initializer_list<const char*> docs, const char* sort) {
    std::vector<dorvikdb::AllDocsRow> rows;
    for (const char* text : docs) rows.push_back({.doc = *common::json::parse(text)});
    dorvikdb::FindOptions options;
    const auto entries = common::json::parse(sort)->as_array();
    options.sort = dorvikdb::SortFields(entries.begin(), entries.end());
    auto found = dorvikdb::collect_find_matches(std::move(rows), options);
    std::vector<std::string> ids;
    if (!found) return {"error: " + found.error().detail()};
    for (const auto& doc : *found) ids.emplace_back(doc.at("_id").as_string());
    return ids;
}

using Ids = std::vector<std::string>;

TEST(SelectorQueryOrder, TiesUnderADescendingFirstFieldComeReversed) {
    EXPECT_EQ(find_ids({R"({"_id":"a","n":1})", R"({"_id":"b","n":1})", R"({"_id":"c","n":1})"}, R"([{"n":"desc"}])"),
              (Ids{"c", "b", "a"}));
    EXPECT_EQ(find_ids({R"({"_id":"a","n":1})", R"({"_id":"b","n":3})", R"({"_id":"c","n":1})", R"({"_id":"d","n":3})"},
                       R"([{"n":"desc"}])"),
              (Ids{"d", "b", "c", "a"}));
    // Ascending first, descending second: equal documents keep the listing order.
    EXPECT_EQ(find_ids({R"({"_id":"a","n":1,"m":1})", R"({"_id":"b","n":1,"m":1})", R"({"_id":"c","n":1,"m":2})",
                        R"({"_id":"d","n":0,"m":0})"},
                       R"([{"n":"asc"},{"m":"desc"}])"),
              (Ids{"d", "c", "a", "b"}));
}

TEST(SelectorQueryOrder, NullIsAValueMissingIsDropped) {
    // null stays and sorts before every other value; a document without the field leaves the answer.
    EXPECT_EQ(
        find_ids({R"({"_id":"a","n":false})", R"({"_id":"b","n":null})", R"({"_id":"c"})", R"({"_id":"d","n":{"x":1}})",
                  R"({"_id":"e","n":"1"})", R"({"_id":"f","n":[0]})", R"({"_id":"g","n":0})"},
                 R"(["n"])"),
        (Ids{"b", "a", "g", "e", "f", "d"}));
    EXPECT_EQ(find_ids({R"({"_id":"a","p":{"q":2}})", R"({"_id":"b","p":{"q":1}})", R"({"_id":"c","p":[]})"},
                       R"([{"p.q":"desc"}])"),
              (Ids{"a", "b"}));
}

TEST(SelectorQueryOrder, ComparisonTakesAMissingValueAsNull) {
    const std::vector<dorvikdb::SortField> sort = {{{"n"}, false}, {{"m"}, true}};
    const auto x = *common::json::parse(R"({"m":1})");
    const auto y = *common::json::parse(R"({"n":null,"m":2})");
    // n: missing and null are equal; m descending decides.
    EXPECT_EQ(dorvikdb::compare_by_sort_fields(x, y, sort), std::strong_ordering::greater);
    EXPECT_EQ(dorvikdb::compare_by_sort_fields(x, x, sort), std::strong_ordering::equal);
}

}  // namespace
