// The hub's one router: the document server for `alldata` behind the user-context check, the hub's own rows
// (hub_routes.hpp, with the policy of every row), and the cross-cutting layers in a fixed order, outermost first:
//   hub row:        head checks, outer layers, body limit (50 MiB), the handler
//   document path:  head checks, outer layers, fallback layers (the write gate), require_user_context, the
//                   document server's own layers, its handler or its answer for an unknown path
//   hub path, other method: head checks, outer layers, 405 with Allow
// The security check, its CORS layer and the write gate belong to other folders; they come in through the hooks.
#pragma once

#include "backend/router/hub_slots.hpp"
#include "backend/router/hooks.hpp"
#include "backend/router/hub_routes.hpp"
#include "backend/router/lan_writes.hpp"
#include "lan_hub/hub_identity.hpp"
#include "lan_inpos/inpos_password.hpp"
#include "lan_telemetry/relay.hpp"

#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/server/app.hpp>
#include <dorvikdb/server/config.hpp>
#include <dorvikdb/server/router.hpp>
#include <dorvikdb/server/tasks.hpp>
#include <pos_guard/business_day_lock.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tezgaro::backend {

// Hub handlers read at most this much of a body unless their row says less (their own answer then).
inline constexpr std::size_t HUB_BODY_LIMIT = 52'428'800;

// What a start hands to the router; every handle is shared with the start's slots.
struct HubRouterInputs {
    dorvikdb::Database local_db;
    std::optional<std::string> tenant_id;
    std::optional<std::string> organization_id;
    std::shared_ptr<const std::string> terminal_secret;  // a secret: never logged
    dorvikdb::server::TaskRegistry task_registry;
    std::shared_ptr<TerminalRegistrySlot> terminal_registry;
    std::shared_ptr<lan_hub::HubIdentitySlot> hub_identity;
    std::shared_ptr<KitchenRegistrySlot> kitchen_registry;
    std::shared_ptr<pos_guard::BusinessDayLock> business_day_lock;
    std::shared_ptr<lan_inpos::InposPasswordSlot> inpos_password = std::make_shared<lan_inpos::InposPasswordSlot>();
    std::shared_ptr<lan_telemetry::TelemetryRelaySlot> telemetry_relay =
        std::make_shared<lan_telemetry::TelemetryRelaySlot>();
    // Open at every start.
    std::shared_ptr<LanWriteSwitch> lan_writes = std::make_shared<LanWriteSwitch>();
    dorvikdb::server::Handler cloud_check;
};

// The two applications of one start: the hub's, which is served, and the document server it falls back to.
// The hub refers to the document server, so they live and go together.
struct HubRouter {
    std::unique_ptr<dorvikdb::server::App> documents;
    std::unique_ptr<dorvikdb::server::App> hub;
    const dorvikdb::server::App& app() const { return *hub; }
};

// The document server's defaults with the hub's host, database name and index fields.
dorvikdb::server::ServerConfig hub_server_config();

// The document server of `alldata` with its rows tagged for the LAN and `require_user_context` in front of
// everything it serves.
std::unique_ptr<dorvikdb::server::App> build_document_server_router(dorvikdb::Database local_db,
                                                                    dorvikdb::server::TaskRegistry task_registry);

// The handlers of the hub's own rows, on the start's slots.
HubHandlers hub_handlers(const HubRouterInputs& inputs);

std::shared_ptr<const HubRouter> build_hub_router(const HubRouterInputs& inputs, const HubRouterOptions& options = {});

// Makes sure the security object lists "tezgaro:lan" among its admin roles; writes only when it does not.
dorvikdb::DbResult<void> ensure_lan_admin_role(dorvikdb::Database db);

}  // namespace tezgaro::backend
