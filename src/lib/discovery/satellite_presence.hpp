// The satellite's own announcement (`_tezgaro-satellite._tcp.local.` with its terminal id), held in
// AppState.satellite_mdns between advertise_satellite_presence and stop_satellite_presence.
#pragma once

#include "commands/app_handle.hpp"
#include "commands/replies.hpp"
#include "mdns/responder.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace tezgaro::lib::discovery {

inline constexpr std::string_view SATELLITE_INSTANCE_PREFIX = "Tezgaro-Satellite-";

struct PresenceDeps {
    std::function<std::string()> host_label;  // the computer's host label, or the fallback
    std::function<std::expected<mdns::Responder, mdns::MdnsError>(boost::asio::any_io_executor)> open_responder;
    std::function<std::expected<void, mdns::MdnsError>(mdns::Responder&, mdns::ServiceInfo)> register_service;
};

// The machine's host label and our responder.
PresenceDeps system_presence_deps();

// The announcement of `terminal_id`, taken as received: refused whole, never cut short, when it cannot be sent.
std::expected<mdns::ServiceInfo, mdns::MdnsError> satellite_service(std::string_view terminal_id,
                                                                    std::string_view host_label);

// Registers on a responder of its own before the slot is locked; the handle held before is released without a
// shutdown request. A failure leaves the slot as it was.
commands::CommandResult advertise_satellite_presence(commands::AppHandle& app, const PresenceDeps& deps,
                                                     std::string_view terminal_id);

// Takes the held handle, if any, and requests its shutdown under the slot's lock. Never fails.
void stop_satellite_presence(commands::AppHandle& app);

}  // namespace tezgaro::lib::discovery
