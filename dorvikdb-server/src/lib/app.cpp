/*
 * Assembles an App from a configuration and supplies the layers that each request passes on its
 * way to a route. The authentication layer settles context.user first; the access layer then reads
 * it through effective_user, the body limit is applied, and the innermost layer reports successful
 * writes to the shared state. A layer either replies itself, which keeps the request from
 * everything inside it, or awaits next and may alter the reply on its way out. The rest starts the
 * selector index's background coroutines and tells the caller when they end.
 */
#include "dorvikdb/server/app.hpp"

#include "auth/auth.hpp"
#include "cors/cors.hpp"
#include "dorvikdb/server/errors.hpp"
#include "host/host.hpp"
#include "lib/user.hpp"

#include <dorvikdb/changes/selector_index.hpp>
#include <dorvikdb/facade/database.hpp>

#include <boost/asio/co_spawn.hpp>

#include <optional>
#include <utility>

namespace dorvikdb::server {

namespace {

bool is_writing_method(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

}  // namespace

// A user already set in the context wins. Without one, configured authentication gives an empty
// user, while a server with no authentication treats everyone as admin.
UserCtx effective_user(const Context& context) {
    if (context.user) return *context.user;
    if (context.state->auth() != nullptr) return UserCtx{};
    return UserCtx::admin();
}

boost::asio::awaitable<Reply> auth_middleware(Request& request, Context& context, Next next) {
    const AuthState* auth = context.state->auth();
    // A layer in front (the hub's) that already knows the caller keeps its answer.
    if (context.user) co_return co_await next(request, context);
    if (auth == nullptr) {
        context.user = UserCtx::admin();
        co_return co_await next(request, context);
    }
    const auto cookie = auth_session_cookie(request.headers);
    const bool has_cookie = cookie && !cookie->empty();
    // Checked before any credentials, so a malformed cookie gets a 400 even when the request also
    // carries valid Basic credentials. An empty cookie counts as none.
    if (has_cookie && !is_well_formed_session_cookie(*cookie)) {
        co_return error_response(ServerError::BadRequest, MALFORMED_SESSION_COOKIE);
    }
    std::optional<std::string> refresh_cookie;
    UserCtx chosen;
    switch (auth->check(request.headers)) {
        case AccessOutcome::Authenticated:
            chosen = UserCtx{auth->name(), {"_admin"}};
            // The session is renewed only when no Basic credentials came along; with both present,
            // the cookie is left as it is.
            if (has_cookie && !basic_credentials(request.headers)) {
                refresh_cookie = auth->session_cookie_header(*cookie, request.headers);
            }
            break;
        case AccessOutcome::WrongCredentials:
            co_return unauthorized_response(WRONG_CREDENTIALS);
        case AccessOutcome::NoCredentials:
            // An anonymous path goes on with the empty user in chosen, which the access layer
            // still refuses on an admin route. Elsewhere the path picks the message: "/_x" gets
            // the server admin one, "/db/_x" the database one.
            if (!is_anonymous_path(request.method, request.path)) {
                co_return unauthorized_response(request.path.starts_with("/_") ? NOT_SERVER_ADMIN
                                                                               : NOT_AUTHORIZED_FOR_DB);
            }
            break;
    }
    if (!context.user) context.user = std::move(chosen);
    Reply reply = co_await next(request, context);
    // The login and logout routes set their own cookie; a sliding refresh never replaces it.
    if (refresh_cookie && !reply.headers.contains("set-cookie") && is_visible_header_value(*refresh_cookie)) {
        reply.headers.add("Set-Cookie", std::move(*refresh_cookie));
    }
    co_return reply;
}

// Dereferences the matched route unchecked, so it must run after routing has found one, and inside
// auth_middleware, which sets the user it judges.
boost::asio::awaitable<Reply> access_layer(Request& request, Context& context, Next next) {
    if (context.match.route->access == Access::Admin && !effective_user(context).is_admin()) {
        co_return unauthorized_response(NOT_SERVER_ADMIN);
    }
    co_return co_await next(request, context);
}

boost::asio::awaitable<Reply> body_limit_layer(Request& request, Context& context, Next next) {
    // The session sets the flag when it left an oversized body unread; request.body is then empty
    // and its size alone would pass. A body of exactly the limit is accepted: with a limit of 10,
    // 10 bytes pass and 11 get a 413.
    if (context.body_too_large || request.body.size() > context.body_limit) {
        co_return text_reply(413, "length limit exceeded");
    }
    co_return co_await next(request, context);
}

boost::asio::awaitable<Reply> update_notify_middleware(Request& request, Context& context, Next next) {
    // Local documents are not in the changes feed: their writes (every replication checkpoint) wake nothing.
    const Route& route = *context.match.route;
    // Settled before the call, because the inner layers receive the request by mutable reference.
    const bool writing =
        is_writing_method(request.method) && !route.read_only && !route.pattern.contains("/_local/");
    Reply reply = co_await next(request, context);
    // Only a 2xx reply counts as a write: a 201 notifies, a 409 does not.
    if (writing && reply.status >= 200 && reply.status <= 299) context.state->note_update();
    co_return reply;
}

std::unique_ptr<App> build_app(Database db, const ServerConfig& config, TaskRegistry task_registry) {
    // Stays null without a configured admin, which auth_middleware and effective_user read as
    // everyone being admin.
    std::shared_ptr<const AuthState> auth;
    if (config.admin) {
        const AuthOptions options{.timeout = config.session_timeout,
                                  .trust_forwarded_proto = config.trust_forwarded_proto};
        auth = std::make_shared<const AuthState>(*config.admin, options);
    }
    ServerState state(std::make_shared<const Database>(std::move(db)), config.db_name, std::move(auth));
    state.set_task_registry(std::move(task_registry));
    state.set_reply_page_rows(config.reply_page_rows);
    if (!config.index_fields.empty()) {
        state.set_selector_index(std::make_shared<changes::SelectorIndex>(config.index_fields));
    }
    // The state is moved into the App here, so its setters have to be called before this line.
    auto app = std::make_unique<App>(std::move(state), config.body_limit);
    app->routes().add(build_routes());
    // Added innermost first: each layer goes outside the ones before it.
    app->add_inner_layer(update_notify_middleware);
    app->add_inner_layer(body_limit_layer);
    app->add_inner_layer(access_layer);
    app->add_outer_layer(normalize_error_response);
    app->add_outer_layer(auth_middleware);
    // Being outside authentication, this layer also sees the 401 and 400 replies that
    // auth_middleware returns without calling next.
    if (!config.cors_origins.empty()) app->add_outer_layer(cors_layer(cors_origins(config.cors_origins)));
    if (auto hosts = build_host_allow_list(config)) app->add_outer_layer(host_check_middleware(std::move(*hosts)));
    app->add_outer_layer(add_nosniff_header);
    return app;
}

// Calls ended, if given, on both paths: directly, before returning, when there is no index,
// otherwise from the completion handler. That handler ignores the exception, so a failed warm-up
// is reported as ended too.
void warm_up_selector_index(const App& app, const boost::asio::any_io_executor& executor,
                             std::function<void()> ended) {
    const ServerState& state = app.state();
    if (!state.selector_index()) {
        if (ended) ended();
        return;
    }
    boost::asio::co_spawn(executor, changes::selector_index::warm_up(state.selector_index(), state.db()),
                          [ended = std::move(ended)](const std::exception_ptr&) {
                              if (ended) ended();
                          });
}

namespace {

// Lets go of the store's clone before the caller hears of the end, so the stop's last holder is not this.
boost::asio::awaitable<void> keep_then_let_go(std::shared_ptr<changes::SelectorIndex> index,
                                              std::optional<Database> db) {
    (void)co_await changes::selector_index::keep(*index, *db);
    // Coroutine parameters live as long as the coroutine's frame, so they are released by hand as
    // soon as the work is over.
    db.reset();
    index.reset();
}

}  // namespace

// The index and the database clone are taken now, not when the returned function is called, and
// that function holds them until its first call or its destruction. It starts the work once: a
// second call finds both empty and just runs ended.
std::function<void(std::function<void()>)> selector_index_keeper(const App& app,
                                                                 const boost::asio::any_io_executor& executor) {
    const ServerState& state = app.state();
    auto index = state.selector_index();
    std::optional<Database> db;
    if (index) db.emplace(state.db());
    return [index = std::move(index), db = std::move(db), executor](std::function<void()> ended) mutable {
        if (!index || !db) {
            if (ended) ended();
            return;
        }
        // A moved-from optional still counts as holding a value; exchange leaves a truly empty
        // one, which the check above relies on.
        boost::asio::co_spawn(executor, keep_then_let_go(std::exchange(index, nullptr), std::exchange(db, std::nullopt)),
                              [ended = std::move(ended)](const std::exception_ptr&) {
                                  if (ended) ended();
                              });
    };
}

}  // namespace dorvikdb::server
