// The hub's own router on an in-memory `alldata`, with the security hook, served on a real socket.
#pragma once

#include "backend/router/mod.hpp"
#include "backend/security/security_layer.hpp"
#include "wire_client.hpp"

#include <dorvikdb/testing/store.hpp>

namespace tezgaro::backend::security::fixture {

// Builds a hub with one paired terminal, whose registry entry holds the hash of KEY, and serves it
// on a real socket. The inputs feed a router that carries the security hook, and ServedHub starts
// a server on that router and runs its io_context on two threads until destruction.
inline HubRouterInputs hub_inputs() {
    HubRouterInputs inputs{.local_db = dorvikdb::Database(dorvikdb::testing::memory_adapter()),
                           .terminal_secret = std::make_shared<const std::string>(SECRET),
                           .terminal_registry = std::make_shared<TerminalRegistrySlot>(),
                           .hub_identity = std::make_shared<lan_hub::HubIdentitySlot>(),
                           .kitchen_registry = std::make_shared<KitchenRegistrySlot>(),
                           .business_day_lock = std::make_shared<pos_guard::BusinessDayLock>()};
    inputs.terminal_registry->registry.terminals()["t1"] = {.keyHash = common::sha256_hex(KEY),
                                                            .lastSeen = common::now_ms()};
    return inputs;
}

inline std::shared_ptr<const HubRouter> secured_hub(const HubRouterInputs& inputs) {
    HubRouterOptions options;
    options.hooks.push_back(security_hook());
    return build_hub_router(inputs, options);
}

struct ServedHub {
    // Port 0 lets the system pick a free port, so the endpoint takes its number from the started
    // server.
    explicit ServedHub(const boost::asio::ip::address& address)
        : router(secured_hub(inputs)),
          server(std::move(*dorvikdb::server::HttpServer::start(io, router->app(), tcp::endpoint(address, 0)))),
          endpoint(address, server->port()) {
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~ServedHub() {
        // Stopping comes first because clear() joins the threads, and they return only once run()
        // does.
        server->stop();
        threads.clear();
    }

    // Declaration order is initialization order: the router needs the inputs, the server needs io
    // and the router, and the endpoint needs the server.
    HubRouterInputs inputs = hub_inputs();
    std::shared_ptr<const HubRouter> router;
    boost::asio::io_context io;
    std::unique_ptr<dorvikdb::server::HttpServer> server;
    tcp::endpoint endpoint;
    std::vector<std::jthread> threads;
};

}  // namespace tezgaro::backend::security::fixture
