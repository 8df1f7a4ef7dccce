// The payment receipt's lines from a check's events: grouping, names, and the reconciliation with the check total,
// the bulk rounds checked against the one-kuruş-at-a-time rule.
#include "primary_workers/check_fold/tests/fold_testing.hpp"
#include "primary_workers/kitchen/print/receipt_lines.hpp"
#include "primary_workers/kitchen/receipt_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>

namespace {

namespace json = boost::json;
using namespace tezgaro::primary_workers::kitchen;
using tezgaro::primary_workers::testing::event;

// Pads the minute to two digits, so at(5) gives 10:05 and the times also sort as text. Meant for
// minutes 0 to 59.
std::string at(int minute) {
    return "2026-03-31T10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00.000Z";
}

// The default table is the one that TABLES knows; nullopt leaves the key out of the payload. A
// check with two openings needs a different id for each.
json::value opened(std::optional<std::string> table = "A1", std::string_view owner = "Ayse", std::string id = "open") {
    json::object payload{{"ownerId", owner}};
    if (table) payload["tableId"] = *table;
    return event(id, "ticket_opened", at(0), std::move(payload));
}
// A null name leaves the key out, while an empty text is kept as a name; the grouping test expects
// different results for the two.
json::value line(std::string_view id, int minute, int64_t price, double quantity, json::value name = "Kebap") {
    json::object payload{{"unitPrice", price}, {"quantity", quantity}};
    if (!name.is_null()) payload["productNameSnapshot"] = name;
    return event(id, "ticket_line_added", at(minute), std::move(payload));
}
// Gifts have the same payload as voids, so the type is a parameter. The target is the id of the
// added line's event.
json::value void_line(std::string_view id, int minute, std::string_view target, double quantity,
                      std::string_view type = "ticket_line_voided") {
    return event(id, type, at(minute), {{"targetLineEventId", target}, {"quantity", quantity}});
}
json::value pay(std::string_view id, int minute, int64_t amount, int64_t discount) {
    return event(id, "payment_recorded", at(minute), {{"amount", amount}, {"method", "card"}, {"discount", discount}});
}

const TableNames TABLES{{"A1", "Masa 1"}};

// Keeps the order of the lines, so a comparison checks their order as well as their amounts.
std::vector<int64_t> totals(const PaymentReceipt& receipt) {
    std::vector<int64_t> out;
    for (const auto& l : receipt.lines) out.push_back(l.line_total_kurus);
    return out;
}

TEST(ReceiptLines, NoReceiptWithoutEventsTableOrKnownTable) {
    EXPECT_FALSE(receipt_lines({}, TABLES));
    // The events are otherwise a complete, paid check, so the missing table id alone must prevent
    // the receipt.
    const std::vector<json::value> no_table{opened(std::nullopt), line("L1", 1, 1000, 1), pay("P1", 2, 1000, 0)};
    EXPECT_FALSE(receipt_lines(no_table, TABLES));
    const std::vector<json::value> events{opened(), line("L1", 1, 1000, 1)};
    EXPECT_FALSE(receipt_lines(events, {}));
    // Names are present here but not for A1; the receipt is refused rather than printed with a
    // bare id.
    EXPECT_FALSE(receipt_lines(events, {{"B7", "Bahce"}}));
    // The number 7 is no text, so A2 is skipped, and the second A1 replaces "Eski".
    EXPECT_EQ(map_ids_to_names(std::vector<json::value>{json::object{{"_id", "A1"}, {"name", "Eski"}},
                                                        json::object{{"_id", "A2"}, {"name", 7}},
                                                        json::object{{"_id", "A1"}, {"name", "Masa 1"}}}),
              TABLES);
}

TEST(ReceiptLines, LinesGroupByNameAndPriceWithTheirOpenQuantity) {
    // L1 and L3 share name and price and become one line of 1 + 2 = 3 at 1000, while L2 has the
    // same name at 1200 and stays apart. L6 keeps 2 − 1 = 1 after the void, and L7 has nothing
    // left after the gift.
    const std::vector<json::value> events{
        opened("A1", "first", "open1"),
        opened("A1", "Mehmet", "open2"),
        line("L1", 1, 1000, 1, "Kebap"),
        line("L2", 2, 1200, 1, "Kebap"),
        line("L3", 3, 1000, 2, "Kebap"),
        line("L4", 4, 500, 1, nullptr),
        line("L5", 5, 700, 1, ""),
        line("L6", 6, 300, 2, "Ayran"),
        line("L7", 7, 900, 1, "Salata"),
        void_line("V1", 8, "L6", 1),
        void_line("G1", 9, "L7", 1, "ticket_line_gifted"),
    };
    const auto receipt = receipt_lines(events, TABLES);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->table_name, "Masa 1");
    EXPECT_EQ(receipt->owner_id, "Mehmet");
    ASSERT_EQ(receipt->lines.size(), 5u);  // the gifted salad is left out
    EXPECT_EQ(receipt->lines[0].name, "Kebap");
    EXPECT_EQ(receipt->lines[0].quantity, 3);
    EXPECT_EQ(receipt->lines[1].unit_price_kurus, 1200);
    EXPECT_EQ(receipt->lines[2].name, "Urun");
    EXPECT_EQ(receipt->lines[3].name, "");
    EXPECT_EQ(receipt->lines[4].name, "Ayran");
    EXPECT_EQ(receipt->lines[4].quantity, 1);
    // Groups stand in the order in which their first line was added, not by name or amount.
    EXPECT_EQ(totals(*receipt), (std::vector<int64_t>{3000, 1200, 500, 700, 300}));
}

