// The hub's HTTP surface in one place: every row of its own table with the policy its callers meet, and the
// policy given to the document server's rows that the LAN may reach. The folders give the handlers.
#pragma once

#include "backend/router/route_policy.hpp"
#include "backend/router/status.hpp"
#include "lan_inpos/inpos_password.hpp"
#include "lan_kitchen/routes/kitchen_routes.hpp"
#include "lan_terminals/terminal_routes.hpp"

#include <dorvikdb/server/router.hpp>

#include <vector>

namespace tezgaro::backend {

struct HubHandlers {
    dorvikdb::server::Handler handover;
    StatusHandlers status;
    lan_terminals::TerminalHandlers terminals;
    lan_inpos::InposHandlers inpos;
    dorvikdb::server::Handler telemetry;
    lan_kitchen::KitchenHandlers kitchen;
    dorvikdb::server::Handler lan_writes;
    // Whether the cloud holds every document of `alldata`; none where the hub has no cloud link.
    dorvikdb::server::Handler cloud_check;
};

// The hub's own rows, in the order they are matched.
std::vector<dorvikdb::server::Route> hub_routes(HubHandlers handlers);

// Tags the document server's rows the LAN may reach; every other row stays loopback-only. Throws
// std::logic_error when the table lacks a row named here, so a renamed route cannot silently close or open.
void tag_document_routes(dorvikdb::server::RouteTable& documents);

}  // namespace tezgaro::backend
