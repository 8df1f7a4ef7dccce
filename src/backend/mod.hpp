// The LAN hub of the primary till: the start that opens `alldata.tlvd`, loads the registries, builds the
// router, serves it and (for the master role) starts the workers, and returns once the port answers; the stop
// that takes it all down in order and leaves the store's handle in `released_databases`, so the next start on
// the folder waits for the last holder of the file. Both run on a blocking thread.
#pragma once

#include "backend/hub_log.hpp"
#include "backend/hub_workers.hpp"
#include "backend/router/mod.hpp"
#include "lan_hub/lan_server.hpp"

#include <common/async/clock.hpp>

#include <chrono>
#include <optional>

namespace tezgaro::backend {

// A stop waits this long for the workers' tasks and the server's connections to end together; what is left
// after it ends on its own and lets go of the store then.
inline constexpr std::chrono::seconds HUB_STOP_BOUND{10};
// A previous server's connections get this long to let go of the store.
inline constexpr std::chrono::seconds PREVIOUS_HOLDER_TIMEOUT{15};
inline constexpr std::chrono::milliseconds PREVIOUS_HOLDER_POLL{10};
inline constexpr std::chrono::milliseconds PROBE_RETRY{50};
// At the process's orderly end the stores its stopped hubs left behind get this long to be closed.
inline constexpr std::chrono::seconds STORE_CLOSE_BOUND{30};

// The layers the program's hub runs with, in order: the security check with its CORS layer, then the write gate.
HubRouterOptions program_hub_layers();

struct LanHubDeps {
    common::async::Clock clock = common::async::Clock::steady();
    HubLog log = standard_hub_log();
    // The worker set of the master role; none: the role runs no workers.
    StartHubWorkers start_workers;
    HubRouterOptions router = program_hub_layers();
};

std::expected<void, lan_hub::LanHubStartError> start_lan_hub(lan_hub::LanServer& server,
                                                             const std::filesystem::path& folder, uint16_t port,
                                                             const lan_hub::LanHubStartOptions& options,
                                                             const LanHubDeps& deps = {});
// Never fails; harmless on an empty handle.
void stop_lan_hub(lan_hub::LanServer& server);

// For the process's orderly end, after its hubs' stops: waits until every store they left behind is closed, so
// that the process never ends while a store is still being written. The last holders are bodies that end on
// their own; the runtime they complete on must still run. False, logged, when a store is still held after
// STORE_CLOSE_BOUND: the file then stays marked as in use and its next open repairs it.
bool close_released_stores(const LanHubDeps& deps = {});

// The port the running hub listens on (the one bound for port 0); none when it does not run.
std::optional<uint16_t> lan_hub_port(const lan_hub::LanServer& server);

lan_hub::LanHubBackend lan_hub_backend(LanHubDeps deps = {});

}  // namespace tezgaro::backend
