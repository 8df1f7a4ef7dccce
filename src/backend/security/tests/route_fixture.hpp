// The hub's routes as the router matches them: its own table first, the document server's (tagged as the hub
// tags them) for every path that table lacks. Handlers are stubs; the checks only read what the router chose.
// The kitchen rows the table does not have yet stand here with their policy.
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

// The kitchen display's rows still to come, with the policy they are to carry.
inline std::vector<dorvikdb::server::Route> future_kitchen_rows() {
    constexpr HubPolicy PUBLIC{.lan = LanClass::public_};
    std::vector<dorvikdb::server::Route> out;
    for (const char* pattern : {"/_tezgaro/kitchen/printers", "/_tezgaro/kitchen/tickets"})
        out.push_back({.method = "GET", .pattern = pattern, .handler = stub, .policy = encode_policy(PUBLIC)});
    out.push_back({.method = "POST",
                   .pattern = "/_tezgaro/kitchen/tickets/{ticket_id}/status",
                   .handler = stub,
                   .policy = encode_policy(PUBLIC)});
    return out;
}

struct HubRoutes {
    dorvikdb::server::RouteTable hub;
    dorvikdb::server::RouteTable documents;

    HubRoutes() {
        hub.add(hub_routes({}));
        hub.add(future_kitchen_rows());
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
