#include "lan_kitchen/routes/kitchen_state.hpp"

#include "common/text.hpp"

#include <utility>

namespace tezgaro::lan_kitchen {

KitchenState kitchen_state(const std::optional<std::string>& tenant_id,
                           std::shared_ptr<KitchenRegistrySlot> registry, std::span<const EmbeddedFile> app_files,
                           WallClock now_ms) {
    std::optional<std::string> tenant;
    if (tenant_id && !common::trim(*tenant_id).empty()) tenant = *tenant_id;
    return {.tenant_id = std::move(tenant),
            .registry = std::move(registry),
            .app_files = app_files,
            .now_ms = std::move(now_ms)};
}

}  // namespace tezgaro::lan_kitchen
