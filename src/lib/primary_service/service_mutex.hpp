// Inside the primary service: the one process mutex that puts starts and stops in a row, so that two of them
// never interleave and leave a server that no AppState field holds.
#pragma once

#include "commands/dispatch.hpp"
#include "lan_hub/lan_server.hpp"

#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace tezgaro::lib::primary_service {

struct PrimaryServiceDeps;

std::mutex& service_mutex();

// Which start made the hub that runs now (0: none). Every start is numbered; a stop sent on behalf of one start
// (its own handshake failed) names it, and is ignored once a newer start has replaced that hub. Guarded by
// service_mutex().
uint64_t& running_start_id();
uint64_t next_start_id();

// A line of the primary service's own on the program's output, flushed at once.
void log_primary_line(std::string_view line);

// stop_services for a stop sent on behalf of one start: ignored (false) when start_id names a start whose hub no
// longer runs; without start_id it always stops (a role change, a reset, the program's end).
bool stop_services_of_start(commands::AppHandle& app, const lan_hub::StopLanHub& stop,
                            std::optional<uint64_t> start_id);

// stop_services for a caller that holds service_mutex().
void stop_services_serialised(commands::AppHandle& app, const lan_hub::StopLanHub& stop);

void attach_start_body(commands::CommandBodies& bodies, std::shared_ptr<const PrimaryServiceDeps> deps);
void attach_stop_body(commands::CommandBodies& bodies, std::shared_ptr<const PrimaryServiceDeps> deps);
void attach_identity_body(commands::CommandBodies& bodies);
void attach_cloud_bodies(commands::CommandBodies& bodies);

}  // namespace tezgaro::lib::primary_service
