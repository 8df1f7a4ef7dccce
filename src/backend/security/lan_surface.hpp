// What a caller on the LAN may reach: the server's root, the kitchen's public paths, a few hub endpoints and a
// replication-sized part of `alldata`. Decided on the decoded path; each allowing row names the routes it means.
#pragma once

#include "backend/security/route_ref.hpp"

#include <span>
#include <string_view>
#include <vector>

namespace tezgaro::backend::security {

// The decoded path without its leading and trailing "/", split at every "/": empty segments count, and an
// empty rest is one empty segment.
std::vector<std::string_view> path_segments(std::string_view decoded);

// The routes the LAN surface opens for this request; empty when it stays closed.
std::span<const RouteRef> lan_surface_routes(std::string_view method, std::string_view decoded);
bool lan_surface_allows(std::string_view method, std::string_view decoded);

// The LAN writes whose bodies are read and checked before they go on: single documents, `_local` documents
// and `_bulk_docs`.
bool is_inspected_write(std::string_view method, std::string_view decoded);

}  // namespace tezgaro::backend::security
