// What a caller on the LAN may reach and which requests need no key, decided on the policy of the row the
// router matched (backend/router/hub_routes.cpp): the row must serve the very path the checks decoded, and a
// surface row's condition must hold on it. A path no row serves has no policy: closed to the LAN, keyed.
#pragma once

#include "backend/router/route_policy.hpp"

#include <dorvikdb/server/router.hpp>

#include <boost/container/small_vector.hpp>

#include <optional>
#include <span>
#include <string_view>

namespace tezgaro::backend::security {

// The segments of a path; the paths the LAN reaches fit without an allocation.
using PathSegments = boost::container::small_vector<std::string_view, 8>;

// The decoded path without its leading and trailing "/", split at every "/": empty segments count, and an
// empty rest is one empty segment.
PathSegments path_segments(std::string_view decoded);

// The policy of the row that serves this request, when the router found one for the decoded path.
std::optional<HubPolicy> served_policy(const dorvikdb::server::RouteMatch& match, std::string_view method,
                                       std::string_view decoded);
// The same, knowing the raw path the router matched (see `serves_decoded_path`).
std::optional<HubPolicy> served_policy(const dorvikdb::server::RouteMatch& match, std::string_view method,
                                       std::string_view decoded, std::string_view raw_path);

// A LAN caller that has passed the key check (or needs none) may go on.
bool lan_surface_allows(const dorvikdb::server::RouteMatch& match, std::string_view method, std::string_view decoded);
// The same on the served row's policy and the decoded path's segments, each worked out once.
bool lan_surface_allows(const std::optional<HubPolicy>& policy, std::span<const std::string_view> segments);

// The request needs no key: its row is public.
bool is_public_request(const dorvikdb::server::RouteMatch& match, std::string_view method, std::string_view decoded);

// The LAN writes whose bodies are read and checked before they go on: single documents, `_local` documents
// and `_bulk_docs`.
bool is_inspected_write(std::string_view method, std::string_view decoded);
bool is_inspected_write(std::string_view method, std::span<const std::string_view> segments);

}  // namespace tezgaro::backend::security
