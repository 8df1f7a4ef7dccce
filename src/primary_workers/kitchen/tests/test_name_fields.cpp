// The `name` texts of extras and saved printers.
#include "primary_workers/kitchen/name_fields.hpp"

#include "common/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tezgaro::primary_workers::kitchen;

// Both readers keep order and repeats, so "Bar" appears twice, and both skip entries without a
// text under exactly "name"; "Name" does not count. They differ only on the empty text, which
// printer_names drops.
TEST(NameFields, PrinterNamesSkipEmptyWhileLineExtrasKeepThem) {
    const auto values = common::json::parse(R"([{"name":"Bar"},{"name":""},{"name":null},{"name":7},{},"name",null,)"
                                            R"({"name":"Mutfak","price":3},{"Name":"x"},{"name":"Bar"}])")
                            ->as_array();
    const std::span<const boost::json::value> list(values.data(), values.size());
    EXPECT_EQ(collect_name_fields(list), (std::vector<std::string>{"Bar", "", "Mutfak", "Bar"}));
    EXPECT_EQ(printer_names(list), (std::vector<std::string>{"Bar", "Mutfak", "Bar"}));
    EXPECT_TRUE(printer_names({}).empty());
}

}  // namespace
