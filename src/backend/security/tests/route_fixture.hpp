// The hub's routes as the router matches them: its own table first, the document server's (tagged as the hub
// tags them) for every path that table lacks. Handlers are stubs; the checks only read what the router chose.
// The kitchen display's rows stand here with the policy they are to carry, so the public class is exercised
// on patterns the hub's own table does not have yet.
#pragma once

#include "backend/router/hub_routes.hpp"

#include <dorvikdb/server/app.hpp>
#include <dorvikdb/server/router.hpp>

#include <string_view>
#include <vector>

namespace tezgaro::backend::security::fixture {

inline boost::asio::awaitable<dorvikdb::server::Reply> stub(dorvikdb::server::Request&, dorvikdb::server::Context&) {
    co_return dorvikdb::server::Reply{};
}

inline std::vector<dorvikdb::server::Route> kitchen_rows() {
    constexpr HubPolicy PUBLIC{.lan = LanClass::public_};
    constexpr HubPolicy PUBLIC_WITH_HEAD{.lan = LanClass::public_, .head_too = true};
    constexpr HubPolicy LOOPBACK{};
    const struct {
        const char* method;
        const char* pattern;
        HubPolicy policy;
    } rows[] = {
        {"GET", "/kitchen", PUBLIC_WITH_HEAD},
        {"GET", "/kitchen/", PUBLIC_WITH_HEAD},
        {"GET", "/kitchen/{*path}", PUBLIC_WITH_HEAD},
        {"POST", "/_tezgaro/kitchen/pair", PUBLIC},
        {"GET", "/_tezgaro/kitchen/me", PUBLIC},
        {"GET", "/_tezgaro/kitchen/printers", PUBLIC},
        {"GET", "/_tezgaro/kitchen/tickets", PUBLIC},
        {"POST", "/_tezgaro/kitchen/tickets/{ticket_id}/status", PUBLIC},
        {"POST", "/_tezgaro/kitchen/pairing-codes", LOOPBACK},
        {"GET", "/_tezgaro/kitchen/devices", LOOPBACK},
        {"DELETE", "/_tezgaro/kitchen/devices/{device_id}", LOOPBACK},
    };
    std::vector<dorvikdb::server::Route> out;
    for (const auto& row : rows) {
        out.push_back(
            {.method = row.method, .pattern = row.pattern, .handler = stub, .policy = encode_policy(row.policy)});
    }
    return out;
}

struct HubRoutes {
    dorvikdb::server::RouteTable hub;
    dorvikdb::server::RouteTable documents;

    HubRoutes() {
        hub.add(hub_routes({}));
        hub.add(kitchen_rows());
        documents.add(dorvikdb::server::build_routes());
        tag_document_routes(documents);
    }

    dorvikdb::server::RouteMatch match(std::string_view method, std::string_view raw_path) const {
        auto found = hub.match(method, raw_path);
        if (found.outcome != dorvikdb::server::RouteMatch::Outcome::NoPath) return found;
        return documents.match(method, raw_path);
    }

    // The policy the hub gives the row of this method and pattern; loopback-only for a row it lacks.
    dorvikdb::server::RoutePolicy policy(std::string_view method, std::string_view pattern) const {
        for (const auto* table : {&hub, &documents}) {
            for (const auto& row : table->rows()) {
                if (row.method == method && row.pattern == pattern) return row.policy;
            }
        }
        return 0;
    }
};

}  // namespace tezgaro::backend::security::fixture
