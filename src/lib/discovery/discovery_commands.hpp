// The bodies of the four discovery commands and of the satellite's announcement; each runs on one thread of
// the blocking pool for its whole call.
#pragma once

#include "commands/dispatch.hpp"
#include "lib/discovery/browse_loop.hpp"
#include "lib/discovery/satellite_presence.hpp"

#include <memory>

namespace tezgaro::lib::discovery {

void attach_discovery_bodies(commands::CommandBodies& bodies, std::shared_ptr<const DiscoveryDeps> discovery,
                             std::shared_ptr<const PresenceDeps> presence);

// The program's own: our responder, real time and TCP probes.
void attach_discovery_bodies(commands::CommandBodies& bodies);

}  // namespace tezgaro::lib::discovery
