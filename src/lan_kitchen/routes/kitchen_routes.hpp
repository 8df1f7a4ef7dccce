// The kitchen display's handlers for the hub's route table: the app under /kitchen, the code exchange and the
// identity of a display, its board, printers and status reports, and the till's side (a fresh pairing code, the list of
// displays, removing one). Who may call which is the security layer's; the device endpoints check the device token
// themselves.
#pragma once

#include "lan_kitchen/device_pairing.hpp"
#include "lan_kitchen/routes/kitchen_state.hpp"

#include <dorvikdb/server/router.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <expected>

namespace tezgaro::lan_kitchen {

// The display behind the request's device token, or the 401 to answer with.
std::expected<AuthenticatedDevice, dorvikdb::server::Reply> authenticate_kitchen_device(
    const KitchenState& state, const dorvikdb::server::Headers& headers);

// {devices: newest pairing first, limit}; the caller holds the registry lock.
boost::json::object list_kitchen_devices(const KitchenRegistry& registry);

struct KitchenHandlers {
    dorvikdb::server::Handler app_redirect;  // GET /kitchen
    dorvikdb::server::Handler app_index;     // GET /kitchen/
    dorvikdb::server::Handler app_file;      // GET /kitchen/{*path}
    dorvikdb::server::Handler pair;          // reads at most KITCHEN_PAIR_BODY_LIMIT bytes (its row's limit)
    dorvikdb::server::Handler me;
    dorvikdb::server::Handler pairing_codes;
    dorvikdb::server::Handler devices;
    dorvikdb::server::Handler remove_device;  // by the "device_id" parameter
    dorvikdb::server::Handler tickets;
    dorvikdb::server::Handler printers;
    dorvikdb::server::Handler ticket_status;  // by the "ticket_id" parameter; its row's limit is its own
};

KitchenHandlers kitchen_handlers(KitchenState state);

}  // namespace tezgaro::lan_kitchen
