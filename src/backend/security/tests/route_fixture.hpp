// The hub's routes as the router matches them: its own table first, the document server's (tagged as the hub
// tags them) for every path that table lacks. Handlers are stubs; the checks only read what the router chose.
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

struct HubRoutes {
    dorvikdb::server::RouteTable hub;
    dorvikdb::server::RouteTable documents;

    HubRoutes() {
        hub.add(hub_routes({}));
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
