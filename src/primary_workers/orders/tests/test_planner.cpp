// The marketplace planner and the ids both intakes derive, against the goldens the front end shares.
#include "primary_workers/orders/operation_id_private.hpp"
#include "primary_workers/orders/planner.hpp"

#include <common/file.hpp>
#include "primary_workers/orders/tests/json_text.hpp"

#include <common/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace planner_tests {

using namespace tezgaro::primary_workers::orders;
namespace json = boost::json;

using bed::parse;

// Feeds JSON text to the planner's functions and compares ids, numbers, plans, lines and refusals;
// no store or worker takes part. Ids and check numbers are compared with golden files read from
// `TEZGARO_GOLDEN_DIR`. The marketplace tests follow an order's path: received events become a
// plan, the plan's units are counted, its items are mapped to lines, and the lines are summed
// against the platform's total. The refusal texts are compared word for word, since they end up in
// the log.
json::value golden(std::string_view name) {
    std::ifstream in(std::string(TEZGARO_GOLDEN_DIR) + "/" + std::string(name));
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

TEST(StableOperationId, MatchesTheSharedGolden) {
    const json::value cases = golden("operation_ids.json");
    // A lower bound on the cases, so that a golden file cut short can't pass with little or
    // nothing compared.
    ASSERT_GE(cases.as_array().size(), 8u);
    for (const auto& entry : cases.as_array()) {
        // The views point into `cases`, which outlives them.
        std::vector<std::string_view> parts;
        for (const auto& part : entry.at("parts").as_array()) parts.push_back(part.as_string());
        // The joined input is compared apart from the id, so a difference in escaping can be told
        // from one in the id itself.
        EXPECT_EQ(operation_id_input(parts), entry.at("input").as_string().c_str());
        EXPECT_EQ(stable_operation_id(entry.at("prefix").as_string(), parts),
                  entry.at("operationId").as_string().c_str());
    }
    // The escapes the ids rest on: a quote, U+0001 in lower-case hex, "ş" as it is.
    EXPECT_EQ(operation_id_input(std::vector<std::string_view>{"a\"b", "\x01", "ş"}), "[\"a\\\"b\",\"\\u0001\",\"ş\"]");
}

TEST(CheckNumbers, MatchTheSharedGolden) {
    const json::value cases = golden("check_numbers.json");
    ASSERT_GE(cases.as_array().size(), 5u);
    for (const auto& entry : cases.as_array())
        EXPECT_EQ(
            planner::format_check_no(entry.at("terminalId").as_string(), entry.at("sequence").to_number<uint64_t>()),
            entry.at("number").as_string().c_str());
}

TEST(CheckNumbers, ParseTakesTheTextAfterTheLastDashOrAnUnsignedInteger) {
    // In text, what follows the last dash counts, with spaces around it and a leading plus
    // allowed: "- 12" gives 12. A JSON number must be an unsigned integer, so 7.0 and -3 give
    // nothing. The largest 64-bit value is still read, and one more gives nothing instead of
    // wrapping around.
    const std::vector<std::pair<std::string_view, std::optional<uint64_t>>> cases = {
        {R"("T1a47e90b- 12")", 12},
        {R"("T1a47e90b-12a")", std::nullopt},
        {"7", 7},
        {"7.0", std::nullopt},
        {"-3", std::nullopt},
        {R"("+42")", 42},
        {R"("")", std::nullopt},
        {R"("a-18446744073709551615")", UINT64_MAX},
        {R"("a-18446744073709551616")", std::nullopt}};
    for (const auto& [text, expected] : cases) {
        const json::value value = parse(text);
        EXPECT_EQ(planner::parse_check_no(&value), expected) << text;
    }
    // A null pointer stands for an event that has no check number.
    EXPECT_EQ(planner::parse_check_no(nullptr), std::nullopt);
}

TEST(CheckNumbers, OnlyThisTerminalsOpeningsOfTheDayCount) {
    // Events a and b count, with 7 as text and 12 as a number. c is from another terminal, d from
    // another day, and e is not an opening, so their higher numbers must not push the sequence up.
    const json::value events = parse(R"([
      {"_id":"check-event:a","eventType":"ticket_opened","terminalId":"abc","businessDayId":"d1","payload":{"checkNo":"T1a47e90b-0007"}},
      {"_id":"check-event:b","eventType":"ticket_opened","terminalId":"abc","businessDayId":"d1","payload":{"checkNo":12}},
      {"_id":"check-event:c","eventType":"ticket_opened","terminalId":"other","businessDayId":"d1","payload":{"checkNo":99}},
      {"_id":"check-event:d","eventType":"ticket_opened","terminalId":"abc","businessDayId":"d0","payload":{"checkNo":50}},
      {"_id":"check-event:e","eventType":"ticket_line_added","terminalId":"abc","businessDayId":"d1","payload":{"checkNo":70}}])");
    std::vector<const json::value*> refs;
    for (const auto& e : events.as_array()) refs.push_back(&e);
    // The highest counted number is 12, so the next is 13, padded to four digits.
    EXPECT_EQ(planner::next_check_no(refs, "abc", "d1"), "T1a47e90b-0013");
    // A day without openings starts at 1.
    EXPECT_EQ(planner::next_check_no(refs, "abc", "d2"), "T1a47e90b-0001");
    // The set of opening ids goes by day and event type alone, so c is in it although another
    // terminal opened that check.
    EXPECT_EQ(open_check_event_ids(refs, "d1"),
              (std::set<std::string, std::less<>>{"check-event:a", "check-event:b", "check-event:c"}));
}

