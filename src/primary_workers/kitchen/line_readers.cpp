/*
 * Turns loosely typed JSON into the kitchen's own values and gives nothing for input that does not
 * fit. Event lines and QR-menu items find their id and name in different ways, then meet in
 * line_from, which reads the remaining members and looks the category up in the borrowed
 * catalogue. The line-id readers collect ids as views into the events, and all_items_in_check
 * tests an order's items against such a set. No state is kept between calls.
 */
#include "primary_workers/kitchen/line_readers.hpp"

#include "primary_workers/kitchen/decimal_text_private.hpp"
#include "primary_workers/kitchen/json_members.hpp"
#include "primary_workers/kitchen/name_fields.hpp"

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <fmt/format.h>

namespace tezgaro::primary_workers::kitchen {

namespace {

// A non-negative JSON integer; anything else, a fraction or a negative number included, is one portion.
uint64_t quantity_of(const boost::json::value& line) {
    // A quantity of 0 stays 0. Both integer kinds are tested because Boost.JSON's parser stores an
    // integer that fits int64 as int64 and only a larger one as uint64.
    const auto* quantity = member(line, "quantity");
    if (quantity == nullptr) return 1;
    if (quantity->is_uint64()) return quantity->get_uint64();
    if (quantity->is_int64() && quantity->get_int64() >= 0) return static_cast<uint64_t>(quantity->get_int64());
    return 1;
}

std::optional<std::string> note_of(const boost::json::value& line) {
    const auto note = text_member(line, "note");
    // An empty note counts as no note, which keeps KitchenLine's rule that a note is never present
    // and empty.
    if (!note || note->empty()) return std::nullopt;
    return std::string(*note);
}

std::vector<std::string> extras_of(const boost::json::value& line) {
    const auto* extras = member(line, "extras");
    if (extras == nullptr || !extras->is_array()) return {};
    const auto& array = extras->get_array();
    return collect_name_fields(std::span<const boost::json::value>(array.data(), array.size()));
}

std::optional<std::string> lookup(const TextMap& map, std::optional<std::string_view> product_id) {
    if (!product_id) return std::nullopt;
    const auto found = map.find(*product_id);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

// The members both kinds of line read alike.
KitchenLine line_from(const boost::json::value& line, std::string_view line_id, std::string name,
                      const PlanningCatalog& catalog) {
    return KitchenLine{.line_id = std::string(line_id),
                       .name = std::move(name),
                       .extras = extras_of(line),
                       .note = note_of(line),
                       .category_id = lookup(catalog.category_of_product, text_member(line, "productId")),
                       .quantity = quantity_of(line)};
}

}  // namespace

std::optional<KitchenLine> read_event_line(const boost::json::value& event, const PlanningCatalog& catalog) {
    const auto* payload = member(event, "payload");
    if (payload == nullptr) return std::nullopt;
    const auto line_id = text_member(*payload, "lineId");
    const auto name = text_member(*payload, "productNameSnapshot");
    if (!line_id || !name) return std::nullopt;
    return line_from(*payload, *line_id, std::string(*name), catalog);
}

std::optional<KitchenLine> read_qr_order_item(const boost::json::value& item, const PlanningCatalog& catalog) {
    const auto line_id = text_member(item, "lineId");
    if (!line_id) return std::nullopt;
    // The catalogue name comes first, then the item's own name, then "Urun"; a missing or unknown
    // productId falls through to the next. A specName goes after whichever won: "Pizza" with
    // "Large" gives "Pizza Large".
    std::string name = lookup(catalog.name_of_product, text_member(item, "productId"))
                           .value_or(std::string(text_member(item, "name").value_or("Urun")));
    if (const auto spec = text_member(item, "specName"); spec && !spec->empty()) {
        name = fmt::format("{} {}", name, *spec);
    }
    return line_from(item, *line_id, std::move(name), catalog);
}

std::optional<NumberedLine> prefixed_line_events(const boost::json::value& event, std::string_view prefix) {
    // A missing eventType is an empty optional, which compares unequal to the text, so such an
    // event is turned away here too.
    if (text_member(event, "eventType") != LINE_ADDED_EVENT) return std::nullopt;
    const auto operation = text_member(event, "operationId");
    if (!operation || !operation->starts_with(prefix)) return std::nullopt;
    // With the prefix "op-", "op-12" gives 12 and "op-x" gives nothing.
    const auto number = parse_plus_decimal<uint64_t>(operation->substr(prefix.size()));
    if (!number) return std::nullopt;
    return NumberedLine{*number, &event};
}

namespace {

void add_line_id(LineIdSet& ids, const boost::json::value& event) {
    if (text_member(event, "eventType") != LINE_ADDED_EVENT) return;
    // The set keeps views, so the events must outlive it; a repeated line id is held once.
    if (const auto line_id = text_at(event, {"payload", "lineId"})) ids.insert(*line_id);
}

}  // namespace

std::optional<LineIdSet> check_line_ids(std::optional<std::span<const boost::json::value>> events) {
    // An empty list still gives an empty set, so a caller can tell no events from no list.
    if (!events) return std::nullopt;
    LineIdSet ids;
    for (const auto& event : *events) add_line_id(ids, event);
    return ids;
}

LineIdSet check_line_ids(std::span<const boost::json::value* const> events) {
    LineIdSet ids;
    for (const auto* event : events) add_line_id(ids, *event);
    return ids;
}

// One item without a text lineId makes the answer false; an empty list of items gives true.
bool all_items_in_check(std::span<const boost::json::value> items, const LineIdSet& line_ids) {
    for (const auto& item : items) {
        const auto line_id = text_member(item, "lineId");
        if (!line_id || !line_ids.contains(*line_id)) return false;
    }
    return true;
}

std::optional<ApprovedIntent> new_approved_intent(const boost::json::value& intent, const KnownIds& known) {
    if (text_member(intent, "status") != "APPROVED") return std::nullopt;
    const auto id = text_member(intent, "_id");
    if (!id || known.contains(*id)) return std::nullopt;
    const auto check_id = text_member(intent, "checkId");
    if (!check_id) return std::nullopt;
    return ApprovedIntent{std::string(*id), std::string(*check_id)};
}

}  // namespace tezgaro::primary_workers::kitchen
