// The inPOS service address the user entered: trimmed, cut before its API path and checked against the two
// fixed hosts on every call. The same check serves the other outside services with their own hosts and texts.
#pragma once

#include "commands/command_error.hpp"

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tezgaro::inpos {

// Why a service URL is refused, in the order the checks run.
enum class UrlFault { none, invalid, not_https, credentials, port, host };

struct UrlCheck {
    UrlFault fault = UrlFault::none;
    std::string host;  // as the parser read it, lower-cased; empty when it read none
};

// Parses `url` as an absolute URL and checks it: scheme https, no user name or password, no port but 443, and a
// host that is one of `hosts` (ASCII case ignored; an IP address never is).
UrlCheck check_service_url(std::string_view url, std::span<const std::string_view> hosts);

// The production host, then the test host (build settings).
std::span<const std::string_view, 2> inpos_hosts();

// The base address: trimmed, trailing slashes removed, cut before the first "/api/" (or a final "/api"), in the
// user's letter case; `inpos_url_rejected` when it is not one of the two hosts over https.
std::expected<std::string, commands::CommandError> normalize_inpos_base_url(std::string_view text);

// The base address, "/" and the path (one leading "/" of it dropped).
std::expected<std::string, commands::CommandError> inpos_endpoint(std::string_view base, std::string_view path);

}  // namespace tezgaro::inpos
