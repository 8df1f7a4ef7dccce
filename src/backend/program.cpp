#include "backend/program.hpp"

#include "backend/primary_hub_workers.hpp"
#include "backend/router/write_gate.hpp"
#include "backend/security/security_layer.hpp"

namespace tezgaro::backend {

LanHubDeps program_hub_deps() {
    LanHubDeps deps;
    // The security layer decides before the gate sees a request.
    deps.router.hooks = {security::security_hook(), write_gate_hook()};
    deps.start_workers = start_primary_hub_workers;
    return deps;
}

}  // namespace tezgaro::backend
