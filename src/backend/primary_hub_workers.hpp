// The primary's worker set (Kitchen and Receipt) as the hub starts and stops it.
#pragma once

#include "backend/hub_workers.hpp"

namespace tezgaro::backend {

// Each start runs its set on a thread of its own, with a pool for the printer sends; the set's shutdown joins
// both.
std::unique_ptr<HubWorkers> start_primary_hub_workers(HubWorkersStart start);

}  // namespace tezgaro::backend
