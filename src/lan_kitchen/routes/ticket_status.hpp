// A kitchen display's report that a ticket is being prepared or is ready: a complete kitchen event checked
// member by member against its shape, the calling device and the hub's tenant, then written through the
// database's guard as a LAN satellite. The event's id comes from ticket and status, so a repeat is harmless.
#pragma once

#include "lan_hub/hub_error.hpp"
#include "lan_kitchen/routes/kitchen_state.hpp"

#include <dorvikdb/server/http.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tezgaro::lan_kitchen {

inline constexpr size_t KITCHEN_STATUS_BODY_LIMIT = 16'384;
inline constexpr int64_t STATUS_CLOCK_SKEW_MS = 300'000;

// The first rule the event breaks, none when it passes; reads nothing but its arguments.
std::optional<lan_hub::HubError> validate_kitchen_status_event(const boost::json::value& body,
                                                               std::string_view ticket_id, std::string_view device_id,
                                                               const std::optional<std::string>& hub_tenant,
                                                               int64_t now);

// POST /_tezgaro/kitchen/tickets/{ticket_id}/status; `body_too_large` when the session stopped reading.
boost::asio::awaitable<dorvikdb::server::Reply> kitchen_ticket_status(const KitchenState& state,
                                                                      std::string_view ticket_id,
                                                                      const dorvikdb::server::Request& request,
                                                                      bool body_too_large);

}  // namespace tezgaro::lan_kitchen
