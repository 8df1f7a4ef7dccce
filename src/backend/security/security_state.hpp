// What the security layer holds for the hub's lifetime: the till's own secret and the paired terminals.
#pragma once

#include "lan_terminals/terminal_registry.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace tezgaro::backend::security {

// The terminal registry with its lock, shared with the terminal routes. Held for one registry call at a time.
struct TerminalRegistrySlot {
    std::mutex mutex;
    lan_terminals::TerminalRegistry registry;  // guarded by mutex
};

struct SecurityState {
    // A secret: never logged, never part of a reply. Accepted only from the same machine.
    std::string terminal_secret;
    std::shared_ptr<TerminalRegistrySlot> terminal_registry;
};

}  // namespace tezgaro::backend::security
