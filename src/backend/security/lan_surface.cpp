/*
 * Turns the matched row's policy and the decoded path into a yes or no for a LAN caller.
 * `served_policy` comes first and gives nothing when the row does not serve this path or method;
 * `lan_surface_allows` then goes by the policy's class and, for a surface row, tests the path's
 * segments in `meets`. A missing policy is refused. `is_inspected_write` stands apart: it looks at
 * method and segments alone, so it grants no access. The segments are views into the decoded path,
 * which must outlive them.
 */
#include "backend/security/lan_surface.hpp"

#include "backend/router/route_policy.hpp"
#include "backend/security/route_view.hpp"
#include "lan_telemetry/relay.hpp"

#include <common/percent.hpp>

#include <algorithm>
#include <optional>
#include <span>

namespace tezgaro::backend::security {

namespace {

constexpr std::string_view DB = "alldata";

bool is_dot_segment(std::string_view s) { return s == "." || s == ".."; }

// The leading "_" rules out `_design`, `_local` and endpoints such as `_changes`, so none of them
// passes as a document.
bool is_document_id(std::string_view s) { return !s.empty() && !s.starts_with('_') && !is_dot_segment(s); }

bool are_plain(std::span<const std::string_view> segments) {
    return std::ranges::none_of(segments, [](std::string_view s) { return s.empty() || is_dot_segment(s); });
}

// Ids that start with "pos-guard-" stay closed to the LAN. A leading "_" is allowed here, unlike
// in `is_document_id`.
bool is_local_id(std::string_view id) { return !id.empty() && !is_dot_segment(id) && !id.starts_with("pos-guard-"); }

bool meets(LanCondition condition, std::span<const std::string_view> segments) {
    const bool in_db = !segments.empty() && segments[0] == DB;
    // Outside the database `rest` is empty; the cases below test `in_db` and the size before they
    // index it.
    const auto rest = in_db ? segments.subspan(1) : std::span<const std::string_view>();
    switch (condition) {
        case LanCondition::none:
            return true;
        case LanCondition::database:
            return in_db;
        case LanCondition::document:
            return in_db && rest.size() == 1 && is_document_id(rest[0]);
        // The name after the document may span segments: `alldata/a1/x/y.png` leaves a `rest` of
        // three, and "x" and "y.png" must both be plain. `alldata/a1//y.png` fails on its empty
        // segment.
        case LanCondition::attachment:
            // Read only: a replicating satellite fetches each attachment of what it pulls by itself.
            return in_db && rest.size() >= 2 && is_document_id(rest[0]) && are_plain(rest.subspan(1));
        case LanCondition::local_document:
            return in_db && rest.size() >= 2 && rest[0] == "_local" && is_local_id(rest[1]) &&
                are_plain(rest.subspan(2));
        case LanCondition::relayed_kind:
            return !segments.empty() && lan_telemetry::is_relayed_kind(segments.back());
    }
    return false;
}

std::string_view without_trailing_slashes(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

}  // namespace

PathSegments path_segments(std::string_view decoded) {
    while (decoded.starts_with('/')) decoded.remove_prefix(1);
    PathSegments segments;
    common::split_path_into(without_trailing_slashes(decoded), segments);
    return segments;
}

namespace {

// Dereferences the matched route, so both callers ask `serves_decoded_path` first.
std::optional<HubPolicy> policy_served(const dorvikdb::server::RouteMatch& match, std::string_view method) {
    const HubPolicy policy = policy_of(*match.route);
    // The router serves HEAD with the GET row; the row says whether that counts.
    if (method != match.route->method && !policy.head_too) return std::nullopt;
    return policy;
}

}  // namespace

std::optional<HubPolicy> served_policy(const dorvikdb::server::RouteMatch& match, std::string_view method,
                                       std::string_view decoded) {
    if (!serves_decoded_path(match, decoded)) return std::nullopt;
    return policy_served(match, method);
}

std::optional<HubPolicy> served_policy(const dorvikdb::server::RouteMatch& match, std::string_view method,
                                       std::string_view decoded, std::string_view raw_path) {
    if (!serves_decoded_path(match, decoded, raw_path)) return std::nullopt;
    return policy_served(match, method);
}

bool lan_surface_allows(const std::optional<HubPolicy>& policy, std::span<const std::string_view> segments) {
    if (!policy) return false;
    switch (policy->lan) {
        case LanClass::loopback_only:
            return false;
        case LanClass::keyed:
        // No look at the path is needed: `decide_head` has already demanded a key for every row
        // that is not public.
        case LanClass::public_:
            return true;
        case LanClass::surface:
            return meets(policy->condition, segments);
    }
    return false;
}

bool lan_surface_allows(const dorvikdb::server::RouteMatch& match, std::string_view method, std::string_view decoded) {
    // The temporary segments live until the call returns, as long as the span over them is used.
    return lan_surface_allows(served_policy(match, method, decoded), path_segments(decoded));
}

bool is_public_request(const dorvikdb::server::RouteMatch& match, std::string_view method, std::string_view decoded) {
    const auto policy = served_policy(match, method, decoded);
    return policy && policy->lan == LanClass::public_;
}

bool is_inspected_write(std::string_view method, std::string_view decoded) {
    return is_inspected_write(method, path_segments(decoded));
}

bool is_inspected_write(std::string_view method, std::span<const std::string_view> segments) {
    const Method bit = method_bit(method);
    if (bit != PUT && bit != POST) return false;
    if (segments.empty() || segments[0] != DB) return false;
    if (bit == POST) return segments.size() == 2 && segments[1] == "_bulk_docs";
    // `PUT alldata/a1` has two segments and `PUT alldata/_local/c1` three, so both are inspected;
    // `PUT alldata/a1/y.png` is not, as its second segment is not `_local`.
    return segments.size() == 2 || (segments.size() >= 3 && segments[1] == "_local");
}

}  // namespace tezgaro::backend::security