TEST(ReceiptLines, RoundingIsReconciledWithTheCheckTotal) {
    struct Case {
        const char* name;
        std::vector<json::value> events;
        std::vector<int64_t> totals;
        int64_t total;
    };
    // Three lines of 0.5 round to 1 each, 3 together, but the check's 1.5 rounds to 2, so one line
    // gives a kuruş back. Two lines of 0.4 round to 0 while 0.8 rounds to 1, so one is raised.
    // Equal remainders go to the earlier line. In the last case the line keeps 1000: lines are
    // matched to the total before the discount, and only the receipt's total drops to 0.
    const Case cases[] = {
        {"three halves of a kurus: the first is lowered",
         {opened(), line("L1", 1, 1, 0.5, "a"), line("L2", 2, 1, 0.5, "b"), line("L3", 3, 1, 0.5, "c")},
         {0, 1, 1},
         2},
        {"two 0.4 kurus lines: the first is raised",
         {opened(), line("L1", 1, 1, 0.4, "a"), line("L2", 2, 1, 0.4, "b")},
         {1, 0},
         1},
        {"a discount above the total leaves 0", {opened(), line("L1", 1, 1000, 1), pay("P1", 2, 1, 5000)}, {1000}, 0},
    };
    for (const auto& c : cases) {
        const auto receipt = receipt_lines(c.events, TABLES);
        ASSERT_TRUE(receipt) << c.name;
        EXPECT_EQ(totals(*receipt), c.totals) << c.name;
        EXPECT_EQ(receipt->total_kurus, c.total) << c.name;
    }
}

