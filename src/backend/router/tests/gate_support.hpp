// The document server on a real store with the business-day guard, and the write gate in front of it as the
// hub puts it: requests reach the gate with their caller attached and the document server's match.
#pragma once

#include "backend/router/write_gate.hpp"
#include "lan_hub/user_ctx.hpp"

#include <dorvikdb/server/app.hpp>
#include <dorvikdb/testing/store.hpp>
#include <pos_guard/guard.hpp>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tezgaro::backend::testing {

using dorvikdb::server::Context;
using dorvikdb::server::Layer;
using dorvikdb::server::Next;
using dorvikdb::server::Reply;
using dorvikdb::server::Request;
using dorvikdb::testing::run;

inline const dorvikdb::UserCtx TILL = lan_hub::lan_user_ctx(true);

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

struct GatedServer {
    explicit GatedServer(dorvikdb::AdapterPtr store = dorvikdb::testing::memory_adapter())
        : adapter(std::move(store)),
          database(pos_guard::register_guard(dorvikdb::Database(adapter), std::nullopt).first),
          app(dorvikdb::server::build_app(database, config())),
          state{database, pos_guard::BusinessDayLock{}, app.get()},
          layers{alldata_write_gate(state)} {
        app->add_outer_layer([this](Request& request, Context& context, Next next) -> boost::asio::awaitable<Reply> {
            seen.push_back({request, context.user, state.day_lock.available_permits()});
            if (before_serve) co_await before_serve(request);
            co_return co_await next(request, context);
        });
    }
    GatedServer(const GatedServer&) = delete;
    GatedServer& operator=(const GatedServer&) = delete;

    // What reached the document server, with the caller and the lock's free permits at that moment.
    struct Seen {
        Request request;
        std::optional<dorvikdb::UserCtx> user;
        uint32_t free_permits = 0;
    };

    static dorvikdb::server::ServerConfig config() {
        dorvikdb::server::ServerConfig config;
        config.db_name = "alldata";
        config.host = "0.0.0.0";
        return config;
    }

    // Through the head check and the gate, as `user`.
    boost::asio::awaitable<Reply> gated(Request request, std::optional<dorvikdb::UserCtx> user = TILL) const {
        Context context = app->begin(request);
        context.user = std::move(user);
        if (auto refused = co_await gate_head_check(request, context)) co_return std::move(*refused);
        if (request.body.size() > context.body_limit) context.body_too_large = true;
        co_return co_await Next(layers, 0, terminal)(request, context);
    }
    Reply call(Request request) const { return run(gated(std::move(request))); }
    Reply call(std::string method, std::string_view target, std::string body = {}) const {
        return call(json_request(std::move(method), target, std::move(body)));
    }

    // The ids of the changes feed, in its order; the read is not kept among the requests seen.
    std::vector<std::string> changed_ids() {
        const size_t before = seen.size();
        const Reply reply = run(app->handle(Request::make("GET", "/alldata/_changes")));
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
    std::unique_ptr<dorvikdb::server::App> app;
    WriteGateState state;
    std::vector<Layer> layers;
    std::vector<Seen> seen;
    // Runs before the document server serves a request (a test holds some there).
    std::function<boost::asio::awaitable<void>(const Request&)> before_serve;
    Next::Terminal terminal = [this](Request& request, Context& context) { return app->serve(request, context); };
};

}  // namespace tezgaro::backend::testing
