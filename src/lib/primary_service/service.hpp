// The primary service: its start and stop, the hub key update and the cloud and relay commands on the running
// LAN server. What differs between the program and its tests (the hub, the port wait, the machine's names,
// the mDNS responder) comes in through `PrimaryServiceDeps`.
#pragma once

#include "commands/dispatch.hpp"
#include "lan_hub/lan_server.hpp"
#include "lib/primary_service/port_wait.hpp"
#include "mdns/responder.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tezgaro::lib::primary_service {

inline constexpr std::string_view SERVICE_TYPE = "_tezgaro-pos._tcp.local.";
inline constexpr std::string_view DEFAULT_FULLNAME = "Tezgaro-POS-Master._tezgaro-pos._tcp.local.";
inline constexpr std::string_view BACKEND_NAME = "dorvikdb";

struct PrimaryServiceDeps {
    lan_hub::LanHubBackend hub;
    // The hub key when no pairing key is given; may throw, which the frame reports as the failed task.
    std::function<std::string()> terminal_secret;
    std::string app_version;
    PortWaitHooks port_wait = system_port_wait();
    std::function<std::string()> host_label;  // the computer's host name, or the fallback
    std::function<std::string()> local_ipv4;  // the default route's address, or 127.0.0.1
    std::function<std::expected<mdns::Responder, mdns::MdnsError>(boost::asio::any_io_executor)> open_responder;
    // How a state of the primary's cloud link reaches the front end; none: it reaches nobody.
    std::function<void(commands::AppHandle& app, std::string_view state, std::optional<std::string_view> problem)>
        cloud_state_event;
};

// The program's own: the machine's names and addresses, the real responder and port.
PrimaryServiceDeps system_primary_service_deps(lan_hub::LanHubBackend hub, std::function<std::string()> secret,
                                               std::string app_version);

// start_primary_service, stop_services, update_lan_hub and the five cloud and relay commands.
void attach_primary_service_bodies(commands::CommandBodies& bodies, std::shared_ptr<const PrimaryServiceDeps> deps);

// Stops the announcement and the server and empties the three fields; never fails.
void stop_services(commands::AppHandle& app, const lan_hub::StopLanHub& stop);

}  // namespace tezgaro::lib::primary_service
