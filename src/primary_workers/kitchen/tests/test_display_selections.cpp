// The kitchen-display endpoints' selections: recent tickets, closed table checks, rows, cache and displays.
#include "primary_workers/kitchen/display_selections.hpp"

#include "common/json.hpp"
#include "pos_guard/rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace json = boost::json;
using namespace tezgaro;
using namespace tezgaro::primary_workers::kitchen;

// Hands small JSON documents, rows and check states to the selections and compares what is kept,
// what is dropped and in which order. Most inputs carry a number n or a telling key, so a
// surviving entry can be traced back to its row. JSON results are compared as text through texts,
// whose expected strings have their members in sorted order even where the input has not. The
// helper doc dereferences the parse result directly, so its argument must be valid JSON.
json::value doc(const char* text) { return *common::json::parse(text); }

std::vector<std::string> texts(const auto& values) {
    std::vector<std::string> out;
    for (const auto& value : values) out.push_back(common::json::to_string(value));
    return out;
}

TEST(FilterRecentKitchenTickets, DropsEarlierUnparsedAndOtherDatabases) {
    // The bound is inclusive: a ticket placed at this very millisecond stays, and one placed a
    // millisecond before it goes.
    const int64_t since = *pos_guard::parse_rfc3339_ms("2026-12-17T09:00:00.000Z");
    std::vector<json::value> docs = {
        doc(R"({"n":0,"db_name":"kitchen_tickets","placedAt":"2026-12-17T09:00:00.000Z"})"),  // exactly at: kept
        doc(R"({"n":1,"db_name":"kitchen_tickets","placedAt":"2026-12-17T08:59:59.999Z"})"),  // 1 ms earlier
        doc(R"({"n":2,"db_name":"kitchen_tickets","placedAt":"17.12.2026 10:00"})"),          // not RFC 3339
        doc(R"({"n":3,"db_name":"kitchen_tickets","placedAt":1798102800000})"),               // not a text
        doc(R"({"n":4,"db_name":"kitchen_tickets"})"),
        doc(R"({"n":5,"db_name":"kitchen_events","placedAt":"2026-12-17T10:00:00Z"})"),
        doc(R"({"n":6,"db_name":"Kitchen_tickets","placedAt":"2026-12-17T10:00:00Z"})"),
        doc(R"({"n":7,"placedAt":"2026-12-17T10:00:00Z"})"),
        doc(R"(["kitchen_tickets"])"),
        doc(R"({"n":9,"db_name":"kitchen_tickets","placedAt":"2026-12-17T12:30:00+03:00"})"),  // 09:30 UTC
    };
    // Only n 0 and n 9 survive, in input order. The others fail on the time, on a placedAt that is
    // absent or no RFC 3339 text, on a db_name that is absent or differs even in case, or on not
    // being an object.
    const auto rows = filter_recent_kitchen_tickets(std::move(docs), since);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, "2026-12-17T09:00:00.000Z");
    EXPECT_EQ(rows[0].second.at("n"), 0);
    // The key is the text as written, not the instant.
    EXPECT_EQ(rows[1].first, "2026-12-17T12:30:00+03:00");
    EXPECT_EQ(rows[1].second.at("n"), 9);
}

// A document goes only if it is an object whose checkId is a text found in the set. An absent or
// null checkId, an array holding "c1", the id "C1" and the bare text "c1" all stay.
TEST(RetainDocsWithCheckIds, RemovesOnlyTextCheckIdsInTheSet) {
    const std::vector<json::value> input = {
        doc(R"({"n":0,"checkId":"c1"})"),
        doc(R"({"n":1,"checkId":"c2"})"),
        doc(R"({"n":2})"),
        doc(R"({"n":3,"checkId":null})"),
        doc(R"({"n":4,"checkId":["c1"]})"),
        doc(R"({"n":5,"checkId":"C1"})"),
        doc(R"("c1")"),
        doc(R"({"n":7,"checkId":"c1"})"),
    };
    // The function edits its argument in place, so each half of the test works on its own copy of
    // input.
    auto none = input;
    retain_docs_with_check_ids(none, {});
    EXPECT_EQ(texts(none), texts(input));

    auto docs = input;
    // The id c9 matches no document and has no effect; c1 removes both n 0 and n 7, leaving six of
    // eight.
    retain_docs_with_check_ids(docs, {"c1", "c9"});
    EXPECT_EQ(texts(docs),
              (std::vector<std::string>{R"({"checkId":"c2","n":1})", R"({"n":2})", R"({"checkId":null,"n":3})",
                                        R"({"checkId":["c1"],"n":4})", R"({"checkId":"C1","n":5})", R"("c1")"}));
}

