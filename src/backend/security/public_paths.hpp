// The requests that need no till key: the kitchen display's own paths and a satellite's pairing request.
// Each answer also names the keyless handlers it means; a request is keyless only when the router picked one.
#pragma once

#include "backend/security/route_ref.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tezgaro::backend::security {

// The kitchen routes the path is public for; empty when it is not public.
std::span<const RouteRef> kitchen_public_routes(std::string_view method, std::string_view path);
bool is_kitchen_public_path(std::string_view method, std::string_view path);

// The keyless routes a request with this decoded path may reach; empty when it needs a key (as it does
// without a decoded path).
std::span<const RouteRef> public_request_routes(std::string_view method, const std::optional<std::string>& decoded);

// `path` without any trailing "/".
std::string_view without_trailing_slashes(std::string_view path);

}  // namespace tezgaro::backend::security
