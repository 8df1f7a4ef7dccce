// What every kitchen route shares: the hub's tenant, the one kitchen registry with its lock, the embedded app's
// files, and the wall clock the registry's instants come from.
#pragma once

#include "lan_kitchen/kitchen_slot.hpp"
#include "common/time.hpp"
#include "lan_kitchen/routes/app_files.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tezgaro::lan_kitchen {

// Epoch milliseconds; tests put their own clock here.
using WallClock = std::function<int64_t()>;

struct KitchenState {
    std::optional<std::string> tenant_id;  // as given at hub start; none when blank
    std::shared_ptr<KitchenRegistrySlot> registry;
    std::span<const EmbeddedFile> app_files;
    WallClock now_ms;
};

// A tenant id of white space only counts as none; any other is kept untrimmed.
KitchenState kitchen_state(const std::optional<std::string>& tenant_id,
                           std::shared_ptr<KitchenRegistrySlot> registry, std::span<const EmbeddedFile> app_files,
                           WallClock now_ms = common::now_ms);

}  // namespace tezgaro::lan_kitchen
