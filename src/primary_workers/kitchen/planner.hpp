// The kitchen planner's pure steps: the items of one ticket from its planned lines, the order key inside a
// marketplace line id, and the accepted marketplace orders.
#pragma once

#include "primary_workers/kitchen/documents.hpp"
#include "primary_workers/kitchen/line_readers.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::primary_workers::kitchen {

using PlannedLine = KitchenLine;

// Lines with the same name, note (absent as empty) and extras (in any order) become one item, in the order
// of their first line; the first line gives the item's name, extras and note, the quantities add up.
std::vector<KitchenTicketItem> group_ticket_items(std::span<const PlannedLine> lines);

// "line-" + order key + "-line-" + digits gives the order key; the last "-line-" separates the number.
std::optional<std::string> marketplace_line_order_key(std::string_view line_id);

// The `aggregateId` of every "marketplace_order_accepted" event.
std::set<std::string, std::less<>> collect_accepted_marketplace_orders(std::span<const boost::json::value> events);

}  // namespace tezgaro::primary_workers::kitchen
