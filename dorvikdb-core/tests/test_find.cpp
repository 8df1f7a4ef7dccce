#include "dorvikdb/find.hpp"

#include "helpers.hpp"

#include <gtest/gtest.h>

using namespace dorvikdb;

TEST(IndexFields, Equality) {
    EXPECT_TRUE(index_fields_equal({}, {}));
    EXPECT_FALSE(index_fields_equal({J("\"a\"")}, {J("\"a\""), J("\"b\"")}));
    EXPECT_TRUE(index_fields_equal({J("\"a\"")}, {J(R"({"a":"asc"})")}));
    EXPECT_TRUE(index_fields_equal({J("\"a\"")}, {J(R"({"a":"ASC"})")}));
    EXPECT_FALSE(index_fields_equal({J("\"a\"")}, {J(R"({"a":"desc"})")}));
    EXPECT_TRUE(index_fields_equal({J("{}")}, {J("\"\"")}));
}

TEST(ChooseIndex, SmallestNameAmongCandidates) {
    const auto selector = J(R"({"name":{"$gt":1}})");
    IndexCatalogue catalogue{{{"_design/b", "b-idx"}, {J("\"name\"")}},
                             {{"_design/a", "a-idx"}, {J(R"({"name":"desc"})")}},
                             {{"_design/c", "0-bad"}, {J(R"({"name":"up"})")}},
                             {{"_design/c", "0-two"}, {J(R"({"name":"asc","x":"asc"})")}},
                             {{"_design/e", "0-empty"}, {}}};
    EXPECT_EQ(choose_index(catalogue, selector), (IndexKey{"_design/a", "a-idx"}));
    catalogue.emplace(IndexKey{std::nullopt, "a-idx"}, SortFields{J("\"name\"")});
    EXPECT_EQ(choose_index(catalogue, selector), (IndexKey{std::nullopt, "a-idx"}));
    EXPECT_FALSE(choose_index(catalogue, J(R"({"$and":[{"name":1}]})")));
    EXPECT_FALSE(choose_index(catalogue, J("[]")));
    EXPECT_FALSE(choose_index({}, selector));
}

TEST(FindRequest, BodyAndPathSegments) {
    FindOptions options;
    options.selector = J(R"({"a":1})");
    EXPECT_EQ(common::json::canonical(*find_request_body(options)), R"({"limit":9007199254740991,"selector":{"a":1}})");
    options.limit = 25;
    options.skip = 2;
    options.sort = SortFields{J("\"a\"")};
    options.fields = SortFields{J("\"a\"")};
    EXPECT_EQ(common::json::canonical(*find_request_body(options)),
              R"({"fields":["a"],"limit":25,"selector":{"a":1},"skip":2,"sort":["a"]})");
    EXPECT_EQ(encode_path_segment("my idx/1"), "my%20idx%2F1");
    EXPECT_EQ(encode_path_segment("a-b_c.d~e"), "a-b_c.d~e");
    EXPECT_EQ(encode_path_segment("\xc3\xa9"), "%C3%A9");
}
