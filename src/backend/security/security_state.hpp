// What the security layer holds for the hub's lifetime: the till's own secret and the paired terminals, both
// shared with the router's other holders.
#pragma once

#include "backend/router/hub_slots.hpp"
#include "backend/router/lan_writes.hpp"

#include <memory>
#include <string>

namespace tezgaro::backend::security {

struct SecurityState {
    // A secret: never logged, never part of a reply. Accepted only from the same machine; never empty.
    std::shared_ptr<const std::string> terminal_secret;
    std::shared_ptr<TerminalRegistrySlot> terminal_registry;
    // Closed while the till checks, before a local reset, that the cloud holds everything; none: always open.
    std::shared_ptr<const LanWriteSwitch> lan_writes;
};

}  // namespace tezgaro::backend::security
