#include "lan_kitchen/routes/kitchen_state.hpp"

#include "common/text.hpp"

#include <utility>

namespace tezgaro::lan_kitchen {

namespace {

// One board at a time is enough: a board is computed once per tag and then served from the cache.
constexpr std::size_t BOARD_THREADS = 1;

}  // namespace

KitchenState kitchen_state(const std::optional<std::string>& tenant_id, dorvikdb::Database store,
                           std::shared_ptr<KitchenRegistrySlot> registry, std::span<const EmbeddedFile> app_files,
                           WallClock now_ms) {
    std::optional<std::string> tenant;
    if (tenant_id && !common::trim(*tenant_id).empty()) tenant = *tenant_id;
    return {.tenant_id = std::move(tenant),
            .store = std::move(store),
            .registry = std::move(registry),
            .app_files = app_files,
            .now_ms = std::move(now_ms),
            .board_pool = std::make_shared<boost::asio::thread_pool>(BOARD_THREADS)};
}

}  // namespace tezgaro::lan_kitchen
