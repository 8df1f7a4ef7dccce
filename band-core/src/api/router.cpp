// The API on the server frame: one table of named rows, the head checks (CORS preflight, token, content type)
// that run before any body byte is read, and CORS on every reply, refusals included.
#include "api/api.hpp"

#include "common/async/channel.hpp"

#include <dorvikdb/server/app.hpp>
#include <dorvikdb/server/server.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

namespace band {

namespace {

namespace server = dorvikdb::server;
using api::ApiText;
using server::Context;
using server::Reply;
using server::Request;

// Bits of a row's policy, joined with | in build_router and tested by row_has in the head checks.
// A row with policy 0 gets neither check.
constexpr server::RoutePolicy GUARDED = 1;
constexpr server::RoutePolicy JSON_BODY = 2;

class Cors {
public:
    explicit Cors(std::vector<std::string> origins) : origins_(std::move(origins)) {}

    // Both parts are needed: an OPTIONS request without the header is no preflight and goes on to
    // the other checks and the routes.
    static bool is_preflight(const Request& head) {
        return head.method == "OPTIONS" && head.headers.contains("access-control-request-method");
    }

    // An origin that is not on the list gets no Allow-Origin header, but the reply still goes out;
    // it is the browser that withholds it from the page. Vary is added in both cases, because the
    // reply depends on the origin even when none was admitted.
    void decorate(const Request& head, Reply& reply) const {
        if (const auto origin = head.headers.get("origin"); origin && admits(*origin)) {
            reply.headers.set("Access-Control-Allow-Origin", std::string(*origin));
        }
        reply.headers.add("Vary", "origin, access-control-request-method, access-control-request-headers");
    }

    Reply preflight(const Request& head) const {
        Reply reply = server::text_reply(200, "");
        reply.headers.erase("content-type");
        reply.headers.set("Access-Control-Allow-Methods", "GET,POST");
        reply.headers.set("Access-Control-Allow-Headers", "content-type,authorization,x-band-token");
        decorate(head, reply);
        return reply;
    }

private:
    // Byte for byte: no case folding, no trailing slash or default port normalised.
    bool admits(std::string_view origin) const {
        return std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
    }

