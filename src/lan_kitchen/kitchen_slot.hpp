// The hub's one kitchen registry behind its lock, shared by the hub start and every kitchen route. The lock is
// held for a few steps at a time (a due file save included) and never across a wait.
#pragma once

#include "lan_kitchen/kitchen_registry.hpp"

#include <mutex>

namespace tezgaro::lan_kitchen {

struct KitchenRegistrySlot {
    std::mutex mutex;
    KitchenRegistry registry;  // guarded by mutex
};

}  // namespace tezgaro::lan_kitchen
