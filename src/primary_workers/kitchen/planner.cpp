/*
 * Holds planning steps that work on their arguments alone and keep nothing between calls. Lines
 * are folded into ticket items through a map from a grouping key to the item's index, so the
 * result keeps first-seen order although the map sorts by key. The marketplace functions take an
 * order key out of a line id and gather the ids of accepted orders from events.
 */
#include "primary_workers/kitchen/planner.hpp"

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

namespace tezgaro::primary_workers::kitchen {

namespace {

// The sorted extras are compared as a list, not joined into one text: joined, an extra named "a|b" would
// merge with the two extras "a" and "b" and one line's extras would be printed for both.
using GroupKey = std::tuple<std::string_view, std::string_view, std::vector<std::string_view>>;

// The key borrows its texts, so the line must outlive it. Sorting a separate list of views leaves
// the line's own extras in source order.
GroupKey group_key(const PlannedLine& line) {
    std::vector<std::string_view> extras(line.extras.begin(), line.extras.end());
    std::ranges::sort(extras);
    return {line.name, line.note ? std::string_view(*line.note) : std::string_view(), std::move(extras)};
}

// Subtracting before adding keeps the test itself from overflowing; a sum past the largest uint64
// stays at that value instead of wrapping to a small one.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

KitchenTicketItem first_item(const PlannedLine& line) {
    KitchenTicketItem item{.lineId = line.line_id,
                           .lineIds = std::vector<std::string>{line.line_id},
                           .name = line.name,
                           .quantity = line.quantity};
    if (!line.extras.empty()) item.extras = line.extras;
    if (line.note && !line.note->empty()) item.note = line.note;
    return item;
}

}  // namespace

std::vector<KitchenTicketItem> group_ticket_items(std::span<const PlannedLine> lines) {
    std::vector<KitchenTicketItem> items;
    std::map<GroupKey, size_t> position;
    for (const auto& line : lines) {
        // items.size() is the index the new item is about to get. The map holds indices, not
        // pointers, because push_back may move the items.
        auto [found, added] = position.try_emplace(group_key(line), items.size());
        if (added) {
            items.push_back(first_item(line));
            continue;
        }
        auto& item = items[found->second];
        item.quantity = saturating_add(item.quantity, line.quantity);
        item.lineIds->push_back(line.line_id);
    }
    for (auto& item : items) {
        // Only merged lines keep the list; an item from a single line has its id in lineId alone.
        if (item.lineIds->size() < 2) item.lineIds.reset();
    }
    return items;
}

std::optional<std::string> marketplace_line_order_key(std::string_view line_id) {
    constexpr std::string_view HEAD = "line-";
    constexpr std::string_view SEPARATOR = "-line-";
    if (!line_id.starts_with(HEAD)) return std::nullopt;
    const std::string_view rest = line_id.substr(HEAD.size());
    // Searching from the right lets the order key contain "-line-" itself: "line-A-line-2-line-7"
    // gives "A-line-2". An empty key, as in "line--line-3", is refused.
    const size_t at = rest.rfind(SEPARATOR);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    const std::string_view number = rest.substr(at + SEPARATOR.size());
    if (number.empty() || !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::string(rest.substr(0, at));
}

std::set<std::string, std::less<>> collect_accepted_marketplace_orders(std::span<const boost::json::value> events) {
    // Events that do not fit are passed over, and an order accepted twice is held once.
    std::set<std::string, std::less<>> accepted;
    for (const auto& event : events) {
        const auto* object = event.if_object();
        if (object == nullptr) continue;
        const auto* type = object->if_contains("eventType");
        const auto* aggregate = object->if_contains("aggregateId");
        if (type == nullptr || !type->is_string() || type->get_string() != "marketplace_order_accepted") continue;
        if (aggregate != nullptr && aggregate->is_string()) accepted.emplace(aggregate->get_string());
    }
    return accepted;
}

}  // namespace tezgaro::primary_workers::kitchen
