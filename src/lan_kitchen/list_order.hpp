// The orders of the hub's kitchen lists: the newest tickets collected from the store, the ticket views it
// answers with, and the paired displays.
#pragma once

#include "lan_kitchen/records.hpp"

#include <boost/json/value.hpp>

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tezgaro::lan_kitchen {

// Ticket views by `placedAt`, ascending; a view without a text `placedAt` comes before every view with one.
void sort_docs_by_placed_at(std::span<boost::json::value> views);

// (placedAt, ticket) pairs, largest text first; the caller then keeps the first 1,000.
void sort_rows_by_text_desc(std::span<std::pair<std::string, boost::json::value>> rows);
void sort_rows_by_text_desc(std::span<std::pair<std::string_view, const boost::json::value*>> rows);

// Paired displays, latest `pairedAt` first; displays paired at the same moment keep the registry's order.
using DeviceRef = std::pair<const std::string*, const KitchenDeviceRecord*>;
void sort_refs_by_paired_at_desc(std::span<DeviceRef> devices);

}  // namespace tezgaro::lan_kitchen
