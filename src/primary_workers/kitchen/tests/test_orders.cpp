// An order's lines and the receipt's rounding corrections.
#include "primary_workers/kitchen/line_order.hpp"
#include "primary_workers/kitchen/receipt_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace {

namespace json = boost::json;
using namespace tezgaro;

// Compared as numbers, 2 comes before 10, which text order would reverse. The two lines numbered 9
// keep their input order, b before d. The values are compared by address, so the test sees which
// line moved where.
TEST(OrderLineOrder, NumericAndStable) {
    const json::value a = 1, b = 2, c = 3, d = 4;
    std::vector<primary_workers::kitchen::NumberedLine> lines = {{10, &a}, {9, &b}, {2, &c}, {9, &d}};
    primary_workers::kitchen::sort_pairs_by_line_number(lines);
    std::vector<const json::value*> order;
    for (const auto& line : lines) order.push_back(line.second);
    EXPECT_EQ(order, (std::vector<const json::value*>{&c, &b, &d, &a}));
}

// The indices 0..n-1 sorted stably with one of the receipt comparators.
template <class Order>
std::vector<size_t> receipt_order(const std::vector<double>& exact, const std::vector<int64_t>& rounded, Order order) {
    // The comparators index both lists with the same positions, so exact and rounded must have
    // equal length.
    std::vector<primary_workers::kitchen::ReceiptLine> lines;
    for (int64_t total : rounded) lines.push_back({"Ürün", 1, total, total});
    std::vector<size_t> indices(exact.size());
    std::iota(indices.begin(), indices.end(), size_t{0});
    std::stable_sort(indices.begin(), indices.end(), [&](size_t i, size_t j) { return order(exact, lines, i, j) < 0; });
    return indices;
}

TEST(ReceiptOrder, RemaindersInTotalOrderTiesByIndex) {
    using primary_workers::kitchen::receipt_index_order_a;
    using primary_workers::kitchen::receipt_index_order_b;
    // Remainders 0.4, -0.3, 0.1.
    const std::vector<double> exact = {100.4, 199.7, 50.1};
    // A remainder is the exact amount minus the rounded one: 199.7 - 200 is -0.3. Comparator b
    // puts the largest remainder first, 0.4, 0.1, -0.3, and a the smallest.
    const std::vector<int64_t> rounded = {100, 200, 50};
    EXPECT_EQ(receipt_order(exact, rounded, receipt_index_order_b), (std::vector<size_t>{0, 2, 1}));
    EXPECT_EQ(receipt_order(exact, rounded, receipt_index_order_a), (std::vector<size_t>{1, 2, 0}));

    // Identical remainders keep index order both ways; -0.0 sorts before 0.0; NaN has a place.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> tied = {10.25, 20.25, -0.0, 0.0, nan, 5.25};
    const std::vector<int64_t> whole = {10, 20, 0, 0, 0, 5};
    // The two results are not mirror images: the remainders of 0.25 at indices 0, 1 and 5 stay in
    // that order in both. NaN goes last here and first below; a sort needs such a fixed place,
    // because plain "<" on NaN gives no consistent order.
    EXPECT_EQ(receipt_order(tied, whole, receipt_index_order_a), (std::vector<size_t>{2, 3, 0, 1, 5, 4}));
    EXPECT_EQ(receipt_order(tied, whole, receipt_index_order_b), (std::vector<size_t>{4, 0, 1, 5, 3, 2}));
    std::vector<primary_workers::kitchen::ReceiptLine> lines(2);
    // An index compared with itself must be equal, or the comparator would not be a valid ordering
    // for a sort.
    EXPECT_EQ(receipt_index_order_a(std::vector<double>{0.5, 0.5}, lines, 1, 1), std::strong_ordering::equal);
}

}  // namespace
