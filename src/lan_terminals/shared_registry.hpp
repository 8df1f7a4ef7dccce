// The one terminal registry of a hub with the lock that guards it, as the routes, the key check and the cloud
// link share it. The lock is held for a few steps at a time (a file save included) and never across a wait.
#pragma once

#include "common/time.hpp"
#include "lan_terminals/terminal_registry.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tezgaro::lan_terminals {

struct SharedTerminalRegistry {
    std::mutex mutex;
    TerminalRegistry registry;  // guarded by mutex
    // Epoch milliseconds, read under the lock; tests put their own clock here.
    std::function<int64_t()> now_ms = common::now_ms;
};

using TerminalRegistryHandle = std::shared_ptr<SharedTerminalRegistry>;

}  // namespace tezgaro::lan_terminals
