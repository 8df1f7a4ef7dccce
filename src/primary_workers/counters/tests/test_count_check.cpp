// What one check adds to the reports, and the figures over many checks.
#include "counter_testing.hpp"
#include "fold_testing.hpp"

#include "primary_workers/counters/calculator.hpp"

#include <common/json.hpp>

#include <gtest/gtest.h>

namespace tezgaro::primary_workers::counters {
namespace {

namespace json = boost::json;
using primary_workers::testing::event;

// The shared time of the events here; only the closing events carry a later one, an hour after it.
constexpr const char* T = "2026-03-31T10:00:00.000Z";

// An order line of product p1, whose event id is "L-" and the operation id. A void or gift of
// line("a-line-0", 3) therefore targets "L-a-line-0".
json::value line(std::string_view op, double quantity, json::value price = 75, json::object extra = {}) {
    json::object all{{"operationId", op}};
    // The extras are set last, so they can add a member such as actorId or replace the operation
    // id.
    for (auto& [k, v] : extra) all[k] = v;
    return event(std::string("L-") + std::string(op), "ticket_line_added", T,
                 {{"productId", "p1"}, {"productNameSnapshot", "Ayran"}, {"unitPrice", price}, {"quantity", quantity}},
                 std::move(all));
}
json::value pay(std::string_view id, std::string_view method, int64_t amount) {
    return event(id, "payment_recorded", T, {{"method", method}, {"amount", amount}});
}

// Gives null when there is no such record, which tests use to show that nothing was counted. The
// pointer leads into the counters passed in and is valid only while they live.
const CounterRecord* find(const CheckCounters& counters, std::string_view dimension, std::string_view key) {
    const auto found = counters.reports.records().find(std::pair<std::string_view, std::string_view>(dimension, key));
    return found == counters.reports.records().end() ? nullptr : &found->second;
}

// P3 is reversed twice but taken back once: 300 - 300 leaves amount 0 and count 0, where a second
// reversal would give -300 and -1. R3 targets an order line and changes no payment. The voucher
// payment makes no record, which is why four records are expected.
TEST(CountCheck, PaymentsCountByMethodLabelAndAReversalOncePerPayment) {
    const std::vector<json::value> events = {
        pay("P1", "voucher", 500),
        pay("P2", "marketplace", 700),
        pay("P3", "cash", 300),
        event("R1", "payment_reversed", T, {{"targetPaymentEventId", "P3"}}),
        event("R2", "payment_reversed", T, {{"targetPaymentEventId", "P3"}}),
        event("R3", "payment_reversed", T, {{"targetPaymentEventId", "L-a-line-0"}}),
        line("a-line-0", 1),
    };
    const auto counters = count_check(events);
    EXPECT_EQ(find(counters, "Store", "Pazaryeri")->counters.amount_kurus, 700);
    const auto* cash = find(counters, "Store", "Nakit");
    ASSERT_NE(cash, nullptr);
    EXPECT_EQ(cash->counters.amount_kurus, 0);
    EXPECT_EQ(cash->counters.count, 0);
    EXPECT_EQ(counters.reports.records().size(), 4u);  // Nakit, Pazaryeri, the product and the waiter
    EXPECT_EQ(payment_method_label("gift"), std::optional<std::string_view>("İkram"));
    EXPECT_EQ(payment_method_label("Cash"), std::nullopt);
}

// All seven lines add a unit to the product, whatever their operation id, but only four ids are
// order lines. The others fail through an empty prefix, missing digits or a letter after the
// digits.
TEST(CountCheck, OnlyPrefixDashLineDigitsIsAnOrderLine) {
    const std::vector<json::value> events = {line("ab12-line-3", 1),
                                             line("x-line-1-line-2", 1),
                                             line("-line-4", 1),
                                             line("ab12-line-", 1),
                                             line("ab12-line-3a", 1),
                                             line("cd-line-0", 1),
                                             line("cd-line-00", 1, 75, {{"actorId", "other"}})};
    const auto counters = count_check(events);
    EXPECT_EQ(counters.product_units.at("p1"), 7.0);
    EXPECT_EQ(find(counters, "Product", "p1")->counters.count,
              4);  // ab12-line-3, x-line-1-line-2, cd-line-0, cd-line-00
    // Orders ab12 (not counted: no line 0), cd (counted), x-line-1 (not counted); all of actor "" but cd's first line.
    const auto* actor = find(counters, "User", "");
    ASSERT_NE(actor, nullptr);
    EXPECT_EQ(actor->counters.count, 1);
    EXPECT_EQ(actor->counters.amount_kurus, 75 * 4);
}

TEST(CountCheck, LineAmountsRoundUpAndCountsRoundAwayFromZero) {
    struct Case {
        double quantity;
        int64_t price, amount, count;
    };
    // Amounts round toward positive infinity, so 37.5 becomes 38 and -37.5 becomes -37. Counts
    // round halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. The negative rows are
    // what tell the two rules apart.
    const Case cases[] = {{0.5, 75, 38, 1}, {2.5, 100, 250, 3}, {-2.5, 100, -250, -3}, {-0.5, 75, -37, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quantity);
        const std::vector<json::value> events = {line("a-line-0", c.quantity, c.price)};
        const auto& product = find(count_check(events), "Product", "p1")->counters;
        EXPECT_EQ(product.amount_kurus, c.amount);
        EXPECT_EQ(product.count, c.count);
    }
}

TEST(CountCheck, VoidsAndGiftsClampToWhatIsLeftAndAPreparedVoidKeepsTheUnits) {
    // Builds a void or gift of the line a-line-0; the extra members go into the payload, where the
    // prepared flag is read.
    const auto reduce = [](std::string_view id, std::string_view type, double q, json::object extra = {}) {
        json::object payload{{"targetLineEventId", "L-a-line-0"}, {"quantity", q}};
        for (auto& [k, v] : extra) payload[k] = v;
        return event(id, type, T, std::move(payload));
    };
    // The gift takes 1 of 3, the void of 5 is cut to the 2 that are left, and the last void finds
    // nothing. Voids give units back and gifts do not, so 3 - 2 leaves 1 unit used.
    const std::vector<json::value> events = {line("a-line-0", 3), reduce("G1", "ticket_line_gifted", 1),
                                             reduce("V1", "ticket_line_voided", 5),
                                             reduce("V2", "ticket_line_voided", 1)};
    EXPECT_EQ(count_check(events).product_units.at("p1"), 1.0);
    // The prepared void of 2 gives no units back. The text "true" is not the boolean, so the
    // second void counts as unprepared and returns one: 3 - 1 = 2.
    const std::vector<json::value> prepared = {line("a-line-0", 3),
                                               reduce("V1", "ticket_line_voided", 2, {{"prepared", true}}),
                                               reduce("V2", "ticket_line_voided", 1, {{"prepared", "true"}})};
    EXPECT_EQ(count_check(prepared).product_units.at("p1"), 2.0);
}

TEST(CountCheck, AClosedCheckCountsForItsTableOnlyWhenItsFoldStands) {
    // Expected and recorded totals are always equal here, so a mismatch can only be with the
    // check's own lines and payments.
    const auto close = [](int64_t total) {
        return event("C1", "ticket_closed", "2026-03-31T11:00:00.000Z",
                     {{"expectedTotal", total}, {"recordedPaymentTotal", total}});
    };
    const json::value opened = event("O1", "ticket_opened", T, {{"tableId", "masa-4"}});
    // The figures agree throughout: 2 * 500 is 1000, paid in full and closed at 1000.
    const std::vector<json::value> good = {opened, line("a-line-0", 2, 500), pay("P1", "cash", 1000), close(1000)};
    const auto* table = find(count_check(good), "Table", "masa-4");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->counters.amount_kurus, 1000);
    // In turn: a closing total one kurus off, a check with no lines closed at zero, and a gift
    // whose target line does not exist while the totals still agree. Each must leave the table
    // without any record, not with a zero one.
    const std::vector<json::value> mismatch = {opened, line("a-line-0", 2, 500), pay("P1", "cash", 1000), close(999)};
    const std::vector<json::value> empty = {opened, close(0)};
    const std::vector<json::value> missing_gift = {
        opened, line("a-line-0", 2, 500), pay("P1", "cash", 1000),
        event("G1", "ticket_line_gifted", T, {{"targetLineEventId", "nope"}, {"quantity", 1}}), close(1000)};
    for (const auto* events : {&mismatch, &empty, &missing_gift}) {
        EXPECT_EQ(find(count_check(*events), "Table", "masa-4"), nullptr);
    }
}

TEST(CountCheck, RecipesGiveStockRoundedToThreePlaces) {
    // Both recipe documents of p1 apply. The numeric stock id gives no entry, while an amount held
    // as text keeps its stock with 0. Nothing of p9 was used, so s3 does not appear.
    const std::vector<json::value> recipes = {
        *common::json::parse(R"({"product_id":"p1","recipe":[{"stock_id":"s1","amount":0.3333333},{"stock_id":7}]})"),
        *common::json::parse(R"({"product_id":"p1","recipe":[{"stock_id":"s2","amount":"1"}]})"),
        *common::json::parse(R"({"product_id":"p9","recipe":[{"stock_id":"s3","amount":1}]})")};
    // Three units of 0.3333333 make 0.9999999, which three decimal places turn into 1.0.
    const auto stock = recipe_consumption(recipes, {{"p1", 3.0}});
    EXPECT_EQ(stock, (std::map<std::string, double>{{"s1", 1.0}, {"s2", 0.0}}));
    EXPECT_TRUE(recipe_consumption(recipes, {}).empty());
}

TEST(CountCheck, ActivityAveragesTheOpenChecksAndRelatesThemToTheTables) {
    const testing::ScopedTimeZone zone("Europe/Istanbul");
    std::vector<FoldedCheck> checks(4);
    checks[0].status = CheckStatus::Unknown;
    checks[1].status = CheckStatus::Open;
    checks[1].subtotal_kurus = 1500;
    checks[2].status = CheckStatus::Closed;
    checks[2].subtotal_kurus = 99999;
    // Only the open check enters the average, so the closed check's 99999 has no effect, and one
    // open check at 4 tables is 25 percent. The time is local: 10:05 UTC is 13:05 in Istanbul.
    const auto values = activity_values(checks, 4, 1774951500);  // 2026-03-31T10:05:00Z
    EXPECT_EQ(values.average_kurus, 1500);
    EXPECT_EQ(values.occupancy, 25.0);
    EXPECT_EQ(values.time, "13:05");
    checks[3].status = CheckStatus::Open;
    checks[3].subtotal_kurus = -2;
    // The result points at the elements of the given vector in their order, so that vector must
    // outlive it and not be resized meanwhile.
    EXPECT_EQ(open_checks(checks), (std::vector<const FoldedCheck*>{&checks[1], &checks[3]}));
    EXPECT_EQ(activity_values(checks, 0, 0).average_kurus, 749);  // 1498 / 2
    // With no tables the share is 0 rather than a division by zero.
    EXPECT_EQ(activity_values(checks, 0, 0).occupancy, 0.0);
    // The sum, 9223372036854777307, no longer fits in 64 signed bits. Half of it ends in .5 and is
    // rounded up to the expected value.
    checks[3].subtotal_kurus = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(activity_values(checks, 1, 0).average_kurus, 4611686018427388654);  // exact, no overflow
}

TEST(CountCheck, ChecksOfAnotherBusinessDayAreNotMatched) {
    // Only b names another day and is dropped. A null day, as in c, still matches, and d has no
    // events and gives no fold. The map's key order puts a before c, although b was inserted
    // first.
    std::map<std::string, std::vector<json::value>> checks;
    checks["b"] = {event("O2", "ticket_opened", T, {}, {{"aggregateId", "b"}, {"businessDayId", "bd2"}})};
    checks["a"] = {event("O1", "ticket_opened", T, {}, {{"aggregateId", "a"}})};
    checks["c"] = {event("O3", "ticket_opened", T, {}, {{"aggregateId", "c"}, {"businessDayId", nullptr}})};
    checks["d"] = {};
    const auto matching = fold_checks_matching(checks, "bd1");
    ASSERT_EQ(matching.size(), 2u);
    EXPECT_EQ(matching[0].check_id, "a");
    EXPECT_EQ(matching[1].check_id, "c");
}

}  // namespace
}  // namespace tezgaro::primary_workers::counters
