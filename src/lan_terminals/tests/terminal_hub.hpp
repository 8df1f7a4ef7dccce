// A terminal registry on a temporary file with the terminal routes in front of it, served without a socket in
// virtual time: wall time is `now`, the routes' waits run on a manual clock.
#pragma once

#include "common/async/clock.hpp"
#include "common/hex.hpp"
#include "backend/router/hub_routes.hpp"
#include "lan_terminals/terminal_routes.hpp"
#include "testing/registry_folder.hpp"

#include <dorvikdb/server/peer_endpoint.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tezgaro::lan_terminals::hub_testing {

// Runs the terminal routes in-process: serve builds a request, lets the app match it, runs the
// route's handler as a coroutine on io, and returns status and body once the virtual run ends. The
// registry sits in a slot the routes share, so a change made through registry() shows in the next
// reply. Wall time moves only when a test writes now, while the routes' waits move the manual
// clock, so neither drags the other along.
inline constexpr size_t HUB_BODY_LIMIT = 50 * 1024 * 1024;
inline constexpr int64_t NOW = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
inline constexpr std::string_view TOKEN = "device-token-of-kasa-2";
inline constexpr std::string_view DEVICE = "device-2";

// Only the token's digest goes into the record; a request has to carry the plain token whose
// SHA-256 matches it.
inline RegisteredSatellite registered(std::string_view device_id, std::string_view token) {
    return {.deviceId = std::string(device_id), .name = "Kasa", .tokenHash = common::sha256_hex(token)};
}

// pairedAt is set one second before lastSeen, so a mix-up of the two fields shows.
inline TerminalRecord paired(std::string_view key, int64_t last_seen, std::optional<std::string> device_id) {
    return {.keyHash = common::sha256_hex(key),
            .lastSeen = last_seen,
            .pairedAt = last_seen - 1'000,
            .name = "Kasa 2",
            .deviceId = std::move(device_id),
            .appVersion = "1.4.0"};
}

struct Served {
    // Stays 0 when the handler gave no reply, which matches no HTTP status a test expects.
    uint16_t status = 0;
    std::string body;
    // Throws when the body isn't a JSON object, so a test fails there instead of comparing
    // nonsense.
    boost::json::object json() const { return boost::json::parse(body).as_object(); }
};

class TerminalHub {
public:
    TerminalHub() {
        shared->registry = TerminalRegistry::load(path(), &fs);
        // The time lambda holds this, so now is read afresh at each call.
        app.routes().add(tezgaro::backend::hub_routes(
            {.terminals = terminal_handlers(TerminalRegistryHandle(shared, [this] { return now; }), clock)}));
    }

    std::filesystem::path path() const { return folder_.path() / FILE_NAME; }
    std::string file() const { return common::read_file(path()).value_or(""); }
    TerminalRegistry& registry() { return shared->registry; }

    // The request as the session hands it over: a body beyond the row's limit is never read.
    Served serve(std::string method, std::string_view target, std::string body = {},
                 std::vector<std::pair<std::string, std::string>> headers = {},
                 std::optional<boost::asio::ip::tcp::endpoint> peer = std::nullopt) {
        auto request = dorvikdb::server::Request::make(std::move(method), target, std::move(body));
        for (auto& [name, value] : headers) request.headers.add(std::move(name), std::move(value));
        dorvikdb::server::Context context = app.begin(request);
        if (peer) context.peer = dorvikdb::server::peer_address(*peer);
        // A body of exactly the limit still reaches the handler; one byte more leaves it empty and
        // flagged.
        if (request.body.size() > context.body_limit) {
            context.body_too_large = true;
            request.body.clear();
        }
        std::optional<dorvikdb::server::Reply> reply;
        // The coroutine refers to this function's locals, so io has to be run before they go.
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> { reply = co_await context.match.route->handler(request, context); },
            boost::asio::detached);
        common::async::run_in_virtual_time(io, clock);
        // An io_context that ran out of work stays stopped; without this the next serve would run
        // nothing.
        io.restart();
        if (!reply) return {};
        return {reply->status, reply->body};
    }

    Served pair(std::string body, std::vector<std::pair<std::string, std::string>> headers = {},
                std::optional<boost::asio::ip::tcp::endpoint> peer = std::nullopt) {
        return serve("POST", "/_tezgaro/pair", std::move(body), std::move(headers), peer);
    }

    tezgaro::testing::TempFolder folder_;
    // The registry keeps this address for its saves; renames on it lets tests count them.
    tezgaro::testing::CountingFileSystem fs;
    std::shared_ptr<TerminalRegistrySlot> shared = std::make_shared<TerminalRegistrySlot>();
    int64_t now = NOW;
    common::async::Clock clock = common::async::Clock::manual();
    boost::asio::io_context io;
    dorvikdb::server::App app{HUB_BODY_LIMIT};
};

}  // namespace tezgaro::lan_terminals::hub_testing
