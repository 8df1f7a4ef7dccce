// The relay's rows in a small app of their own, and a stub platform's scripted replies.
#pragma once

#include "backend/router/hub_routes.hpp"
#include "common/testing/coroutines.hpp"
#include "common/testing/http_stub.hpp"
#include "lan_telemetry/relay.hpp"

#include <dorvikdb/server/state.hpp>

#include <memory>
#include <string>

namespace tezgaro::lan_telemetry::testing {

// The handler and the tests share one slot, so a target set after construction is seen by the next
// request. `slot` is declared before `app` and exists before the constructor builds the handler
// from it.
struct RelayApp {
    std::shared_ptr<TelemetryRelaySlot> slot = std::make_shared<TelemetryRelaySlot>();
    dorvikdb::server::App app{dorvikdb::server::ServerState(nullptr, "alldata", nullptr), 50 << 20};

    RelayApp() { app.routes().add(tezgaro::backend::hub_routes({.telemetry = telemetry_handler(slot)})); }

    void target(const common::testing::StubServer& stub, std::string path = "/api") {
        slot->set(TelemetryRelayTarget{.baseUrl = stub.url(path), .tenant = "T1", .location = "L1", .device = "D1"});
    }

    dorvikdb::server::Reply post(std::string kind, std::string body) {
        auto request = dorvikdb::server::Request::make("POST", "/_tezgaro/telemetry/" + kind, std::move(body));
        // The pairing key and the bearer value are here to be dropped: a test checks that neither
        // reaches the platform.
        request.headers.add("X-Pairing-Key", "satellite-key");
        request.headers.add("Authorization", "Bearer caller");
        request.headers.add("Content-Type", "application/json");
        // Drives the coroutine to its end, so a test gets the finished reply from a plain call.
        return common::testing::run(app.handle(std::move(request)));
    }
};

}  // namespace tezgaro::lan_telemetry::testing
