// Inside the primary service: the one process mutex that puts starts and stops in a row, so that two of them
// never interleave and leave a server that no AppState field holds.
#pragma once

#include "commands/dispatch.hpp"
#include "lan_hub/lan_server.hpp"

#include <memory>
#include <mutex>

namespace tezgaro::lib::primary_service {

struct PrimaryServiceDeps;

std::mutex& service_mutex();

// stop_services for a caller that holds service_mutex().
void stop_services_serialised(commands::AppHandle& app, const lan_hub::StopLanHub& stop);

void attach_start_body(commands::CommandBodies& bodies, std::shared_ptr<const PrimaryServiceDeps> deps);
void attach_stop_body(commands::CommandBodies& bodies, std::shared_ptr<const PrimaryServiceDeps> deps);
void attach_identity_body(commands::CommandBodies& bodies);
void attach_cloud_bodies(commands::CommandBodies& bodies);

}  // namespace tezgaro::lib::primary_service
