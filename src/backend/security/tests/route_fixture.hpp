// The hub's routes as the router matches them: its own table first, the document server's for every path
// that table lacks. Handlers are stubs; the checks only read what the router chose.
#pragma once

#include <dorvikdb/server/app.hpp>
#include <dorvikdb/server/router.hpp>

#include <string_view>
#include <vector>

namespace tezgaro::backend::security::fixture {

inline boost::asio::awaitable<dorvikdb::server::Reply> stub(dorvikdb::server::Request&, dorvikdb::server::Context&) {
    co_return dorvikdb::server::Reply{};
}

inline std::vector<dorvikdb::server::Route> hub_rows() {
    const struct {
        const char* method;
        const char* pattern;
        std::size_t body_limit;
    } rows[] = {
        {"GET", "/_tezgaro/handshake", 0},
        {"GET", "/_tezgaro/sync-status", 0},
        {"GET", "/_tezgaro/business-day", 0},
        {"PUT", "/_tezgaro/registered-satellites", 0},
        {"POST", "/_tezgaro/pair", 4096},
        {"POST", "/_tezgaro/terminals", 0},
        {"GET", "/_tezgaro/terminals", 0},
        {"DELETE", "/_tezgaro/terminals/{terminal_id}", 0},
        {"GET", "/_tezgaro/inpos", 0},
        {"PUT", "/_tezgaro/inpos", 0},
        {"POST", "/_tezgaro/telemetry/{kind}", 0},
        {"POST", "/_tezgaro/handover", 0},
        {"GET", "/kitchen", 0},
        {"GET", "/kitchen/", 0},
        {"GET", "/kitchen/{*path}", 0},
        {"POST", "/_tezgaro/kitchen/pair", 16384},
        {"GET", "/_tezgaro/kitchen/me", 0},
        {"GET", "/_tezgaro/kitchen/printers", 0},
        {"GET", "/_tezgaro/kitchen/tickets", 0},
        {"POST", "/_tezgaro/kitchen/tickets/{ticket_id}/status", 16384},
        {"POST", "/_tezgaro/kitchen/pairing-codes", 0},
        {"GET", "/_tezgaro/kitchen/devices", 0},
        {"DELETE", "/_tezgaro/kitchen/devices/{device_id}", 0},
    };
    std::vector<dorvikdb::server::Route> out;
    for (const auto& row : rows) {
        out.push_back({.method = row.method, .pattern = row.pattern, .handler = stub, .body_limit = row.body_limit});
    }
    return out;
}

struct HubRoutes {
    dorvikdb::server::RouteTable hub;
    dorvikdb::server::RouteTable documents;

    HubRoutes() {
        hub.add(hub_rows());
        documents.add(dorvikdb::server::build_routes());
    }

    dorvikdb::server::RouteMatch match(std::string_view method, std::string_view raw_path) const {
        auto found = hub.match(method, raw_path);
        if (found.outcome != dorvikdb::server::RouteMatch::Outcome::NoPath) return found;
        return documents.match(method, raw_path);
    }
};

}  // namespace tezgaro::backend::security::fixture
