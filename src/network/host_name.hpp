// The computer's host name as the LAN sees it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::network {

inline constexpr std::string_view FALLBACK_HOST = "tezgaro-pos";

// The host name as the system reports it (nothing when it cannot be read or is empty), with ill-formed UTF-8
// replaced by U+FFFD, or "tezgaro-pos".
std::string host_label_from(std::optional<std::string_view> system_name);

// The host label of this machine (gethostname).
std::string host_label();

// The label followed by ".local.": the name our mDNS records point to.
std::string local_host_name();

}  // namespace tezgaro::network
