// The bodies of `network_status` and `get_local_ip`: the network tables read on the blocking pool.
#pragma once

#include "commands/dispatch.hpp"

namespace tezgaro::lib {

void attach_network_bodies(commands::CommandBodies& bodies);

}  // namespace tezgaro::lib
