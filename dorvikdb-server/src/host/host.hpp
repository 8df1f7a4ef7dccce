// The Host check of a server bound to loopback or given accepted host names: requests naming any other host,
// in a Host header or an absolute-form target, are refused before any other layer runs.
#pragma once

#include "dorvikdb/server/config.hpp"
#include "dorvikdb/server/router.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dorvikdb::server {

// A host name (ASCII letters, digits, '-', '.', '_'; stored lowered) or an IPv4 or IPv6 address.
using AllowedHost = std::variant<std::string, std::array<uint8_t, 4>, std::array<uint8_t, 16>>;
// Ordered, without duplicates; read-only once built.
using HostAllowList = std::vector<AllowedHost>;

std::optional<AllowedHost> parse_allowed_host(std::string_view text);
// None: no check. A list when the bind host is loopback or accepted hosts are configured.
std::optional<HostAllowList> build_host_allow_list(const ServerConfig& config);
// A Host value or authority host, with an optional port that is never compared.
bool host_allowed(const HostAllowList& list, std::string_view text);

// The layer, holding its list.
Layer host_check_middleware(HostAllowList list);

}  // namespace dorvikdb::server
