// The bulk reply's rows: by position, the unmatched last.
#include "backend/router/bulk_result_order.hpp"

#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace json = boost::json;
using namespace tezgaro;

TEST(BulkResultOrder, PositionsThenUnmatched) {
    std::vector<std::pair<uint64_t, json::value>> rows = {
        {2, "c"}, {backend::UNMATCHED_POSITION, "x"}, {0, "a"}, {backend::UNMATCHED_POSITION, "y"}, {1, "b"}};
    // Sorts in place by the number of each pair. Keys 2, U, 0, U, 1 must give a, b, c, x, y: both
    // unmatched rows share the key U, so x before y also demands that equal keys keep their order.
    backend::sort_rows_by_u64(rows);
    std::vector<std::string> order;
    for (const auto& row : rows) order.emplace_back(row.second.as_string());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "x", "y"}));
}

}  // namespace
