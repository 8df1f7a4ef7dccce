// The order to add read from the command argument.
#include "common/json.hpp"
#include "inpos/add_order.hpp"
#include "testing/value_cases.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tezgaro;
using tezgaro::testing::check_value_cases;

TEST(CommandArgumentRecords, AddOrder) {
    // Each pair holds an input and the JSON expected back, or "error: " with the reader's text.
    // Doubles come back with a fraction, so quantity 2 turns into 2.0, while vat is an integer: 10
    // passes and 18.0 is refused. The array form needs all four elements.
    check_value_cases<inpos::InposAddOrderItem>({
        {R"({"name":"Çay","quantity":2,"unitPrice":12.5,"vat":10})",
         R"({"name":"Çay","quantity":2.0,"unitPrice":12.5,"vat":10})"},
        {R"(["Su",1,5,20])", R"({"name":"Su","quantity":1.0,"unitPrice":5.0,"vat":20})"},
        {R"({"name":"Çay","quantity":2,"unitPrice":12.5,"vat":18.0})",
         "error: invalid type: floating point `18.0`, expected i64"},
        {R"({"name":"Çay","quantity":"2","unitPrice":1,"vat":1})", "error: invalid type: string \"2\", expected f64"},
        {R"(["Su",1,5])", "error: invalid length 3, expected struct InposAddOrderItem with 4 elements"},
    });
    // The totalAmount of 90 is expected back as 90.0; the empty note counts as present.
    constexpr std::string_view ORDER =
        R"({"matchId":"m","csn":["S1"],"name":"Masa 4","no":7,"totalAmount":90,"subtotalAmount":100.5,)"
        R"("discountRate":0.1,"discountAmount":10.5,"items":[{"name":"Çay","quantity":2,"unitPrice":12.5,"vat":10}],)"
        R"("note":""})";
    // The number 9223372036854775808 is one above the largest int64_t and must be refused, not
    // wrapped. The input with csn [1] also lacks most members, yet the wrong element is what gets
    // reported. Empty lists are accepted, but a missing note is an error.
    check_value_cases<inpos::InposAddOrderRequest>({
        {ORDER,
         R"({"matchId":"m","csn":["S1"],"name":"Masa 4","no":7,"totalAmount":90.0,"subtotalAmount":100.5,)"
         R"("discountRate":0.1,"discountAmount":10.5,"items":[{"name":"Çay","quantity":2.0,"unitPrice":12.5,"vat":10}],)"
         R"("note":""})"},
        {R"(["m",[],"n",1,0,0,0,0,[],""])",
         R"({"matchId":"m","csn":[],"name":"n","no":1,"totalAmount":0.0,"subtotalAmount":0.0,"discountRate":0.0,)"
         R"("discountAmount":0.0,"items":[],"note":""})"},
        {R"({"matchId":"m","csn":[],"name":"n","no":9223372036854775808,"totalAmount":0,"subtotalAmount":0,)"
         R"("discountRate":0,"discountAmount":0,"items":[],"note":""})",
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        // An error inside an item reads as at top level, with no path to the item.
        {R"({"matchId":"m","csn":[],"name":"n","no":1,"totalAmount":0,"subtotalAmount":0,"discountRate":0,)"
         R"("discountAmount":0,"items":[["Su",1,5,20],{"name":"Çay","quantity":1,"unitPrice":1,"vat":0.5}],"note":""})",
         "error: invalid type: floating point `0.5`, expected i64"},
        {R"({"matchId":"m","csn":[1],"name":"n"})", "error: invalid type: integer `1`, expected a string"},
        {R"({"matchId":"m","csn":[],"name":"n","no":1,"totalAmount":0,"subtotalAmount":0,"discountRate":0,)"
         R"("discountAmount":0,"items":[]})",
         "error: missing field `note`"},
    });
}

TEST(CommandArguments, AddOrderItemByItsNamedReader) {
    // The named reader takes a parsed value, not text; quantity is the second element of the array
    // form.
    auto item = inpos::read_inpos_add_order_item(*common::json::parse(R"(["Su",2,5,20])"));
    // Stops the test here on a failed read, before item is dereferenced.
    ASSERT_TRUE(item);
    EXPECT_EQ(item->quantity, 2.0);
}

}  // namespace
