// The hub key the front end announces for the running hub.
#pragma once

#include "lan_hub/lan_server.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lib::primary_service {

// Under the identity's lock, then the status lock: applies the key and copies the resulting key to the status.
void apply_hub_key_update(lan_hub::LanServer& server, uint64_t generation, std::string_view device_id,
                          std::optional<std::string_view> platform_device_id);

}  // namespace tezgaro::lib::primary_service
