// The hub's table with the kitchen handlers on a registry in a temporary folder and an `alldata` on the
// in-memory store (counting its reads, failing the ones a test names), served without a socket, the wall
// clock at `now`.
#pragma once

#include "backend/router/hub_routes.hpp"
#include "lan_kitchen/kitchen_slot.hpp"
#include "lan_kitchen/routes/kitchen_routes.hpp"
#include "lan_kitchen/routes/tests/kitchen_source.hpp"
#include "common/file.hpp"
#include "testing/temp_folder.hpp"
#include "testing/workers_testing.hpp"

#include <dorvikdb/testing/store.hpp>

#include <dorvikdb/server/app.hpp>
#include <dorvikdb/server/peer_endpoint.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <common/testing/coroutines.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kitchen_test {

// Runs the kitchen handlers in process: the hub builds their state and route table once, then each
// request is matched, given its peer and body limit, and driven to its reply on a private
// io_context before the call returns. The handlers and the test share one store and one clock, so
// a document written or a `now` moved between two requests is what the next one runs against. The
// pairing helpers go through the same routes, so a code must be issued before a display can pair
// and get its token.
inline constexpr int64_t NOW = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

// `json()` parses the body anew at each call and throws when it is not a JSON object; `header()`
// gives "" for an absent header, so absent and empty look alike.
struct Served {
    dorvikdb::server::Reply reply;
    boost::json::object json() const { return boost::json::parse(reply.body).as_object(); }
    std::string header(std::string_view name) const { return std::string(reply.headers.get(name).value_or("")); }
};

class KitchenHub {
public:
    // `guard` stands between the handlers and the store when given (the status writes pass it).
    explicit KitchenHub(std::optional<std::string> tenant = "T1",
                        std::span<const tezgaro::lan_kitchen::EmbeddedFile> files = {},
                        dorvikdb::ValidatorPtr guard = nullptr) {
        slot->registry = tezgaro::lan_kitchen::KitchenRegistry::load(folder.path() / tezgaro::lan_kitchen::FILE_NAME);
        dorvikdb::Database hub_store = guard ? store.with_validator(guard) : store;
        // The clock reads `now` through `this` at each call, so the hub must stay where it was
        // built; `in_place` cannot be copied, which keeps the hub from being copied or moved.
        state = tezgaro::lan_kitchen::kitchen_state(tenant, hub_store, slot, files, [this] { return now; });
        app.routes().add(tezgaro::backend::hub_routes({.kitchen = tezgaro::lan_kitchen::kitchen_handlers(state)}));
    }

    Served serve(std::string method, std::string_view target, std::string body = {},
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
        auto request = dorvikdb::server::Request::make(std::move(method), target, std::move(body));
        for (auto& [name, value] : headers) request.headers.add(std::move(name), std::move(value));
        dorvikdb::server::Context context = app.begin(request);
        if (peer) context.peer = dorvikdb::server::peer_address(*peer);
        // An oversized body is dropped but the handler still runs, with an empty body and the flag
        // to go by. A limit of 0 means no limit.
        if (context.body_limit != 0 && request.body.size() > context.body_limit) {
            context.body_too_large = true;
            request.body.clear();
        }
        if (!context.match.route) return {dorvikdb::server::Reply{.status = 0}};  // no row: the router's own answer
        std::optional<dorvikdb::server::Reply> reply;
        // The coroutine uses `request`, `context` and `reply` by reference, so `run()` has to
        // finish it before this frame ends. `detached` drops an exception: a handler that throws
        // leaves `reply` empty and shows as status 0.
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> { reply = co_await context.match.route->handler(request, context); },
            boost::asio::detached);
        io.run();
        // `run()` leaves the context stopped once it is out of work; without the restart the next
        // `serve()` would return at once with status 0.
        io.restart();
        return {reply.value_or(dorvikdb::server::Reply{.status = 0})};
    }

    // A fresh code from the till, in its display form.
    std::string issue_code() {
        return std::string(serve("POST", "/_tezgaro/kitchen/pairing-codes").json().at("code").as_string());
    }
    Served pair(std::string_view code, std::optional<std::string> name = std::nullopt) {
        boost::json::object body{{"code", code}};
        if (name) body["deviceName"] = *name;
        return serve("POST", "/_tezgaro/kitchen/pair", boost::json::serialize(body));
    }
    Served me(std::string authorization) {
        return serve("GET", "/_tezgaro/kitchen/me", {}, {{"Authorization", std::move(authorization)}});
    }
    // A paired display's `Authorization` value, and its id in `device_id`.
    std::string paired_display() {
        const Served paired = pair(issue_code());
        device_id = std::string(paired.json().at("deviceId").as_string());
        return "Device " + std::string(paired.json().at("token").as_string());
    }
    // Writes the documents as the till's administrator would, past any guard.
    void write(std::string_view json) {
        auto doc = dorvikdb::Document::from_json(boost::json::parse(json));
        if (!doc) throw std::runtime_error("not a document: " + std::string(json));
        auto written = common::testing::run(store.put_document(std::move(*doc)));
        if (!written) throw std::runtime_error(written.error().message());
    }
    std::string file() const { return common::read_file(folder.path() / tezgaro::lan_kitchen::FILE_NAME).value_or(""); }

    std::shared_ptr<tezgaro::testing::FakeStore> adapter = std::make_shared<tezgaro::testing::FakeStore>();
    dorvikdb::Database store{adapter};
    tezgaro::lan_kitchen::KitchenState state{.store = store};
    std::string device_id;
    CountingSource source;
    // Declared after `source`, so draws go to `source` before the constructor body loads the
    // registry, and the former source is back before `source` is destroyed.
    SourceInPlace in_place{source};
    tezgaro::testing::TempFolder folder;
    std::shared_ptr<tezgaro::lan_kitchen::KitchenRegistrySlot> slot =
        std::make_shared<tezgaro::lan_kitchen::KitchenRegistrySlot>();
    int64_t now = NOW;
    std::optional<boost::asio::ip::tcp::endpoint> peer =
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("198.18.0.2"), 40'000);
    boost::asio::io_context io;
    dorvikdb::server::App app{52'428'800};
};

}  // namespace kitchen_test
