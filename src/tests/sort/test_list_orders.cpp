// The hub's kitchen lists, the bulk reply, an order's lines and the receipt's rounding corrections.
#include "backend/bulk_result_order.hpp"
#include "common/json.hpp"
#include "lan_kitchen/list_order.hpp"
#include "primary_workers/kitchen/line_order.hpp"
#include "primary_workers/kitchen/receipt_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace {

namespace json = boost::json;
using namespace tezgaro;

// The parse result is dereferenced without a check, so the text must be valid JSON.
json::value doc(const char* text) { return *common::json::parse(text); }

// Views 2, 3, 4 and the bare array have no text under placedAt (null, missing, a number, not an
// object). They share the lowest rank and keep their input order. The empty string of view 1 is a
// text, so it comes after them but before the dates. Views 5 and 6 have equal times and must not
// swap.
TEST(TicketViewOrder, AbsentPlacedAtFirstThenText) {
    std::vector<json::value> views = {
        doc(R"({"n":0,"placedAt":"2026-12-17T10:00"})"),
        doc(R"({"n":1,"placedAt":""})"),
        doc(R"({"n":2,"placedAt":null})"),
        doc(R"({"n":3})"),
        doc(R"({"n":4,"placedAt":5})"),
        doc(R"({"n":5,"placedAt":"2026-12-17T09:00"})"),
        doc(R"({"n":6,"placedAt":"2026-12-17T09:00"})"),
        doc("[]"),
    };
    lan_kitchen::sort_docs_by_placed_at(views);
    std::vector<std::string> order;
    // Whole documents are compared as text, because the array view has no n to identify it by.
    for (const auto& view : views) order.push_back(common::json::to_string(view));
    EXPECT_EQ(order,
              (std::vector<std::string>{R"({"n":2,"placedAt":null})", R"({"n":3})", R"({"n":4,"placedAt":5})", "[]",
                                        R"({"n":1,"placedAt":""})", R"({"n":5,"placedAt":"2026-12-17T09:00"})",
                                        R"({"n":6,"placedAt":"2026-12-17T09:00"})",
                                        R"({"n":0,"placedAt":"2026-12-17T10:00"})"}));
}

// The number in a row is its input position, so the expected list shows directly which rows moved
// and whether the two 08:00 rows kept their order.
TEST(NewestTicketsOrder, DescendingWithTiesInInputOrderThenCut) {
    std::vector<std::pair<std::string, json::value>> rows = {
        {"2026-12-16T23:59", 0}, {"2026-12-17T08:00", 1}, {"2026-12-17T08:00", 2}, {"2026-12-17T07:00", 3}};
    lan_kitchen::sort_rows_by_text_desc(rows);
    std::vector<int64_t> order;
    for (const auto& row : rows) order.push_back(row.second.as_int64());
    // Ties keep input order (1 before 2): a reversed ascending sort would give 2 before 1.
    EXPECT_EQ(order, (std::vector<int64_t>{1, 2, 3, 0}));

    std::vector<std::pair<std::string, json::value>> many;
    // The hour repeats every 24 steps and the minute and second every 60, so a text repeats every
    // 120. The 1200 rows therefore hold 120 different texts, ten times each, and the cut at 1000
    // keeps the 100 largest texts. For example, i = 1 gives 07:13:01, and so does i = 121.
    for (int i = 0; i < 1200; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "2026-12-17T%02d:%02d:%02d", (i * 7) % 24, (i * 13) % 60, i % 60);
        many.emplace_back(text, i);
    }
    std::vector<std::string> largest;
    for (const auto& row : many) largest.push_back(row.first);
    // The expected list comes from a plain descending sort of the texts alone. Equal texts cannot
    // be told apart here, so this part checks which texts survive the cut, not the order of ties.
    std::sort(largest.begin(), largest.end(), std::greater<>());
    largest.resize(1000);
    // The sort has to come before the cut, or the first 1000 inputs would be kept instead of the
    // 1000 largest.
    lan_kitchen::sort_rows_by_text_desc(many);
    many.resize(1000);
    std::vector<std::string> kept;
    for (const auto& row : many) kept.push_back(row.first);
    EXPECT_EQ(kept, largest);
}

// The third value of a record is its pairing time. The two 300s come first, then the two 100s, and
// the negative time is an ordinary number that sorts last. Within a tie the ids stay in the order
// in which the registry is walked.
TEST(KitchenDisplayOrder, LatestPairingFirstTiesInRegistryOrder) {
    const lan_kitchen::Devices registry = {
        {"d-a", {"A", "h", 100, 0}}, {"d-b", {"B", "h", 300, 0}}, {"d-c", {"C", "h", 100, 0}},
        {"d-d", {"D", "h", -5, 0}},  {"d-e", {"E", "h", 300, 0}},
    };
    std::vector<lan_kitchen::DeviceRef> refs;
    // The refs hold addresses of the registry's own ids and records, so the registry must stay
    // alive and unchanged while they are used.
    for (const auto& [id, record] : registry) refs.emplace_back(&id, &record);
    lan_kitchen::sort_refs_by_paired_at_desc(refs);
    std::vector<std::string> order;
    for (const auto& [id, record] : refs) order.push_back(*id);
    EXPECT_EQ(order, (std::vector<std::string>{"d-b", "d-e", "d-a", "d-c", "d-d"}));
}

