// The extras of an order line as they are written.
#include "common/json.hpp"
#include "primary_workers/orders/line_extra.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tezgaro;

// Writes a quoted name with a negative price and a plain one with a zero price, and compares the
// exact text, since member order and escaping are part of what is stored.
TEST(LineExtra, NameThenIntegerPrice) {
    using primary_workers::orders::extras_to_json;
    using primary_workers::orders::LineExtra;
    const std::vector<LineExtra> extras = {{"Ekstra peynir \"çift\"", -250}, {"Şurup", 0}};
    EXPECT_EQ(common::json::to_string(extras[0].to_json(), common::json::MemberOrder::as_stored),
              R"({"name":"Ekstra peynir \"çift\"","price":-250})");
    EXPECT_EQ(common::json::encode(extras[0]), R"({"name":"Ekstra peynir \"çift\"","price":-250})");
    EXPECT_EQ(common::json::to_string(extras_to_json(extras)),
              R"([{"name":"Ekstra peynir \"çift\"","price":-250},{"name":"Şurup","price":0}])");
    EXPECT_EQ(common::json::to_string(extras_to_json({})), "[]");
    // The price has to be an integer in the value itself, not merely look like one in the text.
    EXPECT_TRUE(extras[0].to_json().as_object().at("price").is_int64());
}

}  // namespace
