// What every kitchen route shares: the hub's tenant, the `alldata` handle, the one kitchen registry with its
// lock, the embedded app's files, the feed's cache of boards, and the wall clock the registry's instants come from.
#pragma once

#include "lan_kitchen/kitchen_slot.hpp"
#include "common/time.hpp"
#include "lan_kitchen/routes/app_files.hpp"
#include "lan_kitchen/routes/recent_kitchen_docs.hpp"
#include "lan_kitchen/routes/ticket_cache.hpp"

#include <dorvikdb/facade/database.hpp>

#include <boost/asio/thread_pool.hpp>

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
    dorvikdb::Database store;              // `alldata` as the hub holds it
    std::shared_ptr<KitchenRegistrySlot> registry;
    std::span<const EmbeddedFile> app_files;
    WallClock now_ms;
    std::shared_ptr<TicketCache> ticket_cache = std::make_shared<TicketCache>();
    // The last day's tickets and reports between boards, so a poll reads the changes since the last one.
    std::shared_ptr<HeldKitchenDocs> held_docs = std::make_shared<HeldKitchenDocs>();
    // Where boards are computed, away from the threads that serve connections; none: on the request's own.
    std::shared_ptr<boost::asio::thread_pool> board_pool;
};

// A tenant id of white space only counts as none; any other is kept untrimmed. The cache starts empty.
KitchenState kitchen_state(const std::optional<std::string>& tenant_id, dorvikdb::Database store,
                           std::shared_ptr<KitchenRegistrySlot> registry, std::span<const EmbeddedFile> app_files,
                           WallClock now_ms = common::now_ms);

}  // namespace tezgaro::lan_kitchen