// A row survives only with an id of its own and an object as its document, which leaves t1 and t3
// of the six. A deletion marker is an object like any other, so it is kept.
TEST(CollectRowDocs, DropsRowsWithoutIdOrObjectAndKeepsDeleted) {
    std::vector<dorvikdb::AllDocsRow> rows(6);
    rows[0].key = "missing";  // a key that is not there: no id, no doc
    rows[0].error = "not_found";
    rows[1].id = "t1";
    rows[1].doc = doc(R"({"_id":"other","a":1})");  // the row's id wins
    rows[2].id = "t2";
    rows[2].doc = doc("[1,2]");
    rows[3].id = "t3";
    // This document has no _id, yet the result has "_id":"t3": the row's id is written into the
    // document.
    rows[3].doc = doc(R"({"_deleted":true,"_rev":"2-x"})");
    rows[4].doc = doc(R"({"_id":"t4"})");  // no id in the row
    rows[5].id = "t5";                     // no doc
    EXPECT_EQ(texts(collect_row_docs(std::move(rows))),
              (std::vector<std::string>{R"({"_id":"t1","a":1})", R"({"_deleted":true,"_id":"t3","_rev":"2-x"})"}));
}

TEST(RemoveCacheEntriesByKey, RemovesEveryPairOfTheKeyInOrder) {
    // The cache is a list of pairs, not a map, so a key can occur more than once. All three "a"
    // pairs must go, "A" is another key, and the rest keep their order.
    std::vector<std::pair<std::string, json::value>> cache = {{"a", 0}, {"b", 1}, {"a", 2},
                                                              {"A", 3}, {"c", 4}, {"a", 5}};
    remove_cache_entries_by_key(cache, "a");
    std::vector<std::string> keys;
    for (const auto& [key, value] : cache) keys.push_back(key + "=" + common::json::to_string(value));
    EXPECT_EQ(keys, (std::vector<std::string>{"b=1", "A=3", "c=4"}));
    // Removing a key that is not there leaves the three remaining pairs alone.
    remove_cache_entries_by_key(cache, "zz");
    EXPECT_EQ(cache.size(), 3u);
}

TEST(KitchenDeviceJson, ListsFourMembersInListingOrderNeverTheTokenHash) {
    const lan_kitchen::Devices registry = {
        {"kds-lan-00ff", {"Sıcak mutfak", std::string(64, 'a'), 1700000000000, 1700000005000}},
        {"kds-lan-0a0b", {"", std::string(64, 'b'), -1, 0}},
    };
    // The listing holds pointers into registry, so registry has to outlive it.
    std::vector<lan_kitchen::DeviceRef> listing;
    // The reversed walk puts 0a0b before 00ff. An implementation that sorted by id, instead of
    // following the listing, would fail here.
    for (auto it = registry.rbegin(); it != registry.rend(); ++it) listing.emplace_back(&it->first, &it->second);
    const auto out = kitchen_device_json(listing);
    // Each device went in with a hash of 64 characters, and neither hash appears here. The empty
    // name, the pairing time of -1 and the last-seen time of 0 come through unchanged.
    EXPECT_EQ(texts(out),
              (std::vector<std::string>{R"({"deviceId":"kds-lan-0a0b","lastSeen":0,"name":"","pairedAt":-1})",
                                        R"({"deviceId":"kds-lan-00ff","lastSeen":1700000005000,"name":"Sıcak mutfak",)"
                                        R"("pairedAt":1700000000000})"}));
    EXPECT_TRUE(kitchen_device_json({}).empty());
}

// The channel has two empty forms: nullopt is a check without the member, and a JSON null is a
// member that holds null. The cases use both.
lan_kitchen::KitchenCheckState check(std::optional<json::value> channel, std::set<std::string, std::less<>> closes,
                                     std::set<std::string, std::less<>> reopened,
                                     std::optional<std::string> table = "T1") {
    return {.tableId = std::move(table),
            .channel = std::move(channel),
            .closedEventIds = std::move(closes),
            .reopenedCloseIds = std::move(reopened)};
}

// A check counts as closed while at least one close id is not among the reopened ones: close-1 and
// close-2 less close-1 leaves close-2, so c03 stays. A reopening that names an unknown close
// cancels nothing, as in c05. The channel must be absent, null or exactly the text "table"; a
// number, an object or "Table" drops the check.
TEST(ClosedTableChecks, KeepsUnnamedClosesOnTableChannels) {
    lan_kitchen::KitchenChecks checks = {
        {"c01-open", check(std::nullopt, {}, {})},                     // never closed
        {"c02-named", check(std::nullopt, {"close-1"}, {"close-1"})},  // its only close was reopened
        {"c03-second", check(std::nullopt, {"close-1", "close-2"}, {"close-1"})},
        {"c04-null", check(json::value(nullptr), {"x"}, {}, std::nullopt)},  // no table id: returned without
        {"c05-table", check(json::value("table"), {"x"}, {"other"})},
        {"c06-number", check(json::value(1), {"x"}, {})},
        {"c07-takeaway", check(json::value("takeaway"), {"x"}, {})},
        {"c07-delivery", check(json::value("delivery"), {"x"}, {})},
        {"c08-case", check(json::value("Table"), {"x"}, {})},
        {"c09-object", check(json::value(json::object{{"kind", "table"}}), {"x"}, {})},
        {"c10-named-only", check(std::nullopt, {}, {"close-9"})},
    };
    const auto out = closed_table_checks(std::move(checks));
    using Row = std::pair<std::string, std::optional<std::string>>;
    // The table id is passed on as it is, so c04 is listed with none instead of being left out.
    EXPECT_EQ(out, (std::vector<Row>{{"c03-second", "T1"}, {"c04-null", std::nullopt}, {"c05-table", "T1"}}));
}

}  // namespace
