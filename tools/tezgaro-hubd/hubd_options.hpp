// The command line of tezgaro-hubd and the secret it starts with.
#pragma once

#include "lan_hub/lan_server.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::hubd {

inline constexpr std::string_view HUBD_USAGE =
    "usage: tezgaro-hubd --data DIR [--port P] [--bind HOST] [--secret-file F] [--tenant ID] [--organization ID]\n"
    "                    [--device-id ID] [--platform-device-id ID] [--generation N] [--app-version V] [--workers]\n"
    "                    [--remote-sync-file F] [--cloud-config-file F] [--telemetry-relay-file F]\n";

struct HubdOptions {
    std::filesystem::path data;
    uint16_t port = lan_hub::LAN_HUB_PORT;
    lan_hub::LanHubStartOptions start;  // the secret read or made, the bind host, the till's ids
    // A cloud target ({"url", "token"}) installed once the hub runs.
    std::optional<std::filesystem::path> remote_sync_file;
    // The cloud link's settings (configure_primary_cloud's `config`) handed to the Cloud worker once the hub runs.
    std::optional<std::filesystem::path> cloud_config_file;
    // Where satellites' telemetry is forwarded (set_telemetry_relay's `target`), installed once the hub runs.
    std::optional<std::filesystem::path> telemetry_relay_file;
};

// Reads the arguments and the secret (from --secret-file, else a fresh one written to DIR/hub-secret).
std::expected<HubdOptions, std::string> parse_hubd_options(int argc, char** argv);

}  // namespace tezgaro::hubd
