// The primary's worker set (Kitchen and Receipt) as the hub starts and stops it.
#pragma once

#include "backend/hub_workers.hpp"

namespace tezgaro::backend {

// A start runs its set on a strand of the runtime it is given, the printer sends on that runtime's pool.
std::unique_ptr<HubWorkers> start_primary_hub_workers(HubWorkersStart start);

}  // namespace tezgaro::backend