TEST(MarketplaceIds, DeriveFromTheOrderIdAlone) {
    const auto ids = planner::marketplace_check_ids("abc");
    // The parts "check" and "accepted" keep the two ids of one order apart. The check id takes 32
    // characters after the first two, and the event stem the first 40.
    const std::string s = stable_operation_id("mp", {"abc", "check"});
    EXPECT_EQ(ids.check_id, "check-mp-" + s.substr(2, 32));
    EXPECT_EQ(ids.event_stem, s.substr(0, 40));
    EXPECT_EQ(planner::marketplace_accept_operation_id("abc"),
              stable_operation_id("mp", {"abc", "accepted"}).substr(0, 40));
    // `substr` gives less when the text is shorter, so the length is checked on its own.
    EXPECT_EQ(planner::marketplace_accept_operation_id("abc").size(), 40u);
}

// The parsed documents are gone when this returns, so the plans must not refer into them.
std::vector<MarketplaceOrderPlan> plan(std::string_view docs) {
    const json::value value = parse(docs);
    return planner::plan_marketplace_orders(
        std::span<const json::value>(value.as_array().data(), value.as_array().size()));
}

constexpr std::string_view PAYLOAD = R"("platform":"yemekci","platformOrderId":"P-1","items":[{"quantity":1}])";

