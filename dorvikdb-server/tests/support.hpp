// Test support: an application over a store on an in-memory file, called without a socket.
#pragma once

#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/server/app.hpp>
#include <dorvikdb/testing/store.hpp>

#include <common/base64.hpp>
#include <common/json.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace dorvikdb::server::testing {

inline ServerConfig alldata_config() {
    ServerConfig config;
    config.db_name = "alldata";
    return config;
}

// Bound to every interface, as the hub serves the LAN: no Host check.
inline ServerConfig lan_config() {
    ServerConfig config = alldata_config();
    config.host = "0.0.0.0";
    return config;
}

struct TestApp {
    explicit TestApp(ServerConfig config = alldata_config())
        : adapter(dorvikdb::testing::memory_adapter()), app(build_app(Database(adapter), config)) {}

    Reply call(std::string method, std::string_view target, std::string body = {},
               std::initializer_list<std::pair<std::string, std::string>> headers = {}) const {
        Request request = Request::make(std::move(method), target, std::move(body));
        for (const auto& [name, value] : headers) request.headers.add(name, value);
        return dorvikdb::testing::run(app->handle(std::move(request)));
    }
    // On `io`, which the caller keeps for the reply's pieces: a paged reply reads its next page ahead on the
    // executor it was answered on. A body is sent as JSON.
    Reply call_on(boost::asio::io_context& io, std::string method, std::string_view target,
                  std::string json = {}) const {
        Request request = Request::make(std::move(method), target, std::move(json));
        if (!request.body.empty()) request.headers.add("Content-Type", "application/json");
        return dorvikdb::testing::run(io, app->handle(std::move(request)));
    }
    // A JSON body with its content type.
    Reply send(std::string method, std::string_view target, std::string json,
               std::initializer_list<std::pair<std::string, std::string>> headers = {}) const {
        Request request = Request::make(std::move(method), target, std::move(json));
        request.headers.add("Content-Type", "application/json");
        for (const auto& [name, value] : headers) request.headers.add(name, value);
        return dorvikdb::testing::run(app->handle(std::move(request)));
    }

    std::shared_ptr<Adapter> adapter;
    std::unique_ptr<App> app;
};

inline boost::json::value body_of_text(std::string_view text) { return boost::json::parse(text); }
inline boost::json::value body_of(const Reply& reply) { return body_of_text(reply.body); }
// The body a client reads, whether the reply came whole or as pieces, its pieces read on the `io` it was answered
// on (see TestApp::call_on).
inline std::string read_whole(boost::asio::io_context& io, const Reply& reply) {
    if (!reply.stream) return reply.body;
    std::string out;
    while (auto piece = dorvikdb::testing::run(io, reply.stream->next())) out += *piece;
    return out;
}

inline std::string error_of(const Reply& reply) {
    const auto body = body_of(reply);
    return std::string(body.at("error").as_string()) + ": " + std::string(body.at("reason").as_string());
}

// An Authorization value for Basic credentials.
inline std::string basic(std::string_view name, std::string_view password) {
    return "Basic " + common::base64_encode(std::string(name) + ":" + std::string(password));
}

}  // namespace dorvikdb::server::testing
