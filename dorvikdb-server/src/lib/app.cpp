#include "dorvikdb/server/app.hpp"

#include "dorvikdb/server/auth.hpp"
#include "dorvikdb/server/cors.hpp"
#include "dorvikdb/server/errors.hpp"
#include "lib/user.hpp"

#include <dorvikdb/facade/database.hpp>

namespace dorvikdb::server {

namespace {

bool is_writing_method(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

}  // namespace

UserCtx effective_user(const Context& context) {
    if (context.user) return *context.user;
    if (context.state->auth() != nullptr) return UserCtx{};
    return UserCtx::admin();
}

boost::asio::awaitable<Reply> auth_middleware(Request& request, Context& context, Next next) {
    const AuthState* auth = context.state->auth();
    // A layer in front (the hub's) that already knows the caller keeps its answer.
    if (!context.user) {
        if (auth == nullptr) {
            context.user = UserCtx::admin();
        } else {
            switch (auth->check(request.headers)) {
                case AccessOutcome::Authenticated:
                    context.user = UserCtx{auth->name(), {"_admin"}};
                    break;
                case AccessOutcome::WrongCredentials:
                    co_return unauthorized_response("Name or password is incorrect.");
                case AccessOutcome::NoCredentials:
                    if (!is_anonymous_path(request.method, request.path)) {
                        co_return unauthorized_response(request.path.starts_with("/_")
                                                            ? NOT_SERVER_ADMIN
                                                            : "You are not authorized to access this db.");
                    }
                    context.user = UserCtx{};
                    break;
            }
        }
    }
    co_return co_await next(request, context);
}

boost::asio::awaitable<Reply> access_layer(Request& request, Context& context, Next next) {
    if (context.match.route->access == Access::Admin && !effective_user(context).is_admin()) {
        co_return unauthorized_response(NOT_SERVER_ADMIN);
    }
    co_return co_await next(request, context);
}

boost::asio::awaitable<Reply> body_limit_layer(Request& request, Context& context, Next next) {
    if (context.body_too_large || request.body.size() > context.body_limit) {
        co_return text_reply(413, "length limit exceeded");
    }
    co_return co_await next(request, context);
}

boost::asio::awaitable<Reply> update_notify_middleware(Request& request, Context& context, Next next) {
    const bool writing = is_writing_method(request.method) && !context.match.route->read_only;
    Reply reply = co_await next(request, context);
    if (writing && reply.status >= 200 && reply.status <= 299) context.state->note_update();
    co_return reply;
}

std::unique_ptr<App> build_app(Database db, const ServerConfig& config, TaskRegistry task_registry) {
    std::shared_ptr<const AuthState> auth;
    if (config.admin) {
        auth = std::make_shared<const AuthState>(*config.admin, config.session_timeout, config.trust_forwarded_proto);
    }
    ServerState state(std::make_shared<const Database>(std::move(db)), config.db_name, std::move(auth));
    state.set_task_registry(std::move(task_registry));
    auto app = std::make_unique<App>(std::move(state), config.body_limit);
    app->routes().add(build_routes());
    // Added innermost first: each layer goes outside the ones before it.
    app->add_inner_layer(update_notify_middleware);
    app->add_inner_layer(body_limit_layer);
    app->add_inner_layer(access_layer);
    app->add_outer_layer(normalize_error_response);
    app->add_outer_layer(auth_middleware);
    if (!config.cors_origins.empty()) app->add_outer_layer(cors_layer(cors_origins(config.cors_origins)));
    app->add_outer_layer(add_nosniff_header);
    return app;
}

}  // namespace dorvikdb::server