TEST(MarketplacePlanning, PlansTheOpenOrdersInByteOrderFromTheirFirstReceivedEvent) {
    // o-b is received twice. o-c is cancelled, with the closing event first; o-f is accepted and
    // o-g rejected after being received. o-d has no items and o-e no payload. That leaves o, o-a
    // and o-b to be planned.
    const std::string docs = std::string(R"([
      {"_id":"marketplace-event:1","aggregateId":"o-b","eventType":"marketplace_order_received","occurredAt":"2024-05-01T09:00:00.000Z","payload":{)") +
        std::string(PAYLOAD) + R"(,"totalKurus":100,"defaultPrepMinutes":15}},
      {"_id":"marketplace-event:2","aggregateId":"o-b","eventType":"marketplace_order_received","payload":{"platform":"later","platformOrderId":"P-2","items":[1]}},
      {"_id":"marketplace-event:3","aggregateId":"o-a","eventType":"marketplace_order_received","payload":{)" +
        std::string(PAYLOAD) + R"(,"totalKurus":12500.0,"defaultPrepMinutes":15.0}},
      {"_id":"marketplace-event:4","aggregateId":"o","eventType":"marketplace_order_received","payload":{)" +
        std::string(PAYLOAD) + R"(,"customerNote":"","acceptDeadlineAt":"2024-05-01T10:00:00.000Z"}},
      {"_id":"marketplace-event:5","aggregateId":"o-c","eventType":"marketplace_order_cancelled"},
      {"_id":"marketplace-event:6","aggregateId":"o-c","eventType":"marketplace_order_received","payload":{)" +
        std::string(PAYLOAD) + R"(}},
      {"_id":"marketplace-event:7","aggregateId":"o-d","eventType":"marketplace_order_received","payload":{"platform":"x","platformOrderId":"P","items":[]}},
      {"_id":"marketplace-event:8","aggregateId":"o-e","eventType":"marketplace_order_received"},
      {"_id":"marketplace-event:9","aggregateId":"o-f","eventType":"marketplace_order_received","payload":{)" +
        std::string(PAYLOAD) + R"(}},
      {"_id":"marketplace-event:10","aggregateId":"o-f","eventType":"marketplace_order_accepted"},
      {"_id":"marketplace-event:11","aggregateId":"o-g","eventType":"marketplace_order_received","payload":{)" +
        std::string(PAYLOAD) + R"(}},
      {"_id":"marketplace-event:12","aggregateId":"o-g","eventType":"marketplace_order_rejected"}])";
    const auto plans = plan(docs);
    ASSERT_EQ(plans.size(), 3u);
    EXPECT_EQ(plans[0].aggregate_id, "o");  // a prefix sorts first
    EXPECT_EQ(plans[0].accept_deadline_at, "2024-05-01T10:00:00.000Z");
    // An empty note is the same as none, so no empty text reaches the lines.
    EXPECT_EQ(plans[0].customer_note, std::nullopt);
    // Without `defaultPrepMinutes` the plan takes 20.
    EXPECT_EQ(plans[0].prep_minutes, 20u);
    EXPECT_EQ(plans[1].aggregate_id, "o-a");
    // 12500.0 is whole but written as a floating number, so it does not count as a total. In the
    // same way 15.0 minutes falls back to 20.
    EXPECT_EQ(plans[1].total_kurus, std::nullopt);
    EXPECT_EQ(plans[1].prep_minutes, 20u);
    EXPECT_EQ(plans[2].aggregate_id, "o-b");
    // Platform, total, minutes and time come from the first received event; the second one, with
    // platform "later", changes nothing.
    EXPECT_EQ(plans[2].platform, "yemekci");
    EXPECT_EQ(plans[2].total_kurus, 100);
    EXPECT_EQ(plans[2].prep_minutes, 15u);
    EXPECT_EQ(plans[2].occurred_at, "2024-05-01T09:00:00.000Z");
}

// Fills a plan by hand, so that a test can pair items with totals that do not belong together. The
// platform is fixed because it becomes part of the product ids made for unknown items.
MarketplaceOrderPlan plan_of_items(std::string_view items, std::optional<int64_t> total,
                                   std::optional<std::string> note = std::nullopt) {
    MarketplaceOrderPlan plan;
    plan.aggregate_id = "o-1";
    plan.platform = "yemekci";
    plan.total_kurus = total;
    plan.customer_note = std::move(note);
    const json::value parsed = parse(items);
    for (const auto& item : parsed.as_array()) plan.items.push_back(item);
    return plan;
}

TEST(MarketplaceLines, OneLinePerUnitPricedWithItsOptions) {
    const json::value product = parse(R"({"_id":"p-1","name":"Lahmacun","tax_value":8})");
    // The index holds a pointer, so `product` has to outlive it.
    ProductIndex products{{"p-1", &product}};
    const auto plan = plan_of_items(
        R"([{"productId":"p-1","externalName":"Lahmacun X","unitPriceKurus":1250,"quantity":2,"note":"acılı",
             "options":[{"name":"Ekstra","priceKurus":300},{"priceKurus":0}]},
            {"externalProductId":"e-9","externalName":"Ayran","unitPriceKurus":0,"quantity":2.5},
            {"productId":"missing","unitPriceKurus":-5,"quantity":0.4}])",
        3100, "zile basmayın");
    const auto lines = planner::map_marketplace_lines(plan, products);
    ASSERT_EQ(lines.size(), 6u);  // 2 + 3 (2.5 rounds away from zero) + 1 (0.4 is raised to 1)
    EXPECT_EQ(lines[0].product_id, "p-1");
    EXPECT_EQ(lines[0].product_name_snapshot, "Lahmacun");
    // Unit price plus options: 1250 + 300 + 0 = 1550. The option without a name adds its price but
    // does not become an extra.
    EXPECT_EQ(lines[0].unit_price, 1550);
    ASSERT_EQ(lines[0].extras.size(), 1u);
    EXPECT_EQ(lines[0].extras[0].name, "Ekstra");
    // The item's own note comes first, then the customer's, joined by a middle dot. An item
    // without a note gets the customer's alone.
    EXPECT_EQ(lines[0].note, "acılı \u00b7 zile basmayın");
    EXPECT_EQ(lines[0].tax_rate, 8.0);
    EXPECT_EQ(lines[2].product_id, "marketplace:yemekci:e-9");
    EXPECT_EQ(lines[2].note, "zile basmayın");
    EXPECT_EQ(lines[2].tax_rate, 10.0);
    // The product id is not in the index and there is no external id, so "unknown" takes its
    // place. With no name given either, the line gets the fallback name.
    EXPECT_EQ(lines[5].product_id, "marketplace:yemekci:unknown");
    EXPECT_EQ(lines[5].product_name_snapshot, "Urun");

    // 2 x (1250 + 300) = 3100: options count once for each unit.
    const auto two =
        plan_of_items(R"([{"unitPriceKurus":1250,"quantity":2,"options":[{"name":"Ekstra","priceKurus":300}]}])", 3100);
    const auto two_lines = planner::map_marketplace_lines(two, {});
    EXPECT_EQ(planner::check_marketplace_total(two, two_lines), std::nullopt);
    // Only the total changes, so the lines made for the first plan still fit this one.
    auto wrong = two;
    wrong.total_kurus = 3000;
    const auto refusal = planner::check_marketplace_total(wrong, two_lines);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text(), "kalem toplamı (3100) ile platform totalKurus (3000) uyuşmuyor");
}

TEST(MarketplaceTotal, RefusesInTheOrderOfItsChecks) {
    using Kind = MarketplaceTotalError::Kind;
    // A price of 1.0 is refused although its value is right, because money must be an integer. The
    // last case doubles the largest 64-bit value, which has to be reported as an overflow and not
    // wrap into a wrong sum.
    const std::vector<std::tuple<std::string_view, std::optional<int64_t>, Kind, std::string_view>> cases = {
        {R"([{"unitPriceKurus":1,"quantity":1}])", std::nullopt, Kind::TotalMissing,
         "totalKurus alanı eksik veya geçersiz"},
        {R"([{"unitPriceKurus":1,"quantity":1}])", -100, Kind::TotalNegative, "totalKurus negatif olamaz (-100)"},
        {R"([{"unitPriceKurus":1.0,"quantity":1}])", 1, Kind::ItemUnitPriceInvalid,
         "sipariş kaleminde geçersiz unitPriceKurus"},
        {R"([{"unitPriceKurus":1,"quantity":0}])", 1, Kind::ItemQuantityInvalid, "sipariş kaleminde geçersiz quantity"},
        {R"([{"unitPriceKurus":1,"quantity":-2}])", 1, Kind::ItemQuantityInvalid,
         "sipariş kaleminde geçersiz quantity"},
        {R"([{"unitPriceKurus":1}])", 1, Kind::ItemQuantityInvalid, "sipariş kaleminde geçersiz quantity"},
        {R"([{"unitPriceKurus":1,"quantity":1,"options":[{"priceKurus":-1}]}])", 1, Kind::OptionPriceInvalid,
         "sipariş seçeneğinde geçersiz priceKurus"},
        {R"([{"unitPriceKurus":9223372036854775807,"quantity":2}])", 1, Kind::LineSumOverflow,
         "kalem toplamı taşma üretti"},
    };
    for (const auto& [items, total, kind, text] : cases) {
        const auto plan = plan_of_items(items, total);
        // The lines are mapped before the check, so the mapping has to cope with missing and
        // negative values and leave the refusal to the check.
        const auto refusal = planner::check_marketplace_total(plan, planner::map_marketplace_lines(plan, {}));
        ASSERT_TRUE(refusal) << items;
        EXPECT_EQ(refusal->kind, kind) << items;
        EXPECT_EQ(refusal->text(), text);
    }
    // 2.5 units pass the quantity test and make three lines.
    const auto plan = plan_of_items(R"([{"unitPriceKurus":100,"quantity":2.5}])", 300);
    EXPECT_EQ(planner::check_marketplace_total(plan, planner::map_marketplace_lines(plan, {})), std::nullopt);
}

TEST(MarketplaceUnits, AnOrderTooLargeIsRefusedBeforeItsLinesAreBuilt) {
    // The units are counted across the order, here 2000. The total of 0 plays no part in this
    // check.
    EXPECT_EQ(planner::check_marketplace_units(plan_of_items(R"([{"quantity":1000},{"quantity":1000}])", 0)),
              std::nullopt);
    // A quantity written as 1e9 is a floating number but is reported as a plain integer.
    const auto huge = planner::check_marketplace_units(plan_of_items(R"([{"quantity":1},{"quantity":1e9}])", 0));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->text(), "sipariş kaleminde adet çok büyük (1000000000)");
    // No item is large on its own; it is the sum, 5 x 1000 + 1 = 5001, that is refused.
    const auto many = planner::check_marketplace_units(plan_of_items(
        R"([{"quantity":1000},{"quantity":1000},{"quantity":1000},{"quantity":1000},{"quantity":1000},{"quantity":1}])",
        0));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->text(), "sipariş kaleminde adet çok büyük (5001)");
    // The largest unsigned value comes back unchanged, without a sign change or a wrap that would
    // make a huge order look small.
    EXPECT_EQ(planner::item_units(parse(R"({"quantity":18446744073709551615})")), UINT64_MAX);
}

}  // namespace planner_tests
