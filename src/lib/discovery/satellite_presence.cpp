/*
 * Announces this terminal as a satellite and withdraws the announcement on request. Advertising
 * opens a responder, describes the service, registers it, and only then puts the responder into
 * the application's slot, which keeps it alive after the command returns. Stopping empties that
 * slot. Each of the three mDNS steps reports its failure under its own start code.
 */
#include "lib/discovery/satellite_presence.hpp"

#include "lib/discovery/satellite_peers_private.hpp"
#include "lib/primary_service/start_codes.hpp"
#include "network/host_name.hpp"

#include <memory>

namespace tezgaro::lib::discovery {

using primary_service::StartFailure;

PresenceDeps system_presence_deps() {
    return {.host_label = [] { return network::host_label(); },
            .open_responder = [](boost::asio::any_io_executor executor) { return mdns::Responder::open(executor); },
            .register_service = [](mdns::Responder& responder,
                                   mdns::ServiceInfo info) { return responder.register_service(std::move(info)); }};
}

std::expected<mdns::ServiceInfo, mdns::MdnsError> satellite_service(std::string_view terminal_id,
                                                                    std::string_view host_label) {
    // For the id "K2" and the host label "shop", the instance is "Tezgaro-Satellite-K2", the host
    // "shop.local." and the TXT entry terminalId=K2.
    std::string instance(SATELLITE_INSTANCE_PREFIX);
    instance.append(terminal_id);
    std::vector<mdns::TxtProperty> txt = {{std::string(TERMINAL_ID_KEY), std::string(terminal_id)}};
    // The address list is empty and the port 0: peers read only the TXT entry, and the addresses
    // are left to enable_addr_auto.
    auto described = mdns::ServiceInfo::make(SATELLITE_SERVICE_TYPE, instance, std::string(host_label) + ".local.", {},
                                             0, std::move(txt));
    if (!described) return std::unexpected(std::move(described.error()));
    return std::move(*described).enable_addr_auto();
}

commands::CommandResult advertise_satellite_presence(commands::AppHandle& app, const PresenceDeps& deps,
                                                     std::string_view terminal_id) {
    const std::string host_label = deps.host_label();
    auto responder = deps.open_responder(app.executor());
    if (!responder)
        return std::unexpected(primary_service::start_failure(StartFailure::mdns_open, responder.error().text));
    auto service = satellite_service(terminal_id, host_label);
    if (!service)
        return std::unexpected(primary_service::start_failure(StartFailure::mdns_describe, service.error().text));
    // Until the slot takes it over, the responder is a local, so a return on failure releases it.
    if (auto registered = deps.register_service(*responder, std::move(*service)); !registered) {
        return std::unexpected(primary_service::start_failure(StartFailure::mdns_register, registered.error().text));
    }
    // The handle replaced is released here, after the lock, without a shutdown request.
    auto replaced = app.states().app.satellite_mdns.replace(std::make_shared<mdns::Responder>(std::move(*responder)));
    return boost::json::value(nullptr);
}

void stop_satellite_presence(commands::AppHandle& app) {
    app.states().app.satellite_mdns.with([](std::shared_ptr<mdns::Responder>& held) {
        if (!held) return;
        // Shutdown has to come before the reset, because dropping the handle alone sends no
        // request. A second stop finds the slot empty and does nothing.
        held->shutdown();
        held.reset();
    });
}

}  // namespace tezgaro::lib::discovery
