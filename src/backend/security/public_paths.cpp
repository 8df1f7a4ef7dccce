/*
 * Matches a method and a decoded path against fixed tables and answers with the routes reachable
 * without a key, an empty span meaning none. The pairing request is tried first, then the
 * kitchen's app paths, its exact API paths and last the ticket status. The spans point at
 * constexpr arrays, so callers may keep them.
 */
#include "backend/security/public_paths.hpp"

#include <array>

namespace tezgaro::backend::security {

namespace {

constexpr std::array<RouteRef, 3> KITCHEN_APP = {{
    {"GET", "/kitchen"},
    {"GET", "/kitchen/"},
    {"GET", "/kitchen/{*path}"},
}};
constexpr std::array<RouteRef, 1> KITCHEN_ME = {{{"GET", "/_tezgaro/kitchen/me"}}};
constexpr std::array<RouteRef, 1> KITCHEN_TICKETS = {{{"GET", "/_tezgaro/kitchen/tickets"}}};
constexpr std::array<RouteRef, 1> KITCHEN_PRINTERS = {{{"GET", "/_tezgaro/kitchen/printers"}}};
constexpr std::array<RouteRef, 1> KITCHEN_PAIR = {{{"POST", "/_tezgaro/kitchen/pair"}}};
constexpr std::array<RouteRef, 1> TICKET_STATUS = {{{"POST", "/_tezgaro/kitchen/tickets/{ticket_id}/status"}}};
constexpr std::array<RouteRef, 1> TERMINAL_PAIR = {{{"POST", "/_tezgaro/pair"}}};

struct ExactPublicPath {
    Method method;
    std::string_view path;
    std::span<const RouteRef> routes;
};

constexpr std::array<ExactPublicPath, 4> KITCHEN_API = {{
    {GET, "/_tezgaro/kitchen/me", KITCHEN_ME},
    {GET, "/_tezgaro/kitchen/tickets", KITCHEN_TICKETS},
    {GET, "/_tezgaro/kitchen/printers", KITCHEN_PRINTERS},
    {POST, "/_tezgaro/kitchen/pair", KITCHEN_PAIR},
}};

constexpr std::string_view TICKETS_PREFIX = "/_tezgaro/kitchen/tickets/";
constexpr std::string_view STATUS_SUFFIX = "/status";

bool is_ticket_status_path(std::string_view path) {
    // The strict length test demands at least one character for the ticket. Prefix and suffix are
    // 26 and 7 long, so ".../tickets/7/status" with 34 passes, while ".../tickets/status" with 32,
    // where both would share a slash, does not.
    return path.size() > TICKETS_PREFIX.size() + STATUS_SUFFIX.size() && path.starts_with(TICKETS_PREFIX) &&
        path.ends_with(STATUS_SUFFIX);
}

}  // namespace

std::string_view without_trailing_slashes(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

std::span<const RouteRef> kitchen_public_routes(std::string_view method, std::string_view path) {
    const Method bit = method_bit(method);
    // The slash in the prefix keeps "/kitchenette" out. HEAD counts here only: the comparisons
    // below want the exact bit, and an unknown method's 0 equals none of them.
    if ((bit & (GET | HEAD)) != 0 && (path == "/kitchen" || path.starts_with("/kitchen/"))) return KITCHEN_APP;
    const std::string_view trimmed = without_trailing_slashes(path);
    for (const auto& exact : KITCHEN_API) {
        if (bit == exact.method && trimmed == exact.path) return exact.routes;
    }
    if (bit == POST && is_ticket_status_path(trimmed)) return TICKET_STATUS;
    return {};
}

bool is_kitchen_public_path(std::string_view method, std::string_view path) {
    return !kitchen_public_routes(method, path).empty();
}

std::span<const RouteRef> public_request_routes(std::string_view method, const std::optional<std::string>& decoded) {
    if (!decoded) return {};
    if (method_bit(method) == POST && without_trailing_slashes(*decoded) == "/_tezgaro/pair") return TERMINAL_PAIR;
    return kitchen_public_routes(method, *decoded);
}

}  // namespace tezgaro::backend::security
