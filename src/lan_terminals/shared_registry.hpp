// The one terminal registry of a hub with the lock that guards it, as the routes, the key check and the cloud
// link share it. The lock is held for a few steps at a time (a file save included) and never across a wait.
#pragma once

#include "common/time.hpp"
#include "lan_terminals/terminal_registry.hpp"

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tezgaro::lan_terminals {

struct TerminalRegistrySlot {
    std::mutex mutex;
    TerminalRegistry registry;  // guarded by mutex
};

// Epoch milliseconds; tests put their own clock here.
using WallClock = std::function<int64_t()>;

// What the terminal routes hold of the hub's slot: its registry and lock, kept alive with the slot, whatever
// slot type the hub keeps them in, and the wall clock the registry's instants come from.
class TerminalRegistryHandle {
public:
    template <class Slot>
    requires requires(Slot& slot) {
        { slot.mutex } -> std::same_as<std::mutex&>;
        { slot.registry } -> std::same_as<TerminalRegistry&>;
    }
    TerminalRegistryHandle(std::shared_ptr<Slot> slot, WallClock now_ms = common::now_ms)
        : mutex_(&slot->mutex), registry_(&slot->registry), owner_(std::move(slot)), now_ms_(std::move(now_ms)) {}

    std::mutex& mutex() const { return *mutex_; }
    // Only under mutex().
    TerminalRegistry& registry() const { return *registry_; }
    int64_t now() const { return now_ms_(); }

private:
    std::mutex* mutex_;
    TerminalRegistry* registry_;
    std::shared_ptr<void> owner_;
    WallClock now_ms_;
};

}  // namespace tezgaro::lan_terminals
