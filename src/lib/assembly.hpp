// The command table with every body this build has attached to its row; rows without one reject as not built.
#pragma once

#include "commands/dispatch.hpp"

namespace tezgaro::app {

commands::CommandBodies make_command_bodies();

}  // namespace tezgaro::app
