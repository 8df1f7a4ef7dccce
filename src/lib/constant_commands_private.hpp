// get_platform, dev_console, dev_console_enabled and band_gateway_connection.
#pragma once

#include "commands/dispatch.hpp"

namespace tezgaro::lib {

void attach_constant_bodies(commands::CommandBodies& bodies);

}  // namespace tezgaro::lib
