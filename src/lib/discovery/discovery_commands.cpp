/*
 * Binds the discovery and satellite presence commands to their bodies. Each body reads its
 * arguments by position, calls the matching function with the shared dependencies and the
 * application's executor, and turns the outcome into JSON or a command error. The dependencies are
 * shared, read-only objects, so one set serves all calls.
 */
#include "lib/discovery/discovery_commands.hpp"

#include "common/record.hpp"
#include "lib/discovery/candidates_private.hpp"
#include "lib/discovery/primary_search_private.hpp"
#include "lib/discovery/satellite_peers_private.hpp"

namespace tezgaro::lib::discovery {

namespace {

using commands::CommandCall;
using commands::CommandResult;

// Encodes the value or passes the error on unchanged; presence commands skip it because they
// already have a JSON result or cannot fail.
template <class T>
CommandResult reply(std::expected<T, commands::CommandError> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return common::json::encode_value(*result);
}

}  // namespace

void attach_discovery_bodies(commands::CommandBodies& bodies, std::shared_ptr<const DiscoveryDeps> discovery,
                             std::shared_ptr<const PresenceDeps> presence) {
    // The pointer is captured by value, so the dependencies live as long as the attached body,
    // past the end of this function.
    bodies.attach("discover_primary_service", [discovery](CommandCall& call) {
        return reply(discover_primary_service(*discovery, call.app.executor()));
    });
    bodies.attach("discover_primary_candidates", [discovery](CommandCall& call) {
        // Position 0 is the timeout in seconds and position 1 the one in milliseconds; swapping
        // them would still compile, as both are optional 64-bit numbers.
        return reply(discover_primary_candidates(*discovery, call.app.executor(),
                                                 call.args.get<std::optional<uint64_t>>(0),
                                                 call.args.get<std::optional<uint64_t>>(1)));
    });
    bodies.attach("discover_active_sync_target", [discovery](CommandCall& call) {
        return reply(
            discover_active_sync_target(*discovery, call.app.executor(), call.args.get<std::optional<uint64_t>>(0)));
    });
    bodies.attach("discover_satellite_peers", [discovery](CommandCall& call) {
        return reply(
            discover_satellite_peers(*discovery, call.app.executor(), call.args.get<std::optional<uint64_t>>(0)));
    });
    bodies.attach("advertise_satellite_presence", [presence](CommandCall& call) {
        return advertise_satellite_presence(call.app, *presence, call.args.get<std::string>(0));
    });
    bodies.attach("stop_satellite_presence", [](CommandCall& call) -> CommandResult {
        stop_satellite_presence(call.app);
        return boost::json::value(nullptr);
    });
}

void attach_discovery_bodies(commands::CommandBodies& bodies) {
    attach_discovery_bodies(bodies, std::make_shared<const DiscoveryDeps>(system_discovery_deps()),
                            std::make_shared<const PresenceDeps>(system_presence_deps()));
}

}  // namespace tezgaro::lib::discovery
