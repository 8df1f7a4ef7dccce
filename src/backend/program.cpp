/*
 * Builds the hub's dependencies with start_primary_hub_workers as the worker starter; the other
 * fields keep their LanHubDeps defaults.
 */
#include "backend/program.hpp"

#include "backend/primary_hub_workers.hpp"

namespace tezgaro::backend {

LanHubDeps program_hub_deps() {
    LanHubDeps deps;
    deps.start_workers = start_primary_hub_workers;
    return deps;
}

}  // namespace tezgaro::backend
