/*
 * Checks the JSON body built for a find request and the percent-encoding of a path segment.
 */
#include "dorvikdb/find.hpp"

#include "helpers.hpp"

#include <gtest/gtest.h>

using namespace dorvikdb;

TEST(FindRequest, BodyAndPathSegments) {
    FindOptions options;
    options.selector = J(R"({"a":1})");
    // Without a limit the body still states one, while unset skip, sort and fields are left out.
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
