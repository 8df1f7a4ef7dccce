// The document server on a real store with the business-day guard, and the write gate in front of it as the
// hub puts it: requests reach the gate with their caller attached and the document server's match.
#pragma once

#include "backend/router/mod.hpp"
#include "backend/router/write_gate.hpp"
#include "lan_hub/user_ctx.hpp"

#include <dorvikdb/server/app.hpp>
#include <dorvikdb/testing/store.hpp>
#include <pos_guard/guard.hpp>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tezgaro::backend::testing {

using dorvikdb::server::Context;
using dorvikdb::server::Layer;
using dorvikdb::server::Next;
using dorvikdb::server::Reply;
using dorvikdb::server::Request;
using dorvikdb::testing::run;

inline const dorvikdb::UserCtx TILL = lan_hub::lan_user_ctx(lan_hub::HubCaller::till);
inline constexpr std::string_view SECRET = "secret-of-the-till";

inline std::string open_json(std::string_view id) {
    return fmt::format(R"({{"_id":"{}","db_name":"business_day_events","eventType":"business_day_opened",)"
                       R"("occurredAt":"2024-05-01T08:00:00Z"}})",
                       id);
}
inline std::string close_json(std::string_view id, std::string_view day) {
    return fmt::format(R"({{"_id":"{}","db_name":"business_day_events","eventType":"business_day_closed",)"
                       R"("occurredAt":"2024-05-01T22:00:00Z","payload":{{"targetOpenEventId":"{}"}}}})",
                       id, day);
}

// The lock held exclusively, as a close being written holds it.
inline pos_guard::BusinessDayWriteGuard hold_exclusive(const pos_guard::BusinessDayLock& lock) {
    std::optional<pos_guard::BusinessDayWriteGuard> held;
    run([](const pos_guard::BusinessDayLock& day_lock,
           std::optional<pos_guard::BusinessDayWriteGuard>& out) -> boost::asio::awaitable<void> {
        out.emplace(co_await day_lock.write());
    }(lock, held));
    return std::move(*held);
}

inline Request json_request(std::string method, std::string_view target, std::string body) {
    Request request = Request::make(std::move(method), target, std::move(body));
    request.headers.add("Content-Type", "application/json");
    return request;
}

// The hub's order in a small App of its own: the gate's head check, then the gate in front of the document server.
struct GatedServer {
    explicit GatedServer(dorvikdb::AdapterPtr store = dorvikdb::testing::memory_adapter(),
                         std::vector<HubLayerHook> hooks = {write_gate_hook()})
        : adapter(std::move(store)),
          database(pos_guard::register_guard(dorvikdb::Database(adapter), std::nullopt).first),
          documents(build_document_server_router(database, {})),
          day_lock(std::make_shared<pos_guard::BusinessDayLock>()),
          hub(std::make_unique<dorvikdb::server::App>(HUB_BODY_LIMIT)) {
        documents->add_outer_layer(
            [this](Request& request, Context& context, Next next) -> boost::asio::awaitable<Reply> {
                {
                    const std::lock_guard lock(seen_mutex);
                    seen.push_back({request, context.user, day_lock->available_permits(), context.body_value});
                }
                if (before_serve) co_await before_serve(request);
                co_return co_await next(request, context);
            });
        const HubRouterInputs inputs{.local_db = database,
                                     .terminal_secret = std::make_shared<const std::string>(std::string(SECRET)),
                                     .terminal_registry = std::make_shared<TerminalRegistrySlot>(),
                                     .business_day_lock = day_lock};
        HubLayers layers;
        for (const auto& hook : hooks) hook(inputs, *documents, layers);
        for (auto it = layers.outer.rbegin(); it != layers.outer.rend(); ++it) hub->add_outer_layer(*it);
        for (auto& check : layers.head_checks) hub->add_head_check(std::move(check));
        hub->set_fallback(*documents, std::move(layers.fallback));
    }
    GatedServer(const GatedServer&) = delete;
    GatedServer& operator=(const GatedServer&) = delete;

    // What reached the document server, with the caller and the lock's free permits at that moment.
    struct Seen {
        Request request;
        std::optional<dorvikdb::UserCtx> user;
        uint32_t free_permits = 0;
        std::optional<boost::json::value> body_value;  // the body as read before the server
    };

    // Through the head check and the gate, as `user`.
    boost::asio::awaitable<Reply> gated(Request request, std::optional<dorvikdb::UserCtx> user = TILL) const {
        return hub->handle(std::move(request), std::move(user));
    }
    Reply call(Request request) const { return run(gated(std::move(request))); }
    Reply call(std::string method, std::string_view target, std::string body = {}) const {
        return call(json_request(std::move(method), target, std::move(body)));
    }

    // The ids of the changes feed, in its order; the read is not kept among the requests seen.
    std::vector<std::string> changed_ids() {
        const size_t before = seen.size();
        const Reply reply = run(documents->handle(Request::make("GET", "/alldata/_changes"), TILL));
        seen.erase(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
        std::vector<std::string> ids;
        const boost::json::value changes = boost::json::parse(reply.body);
        for (const auto& row : changes.at("results").as_array()) {
            ids.emplace_back(row.at("id").as_string());
        }
        return ids;
    }

    dorvikdb::AdapterPtr adapter;
    dorvikdb::Database database;
    std::unique_ptr<dorvikdb::server::App> documents;
    std::shared_ptr<pos_guard::BusinessDayLock> day_lock;
    std::unique_ptr<dorvikdb::server::App> hub;
    std::mutex seen_mutex;   // the served tests' connections run on two threads
    std::vector<Seen> seen;  // GUARDED_BY(seen_mutex) while served
    // Runs before the document server serves a request (a test holds some there).
    std::function<boost::asio::awaitable<void>(const Request&)> before_serve;
};

}  // namespace tezgaro::backend::testing
