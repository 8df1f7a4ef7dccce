// What the kitchen ticket projection keeps per check, under the check id (the events' `aggregateId`).
#pragma once

#include <boost/json/value.hpp>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace tezgaro::lan_kitchen {

struct KitchenCheckState {
    std::optional<std::string> tableId;                   // `/payload/tableId` of the check's `ticket_opened`
    std::optional<boost::json::value> channel;            // `/payload/channel` of that event, any JSON value
    std::set<std::string, std::less<>> closedEventIds;    // `_id` of each `ticket_closed` event
    std::set<std::string, std::less<>> reopenedCloseIds;  // `/payload/targetCloseEventId` of the other events
};

using KitchenChecks = std::map<std::string, KitchenCheckState, std::less<>>;

}  // namespace tezgaro::lan_kitchen
