// The command table with every body this build has attached to its row; rows without one reject as not built.
#pragma once

#include "commands/app_handle.hpp"
#include "commands/dispatch.hpp"
#include "common/http_client.hpp"
#include "lan_hub/lan_server.hpp"

namespace tezgaro::lib {

// The program's bodies, the primary service on the program's LAN hub.
commands::CommandBodies make_command_bodies();
// The same with the primary service on another hub (the scripted hub of tests and of tezgaro-cmd --fake-hub).
commands::CommandBodies make_command_bodies(lan_hub::LanHubBackend hub);
// The same with the outside services (inPOS, Google) reached through a test's client hooks: connect-to entries
// and a CA file (tezgaro-cmd --connect-to, --cainfo). Host lists and certificate checks stay as they are.
commands::CommandBodies make_command_bodies(lan_hub::LanHubBackend hub, common::http::ClientOptions outside_client);
// The program's hub with those client hooks (the window's test build).
commands::CommandBodies make_command_bodies(common::http::ClientOptions outside_client);

// Stops what the primary service runs on the program's hub (the announcement, the hub and its workers) and the
// satellite's announcement and the wristband gateway, as the program ends or starts itself again; waits for a
// start in progress, and then until the hub's store is closed. Revokes the caller-ID handle first. Never fails.
void stop_program_services(commands::AppHandle& app);

}  // namespace tezgaro::lib