    std::vector<std::string> origins_;
};

// False when no row was found, so an unknown path meets neither the token check nor the content
// type check.
bool row_has(const Context& context, server::RoutePolicy policy) {
    return context.match.outcome == server::RouteMatch::Outcome::Found && (context.match.route->policy & policy);
}

Reply text_of(const api::BodyRejection& refused) { return server::text_reply(refused.status, refused.text); }

// Wraps a handler that wants a parsed record: a body that cannot be read is answered with the
// reader's status and text, and handle is not run.
template <class Record, class Handle>
server::Handler json_route(Handle handle) {
    // The coroutine reaches handle through this closure, not through a copy in its own frame, so
    // the closure has to outlive the requests it serves.
    return [handle](Request& request, Context&) -> boost::asio::awaitable<Reply> {
        auto record = api::read_json_body<Record>(request.headers, request.body);
        if (!record) co_return text_of(record.error());
        co_return co_await handle(std::move(*record));
    };
}

template <class Record>
server::Handler action_route(boost::asio::awaitable<api::ActionReply> (*handler)(const GatewayState&, Record),
                             std::shared_ptr<const GatewayState> state) {
    // The handler gets the state by reference; the shared_ptr captured here keeps it alive while
    // the band is waited for.
    return json_route<Record>([handler, state](Record record) -> boost::asio::awaitable<Reply> {
        co_return api::json_ok(api::reply_text(co_await handler(*state, std::move(record))));
    });
}

// The call runs as a task of its own: the client going away ends only this wait for its reply.
server::Handler call_route(std::shared_ptr<const GatewayState> state, boost::asio::any_io_executor executor) {
    return json_route<api::CallRequest>([state, executor](api::CallRequest record) -> boost::asio::awaitable<Reply> {
        // Without an executor in the options, the call runs on the one that serves this request.
        auto where = executor ? executor : co_await boost::asio::this_coro::executor;
        // Room for one value is enough: the task sends a single reply, so try_send need not wait
        // for the reader.
        auto [tx, rx] = common::async::make_channel<BandCallResult>(1);
        // The spawned lambda captures nothing and takes all it needs as parameters. Parameters
        // move into the coroutine's frame, while captures would die with the temporary closure as
        // soon as co_spawn returns. The strand keeps the steps of one call from running at the
        // same time.
        boost::asio::co_spawn(
            boost::asio::make_strand(where),
            [](GatewayState s, api::CallRequest r,
               common::async::Sender<BandCallResult> out) -> boost::asio::awaitable<void> {
                (void)out.try_send(co_await api::post_call(std::move(s), std::move(r)));
            }(*state, std::move(record), std::move(tx)),
            boost::asio::detached);
        auto reply = co_await rx.recv();
        // Empty when the task ended without sending, for instance through an exception: its Sender
        // goes with the frame and the channel closes. The client then hears that the call was
        // cancelled.
        if (!reply) {
            co_return api::json_ok(common::json::encode(
                BandCallResult{false, std::nullopt, std::nullopt, std::string(api::text(ApiText::call_cancelled))}));
        }
        co_return api::json_ok(common::json::encode(*reply));
    });
}

server::Route row(std::string method, std::string pattern, server::Handler handler, server::RoutePolicy policy) {
    return server::Route{.method = std::move(method),
                         .pattern = std::move(pattern),
                         .handler = std::move(handler),
                         .body_limit = api::BODY_LIMIT,
                         .policy = policy};
}

}  // namespace

std::unique_ptr<server::App> build_router(GatewayState gateway, std::string_view token, RouterOptions options) {
    // Token, debug switch and origins are read once, while the router is built; a later change of
    // the environment has no effect on it.
    const auto setting = api::TokenSetting::of(token);
    // Only the exact value "1" switches debug on. "true", an unset variable or a missing
    // environment function leave it off.
    const bool debug = options.environment && options.environment("BAND_DEBUG") == std::optional<std::string>("1");
    auto cors = std::make_shared<const Cors>(api::allowed_origins(options.shell_origins, options.environment));
    auto state = std::make_shared<const GatewayState>(std::move(gateway));

    auto app = std::make_unique<server::App>(api::BODY_LIMIT);
    auto& routes = app->routes();
    routes.add(row("POST", "/notify", action_route(&api::post_notify, state), GUARDED | JSON_BODY));
    routes.add(row(
        "GET", "/status",
        [state](Request&, Context&) -> boost::asio::awaitable<Reply> {
            co_return api::json_ok(api::get_status(*state));
        },
        GUARDED));
    routes.add(row("POST", "/call", call_route(state, options.executor), GUARDED | JSON_BODY));
    routes.add(row("POST", "/dismiss", action_route(&api::post_dismiss, state), GUARDED | JSON_BODY));
    routes.add(row(
        "GET", "/events/{id}",
        [state](Request&, Context& context) -> boost::asio::awaitable<Reply> {
            co_return api::json_ok(api::get_events(*state, context.param("id")));
        },
        GUARDED));
    // With debug off the row does not exist at all, so its path is treated like an unknown one
    // instead of being refused by a handler.
    if (debug) routes.add(row("POST", "/debug/raw", action_route(&api::post_debug_raw, state), GUARDED | JSON_BODY));
    // Policy 0 lets a health probe in without a token.
    routes.add(row(
        "GET", "/health",
        [](Request&, Context&) -> boost::asio::awaitable<Reply> {
            co_return server::text_reply(200, "ok", "text/plain; charset=utf-8");
        },
        0));

    // Head checks, in order: the preflight is answered before any token is asked for. Each is decided on the
    // head alone, so none costs a request a frame of its own.
    app->add_head_check([cors](const Request& head, Context&) -> std::optional<Reply> {
        if (!Cors::is_preflight(head)) return std::nullopt;
        return cors->preflight(head);
    });
    // A guarded row needs the token; other paths pass. The 401 carries the CORS headers too, since
    // a page from an admitted origin could not read the status without them.
    app->add_head_check([cors, setting](const Request& head, Context& context) -> std::optional<Reply> {
        if (!row_has(context, GUARDED) || api::require_band_token(setting, head.headers)) return std::nullopt;
        Reply refused{.status = 401};
        cors->decorate(head, refused);
        return refused;
    });
    // Comes after the token check, so a request lacking both a token and the JSON type is answered
    // 401, not 415.
    app->add_head_check([cors](const Request& head, Context& context) -> std::optional<Reply> {
        if (!row_has(context, JSON_BODY)) return std::nullopt;
        auto refused = api::content_type_rejection(head.headers);
        if (!refused) return std::nullopt;
        Reply reply = text_of(*refused);
        cors->decorate(head, reply);
        return reply;
    });
    // An inner layer, so that a refusal for size passes through the CORS layer below on its way
    // out.
    app->add_inner_layer(server::body_limit_layer);
    app->add_outer_layer(
        [cors](Request& request, Context& context, server::Next next) -> boost::asio::awaitable<Reply> {
            // Decorated after next has returned, which covers the replies of handlers and inner
            // layers alike.
            Reply reply = co_await next(request, context);
            cors->decorate(request, reply);
            co_return reply;
        });
    return app;
}

std::expected<std::unique_ptr<ApiListener>, std::error_code> ApiListener::bind(
    boost::asio::io_context& io, const server::App& app, const boost::asio::ip::tcp::endpoint& endpoint) {
    // A port that cannot be bound comes back as an error code for the caller to judge, and no
    // listener is made.
    auto http = server::HttpServer::start(io, app, endpoint);
    if (!http) return std::unexpected(http.error());
    return std::unique_ptr<ApiListener>(new ApiListener(std::move(*http)));
}

ApiListener::ApiListener(std::unique_ptr<server::HttpServer> http) : http_(std::move(http)) {}
ApiListener::~ApiListener() = default;
boost::asio::ip::tcp::endpoint ApiListener::local_endpoint() const { return http_->local_endpoint(); }
void ApiListener::stop() { http_->stop(); }

}  // namespace band
