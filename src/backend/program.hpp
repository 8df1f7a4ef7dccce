// The hub as the program runs it: the security layer and the write gate around its router, and the primary's
// workers for the master role.
#pragma once

#include "backend/mod.hpp"

namespace tezgaro::backend {

LanHubDeps program_hub_deps();

}  // namespace tezgaro::backend
