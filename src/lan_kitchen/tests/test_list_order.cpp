// The hub's kitchen lists: ticket views, newest tickets and displays.
#include "common/json.hpp"
#include "lan_kitchen/list_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace json = boost::json;
using namespace tezgaro;

// Dereferences the parse result unchecked, so the text must be valid JSON.
json::value doc(const char* text) { return *common::json::parse(text); }

// The member n is the input position and makes ties visible. Views without a text placedAt (null,
// absent, a number, or no object at all) count as equal and come first in input order. Texts
// follow in ascending order, the empty one first, and the two at 09:00 stay 5 before 6.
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
    for (const auto& view : views) order.push_back(common::json::to_string(view));
    EXPECT_EQ(order,
              (std::vector<std::string>{R"({"n":2,"placedAt":null})", R"({"n":3})", R"({"n":4,"placedAt":5})", "[]",
                                        R"({"n":1,"placedAt":""})", R"({"n":5,"placedAt":"2026-12-17T09:00"})",
                                        R"({"n":6,"placedAt":"2026-12-17T09:00"})",
                                        R"({"n":0,"placedAt":"2026-12-17T10:00"})"}));
}

// The second of each pair is the input position, so the expected list reads as positions from
// newest to oldest.
TEST(NewestTicketsOrder, DescendingWithTiesInInputOrderThenCut) {
    std::vector<std::pair<std::string, json::value>> rows = {
        {"2026-12-16T23:59", 0}, {"2026-12-17T08:00", 1}, {"2026-12-17T08:00", 2}, {"2026-12-17T07:00", 3}};
    lan_kitchen::sort_rows_by_text_desc(rows);
    std::vector<int64_t> order;
    for (const auto& row : rows) order.push_back(row.second.as_int64());
    // Ties keep input order (1 before 2): a reversed ascending sort would give 2 before 1.
    EXPECT_EQ(order, (std::vector<int64_t>{1, 2, 3, 0}));

    // The texts repeat every 120 rows, so 1,200 rows hold 120 different texts ten times each. The
    // cut at 1,000 falls exactly after the hundredth text, and the comparison looks at texts
    // alone, not at which of the equal rows was kept.
    std::vector<std::pair<std::string, json::value>> many;
    for (int i = 0; i < 1200; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "2026-12-17T%02d:%02d:%02d", (i * 7) % 24, (i * 13) % 60, i % 60);
        many.emplace_back(text, i);
    }
    std::vector<std::string> largest;
    for (const auto& row : many) largest.push_back(row.first);
    std::sort(largest.begin(), largest.end(), std::greater<>());
    largest.resize(1000);
    lan_kitchen::sort_rows_by_text_desc(many);
    many.resize(1000);
    std::vector<std::string> kept;
    for (const auto& row : many) kept.push_back(row.first);
    EXPECT_EQ(kept, largest);
}

// The registry iterates by id, which settles ties: d-b before d-e at 300, d-a before d-c at 100.
// The negative time sorts last, as a signed number.
TEST(KitchenDisplayOrder, LatestPairingFirstTiesInRegistryOrder) {
    const lan_kitchen::Devices registry = {
        {"d-a", {"A", "h", 100, 0}}, {"d-b", {"B", "h", 300, 0}}, {"d-c", {"C", "h", 100, 0}},
        {"d-d", {"D", "h", -5, 0}},  {"d-e", {"E", "h", 300, 0}},
    };
    std::vector<lan_kitchen::DeviceRef> refs;
    // Binds by reference because the refs keep addresses of the map's own keys and records; a
    // copied pair would leave them dangling.
    for (const auto& [id, record] : registry) refs.emplace_back(&id, &record);
    lan_kitchen::sort_refs_by_paired_at_desc(refs);
    std::vector<std::string> order;
    for (const auto& [id, record] : refs) order.push_back(*id);
    EXPECT_EQ(order, (std::vector<std::string>{"d-b", "d-e", "d-a", "d-c", "d-d"}));
}

}  // namespace