// The unmatched marker sorts behind the real positions, and the two rows that carry it keep their
// input order, x before y.
TEST(BulkResultOrder, PositionsThenUnmatched) {
    std::vector<std::pair<uint64_t, json::value>> rows = {
        {2, "c"}, {backend::UNMATCHED_POSITION, "x"}, {0, "a"}, {backend::UNMATCHED_POSITION, "y"}, {1, "b"}};
    backend::sort_rows_by_u64(rows);
    std::vector<std::string> order;
    for (const auto& row : rows) order.emplace_back(row.second.as_string());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "x", "y"}));
}

// Numbers must compare as numbers: as text, 10 would come before 2. The two lines numbered 9 stay
// in input order, b before d.
TEST(OrderLineOrder, NumericAndStable) {
    const json::value a = 1, b = 2, c = 3, d = 4;
    std::vector<primary_workers::kitchen::NumberedLine> lines = {{10, &a}, {9, &b}, {2, &c}, {9, &d}};
    primary_workers::kitchen::sort_pairs_by_line_number(lines);
    std::vector<const json::value*> order;
    for (const auto& line : lines) order.push_back(line.second);
    // Addresses are compared, not values, so this also shows that the sort moves the pairs and
    // leaves each pointer with its line.
    EXPECT_EQ(order, (std::vector<const json::value*>{&c, &b, &d, &a}));
}

// The indices 0..n-1 sorted stably with one of the receipt comparators.
template <class Order>
std::vector<size_t> receipt_order(const std::vector<double>& exact, const std::vector<int64_t>& rounded, Order order) {
    std::vector<primary_workers::kitchen::ReceiptLine> lines;
    // The rounded total fills both amount members of the line. The two input vectors need equal
    // lengths, since an index counted from exact also names a line.
    for (int64_t total : rounded) lines.push_back({"Ürün", 1, total, total});
    std::vector<size_t> indices(exact.size());
    std::iota(indices.begin(), indices.end(), size_t{0});
    // The comparators give a three-way result, while the sort wants a plain "comes before". Only a
    // negative result counts as that, so equal entries are not moved past each other.
    std::stable_sort(indices.begin(), indices.end(), [&](size_t i, size_t j) { return order(exact, lines, i, j) < 0; });
    return indices;
}

TEST(ReceiptOrder, RemaindersInTotalOrderTiesByIndex) {
    using primary_workers::kitchen::receipt_index_order_a;
    using primary_workers::kitchen::receipt_index_order_b;
    // Remainders 0.4, -0.3, 0.1.
    const std::vector<double> exact = {100.4, 199.7, 50.1};
    const std::vector<int64_t> rounded = {100, 200, 50};
    // Comparator b puts the largest remainder first: 0.4, 0.1, -0.3. Comparator a, below, gives
    // the reverse.
    EXPECT_EQ(receipt_order(exact, rounded, receipt_index_order_b), (std::vector<size_t>{0, 2, 1}));
    EXPECT_EQ(receipt_order(exact, rounded, receipt_index_order_a), (std::vector<size_t>{1, 2, 0}));

    // Identical remainders keep index order both ways; -0.0 sorts before 0.0; NaN has a place.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The remainders are 0.25, 0.25, -0.0, 0.0, NaN and 0.25. This positive NaN ranks above the
    // numbers, so index 4 is last ascending and first descending, while 0, 1 and 5 keep their
    // order in both.
    const std::vector<double> tied = {10.25, 20.25, -0.0, 0.0, nan, 5.25};
    const std::vector<int64_t> whole = {10, 20, 0, 0, 0, 5};
    EXPECT_EQ(receipt_order(tied, whole, receipt_index_order_a), (std::vector<size_t>{2, 3, 0, 1, 5, 4}));
    EXPECT_EQ(receipt_order(tied, whole, receipt_index_order_b), (std::vector<size_t>{4, 0, 1, 5, 3, 2}));
    // An index compared with itself must be equal, otherwise the comparator could not serve a
    // sort.
    std::vector<primary_workers::kitchen::ReceiptLine> lines(2);
    EXPECT_EQ(receipt_index_order_a(std::vector<double>{0.5, 0.5}, lines, 1, 1), std::strong_ordering::equal);
}

}  // namespace
