// The small readers the Kitchen and Receipt workers apply to loosely typed documents: the lines of a POS
// order's check events and of a QR-menu order, the line ids a check holds, and approved payment intents.
// A value that does not fit gives nothing and the caller goes on with the next.
#pragma once

#include "primary_workers/kitchen/line_order.hpp"
#include "primary_workers/kitchen/printer_settings.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tezgaro::primary_workers::kitchen {

// One line to be cooked.
struct KitchenLine {
    std::string line_id;
    std::string name;
    std::vector<std::string> extras;  // in source order, may be empty
    std::optional<std::string> note;  // never present and empty
    std::optional<std::string> category_id;
    uint64_t quantity = 1;
    bool operator==(const KitchenLine&) const = default;
};

using TextMap = std::map<std::string, std::string, std::less<>>;

// The catalogue a planning cycle builds once and lends to the line readers: product maps keyed by the
// product document's `_id`.
struct PlanningCatalog {
    std::vector<SavedPrinter> printers;      // the usable entries of "Printers" (read_usable_printers)
    std::vector<std::string> printer_names;  // the non-empty names of `printers`, in order
    TextMap category_of_product;             // products whose `cat_id` is a text
    TextMap name_of_product;                 // products whose `name` is a text
    TextMap printer_of_category;             // categories whose `printer` is a non-empty text
    TextMap name_of_table;                   // tables whose `name` is a text
    bool printers_readable = true;           // false: the "Printers" entry is there but does not read
};

// Line ids borrowed from the check events they were read from.
using LineIdSet = std::unordered_set<std::string_view>;
using KnownIds = std::set<std::string, std::less<>>;

struct ApprovedIntent {
    std::string intent_id;
    std::string check_id;
    bool operator==(const ApprovedIntent&) const = default;
};

inline constexpr std::string_view LINE_ADDED_EVENT = "ticket_line_added";

// A POS line from a "ticket_line_added" event's payload; `productNameSnapshot` is its name.
std::optional<KitchenLine> read_event_line(const boost::json::value& event, const PlanningCatalog& catalog);
// An element of a QR-menu order's `items`: the catalogue's product name wins over the item's `name`.
std::optional<KitchenLine> read_qr_order_item(const boost::json::value& item, const PlanningCatalog& catalog);

// A "ticket_line_added" event whose `operationId` is the prefix and a line number; borrows the event.
std::optional<NumberedLine> prefixed_line_events(const boost::json::value& event, std::string_view prefix);

// The line ids of the check's "ticket_line_added" events; none without a list of events.
std::optional<LineIdSet> check_line_ids(std::optional<std::span<const boost::json::value>> events);
// The same over the documents of a shared snapshot.
LineIdSet check_line_ids(std::span<const boost::json::value* const> events);
// Whether every item's `lineId` has reached the check.
bool all_items_in_check(std::span<const boost::json::value> items, const LineIdSet& line_ids);

// An "APPROVED" payment intent not yet known, with its check.
std::optional<ApprovedIntent> new_approved_intent(const boost::json::value& intent, const KnownIds& known);

}  // namespace tezgaro::primary_workers::kitchen
