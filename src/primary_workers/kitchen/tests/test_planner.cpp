// The kitchen planner: merging a ticket's lines into items, the order key of a marketplace line, the
// accepted marketplace orders.
#include "common/json.hpp"
#include "primary_workers/kitchen/document_readers.hpp"
#include "primary_workers/kitchen/planner.hpp"
#include "primary_workers/kitchen/tests/planned_lines.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using namespace tezgaro::primary_workers::kitchen;

using fixtures::line;

// The items as the ticket stores them.
std::string items_of(const std::vector<PlannedLine>& lines) {
    // The items are joined without a separator, so an expected text is one canonical object after
    // another, with member names in sorted order. No lines give an empty string.
    std::string out;
    for (const auto& item : group_ticket_items(lines)) out += common::json::canonical(common::json::encode_value(item));
    return out;
}

// Lines merge when name, note and extras agree, with the order of the extras ignored; the item
// then shows the extras as its first line had them. Quantities add up, so Çorba with 1 and 3 gives
// 4, and a sum past the uint64_t maximum stays at that maximum instead of wrapping. lineIds is
// written only once a second line has joined.
TEST(KitchenPlanner, EqualDishesMergeAndKeepTheFirstLinesOwnExtras) {
    const struct {
        std::vector<PlannedLine> lines;
        std::string expected;
    } cases[] = {
        {{line("l1", "Köfte", {"Acı", "Soğan"}), line("l2", "Köfte", {"Soğan", "Acı"})},
         R"({"extras":["Acı","Soğan"],"lineId":"l1","lineIds":["l1","l2"],"name":"Köfte","quantity":2})"},
        {{line("l1", "Çay", {}, "şekersiz"), line("l2", "Çay", {}, "açık")},
         R"({"lineId":"l1","name":"Çay","note":"şekersiz","quantity":1})"
         R"({"lineId":"l2","name":"Çay","note":"açık","quantity":1})"},
        // An empty note and no note merge; the item carries neither.
        {{line("l1", "Su", {}, ""), line("l2", "Su")},
         R"({"lineId":"l1","lineIds":["l1","l2"],"name":"Su","quantity":2})"},
        {{line("l1", "Su")}, R"({"lineId":"l1","name":"Su","quantity":1})"},
        {{}, ""},
        // Items keep the order of their first line.
        {{line("a", "Çorba"), line("b", "Pilav", {}, std::nullopt, 2), line("c", "Çorba", {}, std::nullopt, 3)},
         R"({"lineId":"a","lineIds":["a","c"],"name":"Çorba","quantity":4})"
         R"({"lineId":"b","name":"Pilav","quantity":2})"},
        // One extra named "a|b" is not the two extras "a" and "b".
        {{line("l1", "Dürüm", {"a|b"}), line("l2", "Dürüm", {"a", "b"})},
         R"({"extras":["a|b"],"lineId":"l1","name":"Dürüm","quantity":1})"
         R"({"extras":["a","b"],"lineId":"l2","name":"Dürüm","quantity":1})"},
        // Nor does a NUL inside a name or note shift the parts of the key.
        {{line("l1", std::string("a\0b", 3)), line("l2", "a", {}, "b")},
         R"({"lineId":"l1","name":"a\u0000b","quantity":1})"
         R"({"lineId":"l2","name":"a","note":"b","quantity":1})"},
        {{line("l1", "Ekmek", {}, std::nullopt, std::numeric_limits<uint64_t>::max()),
          line("l2", "Ekmek", {}, std::nullopt, 5)},
         R"({"lineId":"l1","lineIds":["l1","l2"],"name":"Ekmek","quantity":18446744073709551615})"},
    };
    for (const auto& c : cases) EXPECT_EQ(items_of(c.lines), c.expected);
}

// The key is what lies between the leading "line-" and the last "-line-", and only digits may
// follow that separator. "line-A-line-B-line-12" therefore gives "A-line-B". There is no retreat
// to an earlier separator: "line-A1-line-3-line-x" fails on the "x". In "line-line-3" the prefix
// uses up the first "line-", and the remaining "line-3" holds no separator.
TEST(KitchenPlanner, TheLastLineSeparatorSplitsTheMarketplaceOrderKey) {
    const struct {
        std::string_view line_id;
        std::optional<std::string> expected;
    } cases[] = {
        {"line-A1-line-0", "A1"},
        {"line-A1-line-3", "A1"},
        {"line-A-line-B-line-12", "A-line-B"},
        {"line--line-3", std::nullopt},
        {"line-A1-line-", std::nullopt},
        {"line-A1-line-3x", std::nullopt},
        {"line-A1-line-3-line-x", std::nullopt},
        {"A1-line-3", std::nullopt},
        {"line-A1", std::nullopt},
        {"line-line-3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(marketplace_line_order_key(c.line_id), c.expected) << c.line_id;
}

// The event type must match exactly, including case, and aggregateId must be a text. Entries that
// fail are skipped one by one, so m5 is still found after the bare string, and the repeated m1
// appears once in the set.
TEST(KitchenPlanner, OnlyAcceptEventsWithATextAggregateCountAsAccepted) {
    const auto events = common::json::parse(R"([{"eventType":"marketplace_order_accepted","aggregateId":"m1"},)"
                                            R"({"eventType":"marketplace_order_received","aggregateId":"m2"},)"
                                            R"({"eventType":"marketplace_order_accepted","aggregateId":3},)"
                                            R"({"eventType":"Marketplace_order_accepted","aggregateId":"m4"},)"
                                            R"({"eventType":"marketplace_order_accepted","aggregateId":"m1"},)"
                                            R"("marketplace_order_accepted",)"
                                            R"({"eventType":"marketplace_order_accepted","aggregateId":"m5"}])");
    // Stops the test on a parse failure, since the next line dereferences the result.
    ASSERT_TRUE(events);
    const auto& list = events->get_array();
    EXPECT_EQ(collect_accepted_marketplace_orders(std::span<const boost::json::value>(list.data(), list.size())),
              (std::set<std::string, std::less<>>{"m1", "m5"}));
}

}  // namespace
