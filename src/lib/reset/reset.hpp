// reset_app_data: stops the services, moves the store aside when asked, and removes the role's entries from the
// data folder. It holds the service mutex from its stop to its end, so no start opens the store meanwhile, and
// it waits (bounded) for a stopped hub's connections to let go of the store before it touches it.
#pragma once

#include "commands/dispatch.hpp"
#include "lan_hub/lan_server.hpp"

#include <functional>
#include <string_view>

namespace tezgaro::lib::reset {

struct ResetDeps {
    lan_hub::LanHubBackend hub;
    std::function<void(std::string_view line)> log;  // standard output when empty
};

commands::CommandResult reset_app_data(commands::AppHandle& app, bool quarantine, const ResetDeps& deps);

void attach_reset_body(commands::CommandBodies& bodies, lan_hub::LanHubBackend hub);

}  // namespace tezgaro::lib::reset