// The rule as written: one kuruş at a time, starting over at the front of the order.
void naive_reconcile(std::vector<ReceiptLine>& lines, std::span<const double> exact, int64_t total) {
    int64_t sum = 0;
    for (const auto& l : lines) sum += l.line_total_kurus;
    std::vector<size_t> order(lines.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Raising and lowering use different orders, so the line that gains first need not be the one
    // that loses last. The stable sort keeps lines that compare equal in their given order.
    if (sum < total) {
        std::ranges::stable_sort(order,
                                 [&](size_t i, size_t j) { return receipt_index_order_b(exact, lines, i, j) < 0; });
        // The modulo starts the next round at the front: a gap of 5 over three lines gives 2, 2
        // and 1. It needs at least one line.
        for (int64_t k = 0; k < total - sum; ++k)
            lines[order[static_cast<size_t>(k) % order.size()]].line_total_kurus += 1;
    } else if (sum > total) {
        std::ranges::stable_sort(order,
                                 [&](size_t i, size_t j) { return receipt_index_order_a(exact, lines, i, j) < 0; });
        int64_t excess = sum - total;
        while (excess > 0) {
            bool took = false;
            for (size_t i : order) {
                if (excess == 0) break;
                // A line at 0 is passed over, as no line may go negative; its share falls to the
                // others in the same or the next round.
                if (lines[i].line_total_kurus > 0) {
                    --lines[i].line_total_kurus;
                    --excess;
                    took = true;
                }
            }
            // A round that took nothing means all lines are at 0, and without this stop a total
            // below 0 would loop forever.
            if (!took) break;
        }
    }
}

TEST(ReceiptLines, BulkRoundsGiveWhatOneKurusAtATimeGives) {
    // The fixed seed gives the same cases on each run, so the round number in a failure message is
    // enough to find the case again.
    std::mt19937_64 random(0x5eed7);
    for (int round = 0; round < 2000; ++round) {
        const size_t n = 1 + random() % 6;
        std::vector<ReceiptLine> lines(n);
        std::vector<double> exact(n);
        for (size_t i = 0; i < n; ++i) {
            // Small amounts make lines reach 0 often, which tests that later rounds pass over
            // them.
            lines[i].line_total_kurus = static_cast<int64_t>(random() % 40);
            // The offset runs from −0.5 to 0.5 in quarters, which a double holds exactly, so equal
            // remainders are frequent and the tie order is tested too.
            exact[i] = static_cast<double>(lines[i].line_total_kurus) + (static_cast<double>(random() % 5) - 2) / 4;
        }
        // From 0 to 199 against a sum of at most 6 × 39 = 234, so the rounds include raising as
        // well as lowering.
        const int64_t total = static_cast<int64_t>(random() % 200);
        // Copied before either function runs, as both change the lines in place.
        auto naive = lines;
        naive_reconcile(naive, exact, total);
        reconcile_receipt_lines(lines, exact, total);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(lines[i].line_total_kurus, naive[i].line_total_kurus) << round;
    }
}

TEST(ReceiptLines, APriceNearTheLimitIsReconciledAtOnce) {
    // A bad event's price makes the gap about 10^18 kuruş: reconciling one at a time would never end.
    std::vector<ReceiptLine> lines{{"a", 1, 0, 0}, {"b", 1, 0, 0}, {"c", 1, 0, 0}};
    // All line totals start at 0, so these values are the remainders themselves and the order for
    // raising is c, b, a.
    const std::vector<double> exact{0, 0.25, 0.5};
    const int64_t huge = std::numeric_limits<int64_t>::max();
    reconcile_receipt_lines(lines, exact, huge);
    // Whole rounds for all, one more for the lines of the largest remainders: c, then b.
    const int64_t third = huge / 3;
    // The remainder is 1 for this number, so c alone gets one more. Below, each line compares its
    // place in the order, 2, 1 or 0, with it, and the result adds as 0 or 1.
    const int64_t extra = huge % 3;
    EXPECT_EQ(totals({.lines = lines}),
              (std::vector<int64_t>{third + (2 < extra), third + (1 < extra), third + (0 < extra)}));
    // The way back down is just as long: the lines now sum to the largest int64_t, and each must
    // end at exactly 0.
    reconcile_receipt_lines(lines, exact, 0);
    EXPECT_EQ(totals({.lines = lines}), (std::vector<int64_t>{0, 0, 0}));
}

}  // namespace
