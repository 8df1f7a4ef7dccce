// The cloud link and relay commands: each holds AppState.lan_server for its whole operation, so they never meet
// a start, a stop or a key update halfway.
#include "lib/primary_service/service_mutex.hpp"

#include "commands/replies.hpp"

namespace tezgaro::lib::primary_service {

namespace {

using ServerPtr = std::shared_ptr<lan_hub::LanServer>;
using Operation = std::function<std::expected<void, lan_hub::LanHubStartError>(lan_hub::LanServer&)>;

// Runs the operation inside the lock on the server slot and returns only when it is done, so an
// operation may capture its caller's locals by reference. An empty slot and a failed operation
// have separate error codes, and success is answered with null.
commands::CommandResult on_running_server(commands::AppHandle& app, const Operation& operation) {
    return app.states().app.lan_server.with([&](ServerPtr& server) -> commands::CommandResult {
        if (!server) {
            return std::unexpected(commands::CommandError{std::string(commands::error_code("lan_server_not_running")),
                                                          "Yerel sunucu çalışmıyor."});
        }
        if (auto done = operation(*server); !done) {
            return std::unexpected(
                commands::CommandError{std::string(commands::error_code("lan_server")), done.error().text()});
        }
        return boost::json::value(nullptr);
    });
}

// T has to be named by the caller because nothing in the parameters reveals it, while Member is
// deduced from the method pointer. T must fit what that method accepts.
template <class T, class Member>
void attach_operation(commands::CommandBodies& bodies, std::string_view name, Member member) {
    bodies.attach(name, [member](commands::CommandCall& call) {
        // This is a copy, so moving from it below leaves the call's arguments as they were. An
        // absent argument is passed on as an empty optional, and the method decides what that
        // means.
        auto argument = call.args.get<std::optional<T>>(0);
        // Moving the captured argument is right only because on_running_server calls the operation
        // at most once; a second call would get a moved-from value.
        return on_running_server(call.app,
                                 [&](lan_hub::LanServer& server) { return (server.*member)(std::move(argument)); });
    });
}

// The triggers never fail: without a running cloud link they do nothing.
void attach_trigger(commands::CommandBodies& bodies, std::string_view name, void (lan_hub::CloudControl::*trigger)()) {
    bodies.attach(name, [trigger](commands::CommandCall& call) -> commands::CommandResult {
        call.app.states().app.lan_server.with([&](ServerPtr& server) {
            // Both can be absent: the server when none runs, and the cloud control on a server
            // that has none. The trigger is called with the slot still locked, so the server stays
            // in place until it returns.
            if (server && server->cloud_control) ((*server->cloud_control).*trigger)();
        });
        return boost::json::value(nullptr);
    });
}

}  // namespace

void attach_cloud_bodies(commands::CommandBodies& bodies) {
    // These three report a missing server as an error, unlike the two triggers below, which answer
    // null either way.
    attach_operation<primary_workers::cloud::CloudControlConfig>(bodies, "configure_primary_cloud",
                                                                 &lan_hub::LanServer::configure_cloud);
    attach_operation<backend::RemoteSyncTarget>(bodies, "set_remote_sync", &lan_hub::LanServer::set_remote_sync);
    attach_operation<lan_telemetry::TelemetryRelayTarget>(bodies, "set_telemetry_relay",
                                                          &lan_hub::LanServer::set_telemetry_relay);
    attach_trigger(bodies, "trigger_primary_cloud_check", &lan_hub::CloudControl::trigger_check);
    attach_trigger(bodies, "trigger_primary_cloud_heartbeat", &lan_hub::CloudControl::trigger_heartbeat);
}

}  // namespace tezgaro::lib::primary_service
