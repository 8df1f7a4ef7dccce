// The name under which the primary is announced: Tezgaro-POS-Master- and a suffix from the device id, else from
// the host's first label, else "node".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lib::primary_service {

inline constexpr std::string_view INSTANCE_PREFIX = "Tezgaro-POS-Master-";

std::string primary_instance_name(std::optional<std::string_view> device_id, std::string_view host_name);

}  // namespace tezgaro::lib::primary_service
