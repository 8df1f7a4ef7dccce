// A small hub application behind the security layer: stub handlers that keep what reached them and answer
// with an inner CORS header of their own, so what the layer changes shows.
#pragma once

#include "backend/router/mod.hpp"
#include "backend/security/security_layer.hpp"
#include "route_fixture.hpp"

#include "common/hex.hpp"
#include "common/time.hpp"

#include <dorvikdb/server/router.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tezgaro::backend::security::fixture {

inline constexpr std::string_view SECRET = "till-secret-0123456789abcdef";
inline constexpr std::string_view KEY = "paired-terminal-key-K";
// The request header lines that present them, for the tests that write raw requests.
inline const std::string KEY_HEADER = "X-Pairing-Key: " + std::string(KEY) + "\r\n";
inline const std::string SECRET_HEADER = "X-Pairing-Key: " + std::string(SECRET) + "\r\n";
inline constexpr std::size_t DOCUMENT_LIMIT = 64u << 20;

struct Reached {
    std::mutex mutex;
    std::string user;  // guarded by mutex
    std::string body;  // guarded by mutex
    std::atomic<int> count = 0;
};

inline std::shared_ptr<const SecurityState> security_state() {
    auto state =
        std::make_shared<SecurityState>(SecurityState{.terminal_secret = std::make_shared<const std::string>(SECRET),
                                                      .terminal_registry = std::make_shared<TerminalRegistrySlot>()});
    state->terminal_registry->registry.terminals()["t1"] = {.keyHash = common::sha256_hex(KEY),
                                                            .lastSeen = common::now_ms()};
    return state;
}

struct SecuredApp {
    SecuredApp() : app(DOCUMENT_LIMIT) {
        auto keep = [reached = reached](
                        dorvikdb::server::Request& request,
                        dorvikdb::server::Context& context) -> boost::asio::awaitable<dorvikdb::server::Reply> {
            {
                const std::lock_guard lock(reached->mutex);
                reached->user = context.user ? context.user->name.value_or("") : "";
                reached->body = request.body;
                ++reached->count;
            }
            dorvikdb::server::Reply reply{.status = 200, .body = "{}"};
            reply.headers.set("Access-Control-Allow-Origin", "*");
            reply.headers.set("Vary", "Accept-Encoding");
            co_return reply;
        };
        // The rows carry the policies the hub's tables give them.
        const HubRoutes tables;
        for (const auto& [method, pattern] : {std::pair{"GET", "/{db}"},
                                              {"PUT", "/{db}/{docid}"},
                                              {"POST", "/{db}/_bulk_docs"},
                                              {"PUT", "/{db}/_local/{*docid}"},
                                              {"GET", "/_tezgaro/handshake"},
                                              {"POST", "/_tezgaro/pair"},
                                              {"GET", "/kitchen/{*path}"}}) {
            app.routes().add(
                {.method = method, .pattern = pattern, .handler = keep, .policy = tables.policy(method, pattern)});
        }
        install_security(app, security_state());
    }

    std::shared_ptr<Reached> reached = std::make_shared<Reached>();
    dorvikdb::server::App app;
};

}  // namespace tezgaro::backend::security::fixture
