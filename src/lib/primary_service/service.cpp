/*
 * Builds the dependencies of the real program and attaches the command bodies that use them. The
 * start and stop bodies share one read-only set of these, and the identity and cloud bodies
 * receive the CommandBodies alone.
 */
#include "lib/primary_service/service.hpp"

#include "lib/primary_service/service_mutex.hpp"

#include "network/host_name.hpp"
#include "network/network_status.hpp"

namespace tezgaro::lib::primary_service {

PrimaryServiceDeps system_primary_service_deps(lan_hub::LanHubBackend hub, std::function<std::string()> secret,
                                               std::string app_version) {
    // port_wait is not named, so it keeps its default of real connects; cloud_state_event stays
    // empty until a caller fills it.
    return {.hub = std::move(hub),
            .terminal_secret = std::move(secret),
            .app_version = std::move(app_version),
            .host_label = [] { return network::host_label(); },
            .local_ipv4 = [] { return network::get_lan_ip().value_or("127.0.0.1"); },
            .open_responder = [](boost::asio::any_io_executor executor) { return mdns::Responder::open(executor); }};
}

void attach_primary_service_bodies(commands::CommandBodies& bodies, std::shared_ptr<const PrimaryServiceDeps> deps) {
    attach_start_body(bodies, deps);
    attach_stop_body(bodies, deps);
    attach_identity_body(bodies);
    attach_cloud_bodies(bodies);
}

}  // namespace tezgaro::lib::primary_service
