/*
 * Serves session lookup, login and logout on the AuthState held by the server state. A null
 * AuthState means that no administrator is configured, and lookup and login then give the same
 * fixed administrator reply. Otherwise login verifies the credentials, creates a session and sends
 * its token as a cookie, lookup judges the headers of the request, and logout ends the session.
 * Logout and a refused login both send the clearing cookie.
 */
#include "routes/session.hpp"

#include "auth/auth.hpp"
#include "dorvikdb/server/errors.hpp"
#include "extract/query.hpp"

#include <common/json.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <fmt/format.h>

namespace dorvikdb::server::routes {

namespace {

namespace json = boost::json;

constexpr std::string_view LOGIN_CONTENT_TYPES =
    "Content-Type must be 'application/x-www-form-urlencoded' or 'application/json'";

json::array handlers() { return json::array{"cookie", "default"}; }

json::object admin_user(std::string_view name) {
    return json::object{{"name", name}, {"roles", json::array{"_admin"}}};
}

// Every caller is administrator without a configured one: a fixed answer and a fixed cookie.
Reply fixed_admin_session_reply(uint16_t status) {
    json::object info{{"authenticated", "cookie"}, {"authentication_handlers", handlers()}};
    Reply reply =
        json_reply(status, json::object{{"info", std::move(info)}, {"ok", true}, {"userCtx", admin_user("admin")}});
    reply.headers.add("Set-Cookie", fmt::format("AuthSession={}; Version=1; Path=/; HttpOnly", FIXED_SESSION_TOKEN));
    return reply;
}

Reply with_clearing_cookie(Reply reply) {
    reply.headers.add("Set-Cookie", std::string(CLEARING_SESSION_COOKIE));
    return reply;
}

// The login form: a JSON object, or form pairs (the last of a repeated name wins); none for any other type.
std::optional<json::object> login_body(const Request& request) {
    const auto type = request.headers.get("content-type");
    if (!type || !is_visible_header_value(*type)) return std::nullopt;
    // Matching the prefix lets parameters through, as in "application/json; charset=utf-8".
    if (type->starts_with("application/json")) {
        auto parsed = common::json::parse(request.body);
        if (parsed && parsed->is_object()) return std::move(parsed->as_object());
        // Broken JSON, or JSON that is no object, gives an empty object and not nullopt: the type
        // was acceptable, so the caller answers with wrong credentials instead of a content type
        // error.
        return json::object{};
    }
    if (type->starts_with("application/x-www-form-urlencoded")) {
        json::object out;
        for (auto& [name, value] : parse_form_pairs(request.body)) out[name] = value;
        return out;
    }
    return std::nullopt;
}

}  // namespace

boost::asio::awaitable<Reply> get_session(Request& request, Context& context) {
    const AuthState* auth = context.state->auth();
    if (auth == nullptr) co_return fixed_admin_session_reply(200);
    // Affects the wording of the reply alone, while check() decides the outcome. An authenticated
    // request with both an Authorization header and a cookie is reported as "default".
    const bool authorization = request.headers.contains("authorization");
    switch (auth->check(request.headers)) {
        case AccessOutcome::Authenticated: {
            json::object info{{"authenticated", authorization ? "default" : "cookie"},
                              {"authentication_handlers", handlers()}};
            co_return json_reply(
                200, json::object{{"info", std::move(info)}, {"ok", true}, {"userCtx", admin_user(auth->name())}});
        }
        // Bringing no credentials is no error here: the reply is a 200 with a null name and no
        // roles.
        case AccessOutcome::NoCredentials: {
            json::object user{{"name", nullptr}, {"roles", json::array{}}};
            co_return json_reply(200,
                                 json::object{{"info", json::object{{"authentication_handlers", handlers()}}},
                                              {"ok", true},
                                              {"userCtx", std::move(user)}});
        }
        // Leaves the switch for the unauthorized reply after it.
        case AccessOutcome::WrongCredentials:
            break;
    }
    co_return unauthorized_response(WRONG_CREDENTIALS);
}

boost::asio::awaitable<Reply> post_session(Request& request, Context& context) {
    const AuthState* auth = context.state->auth();
    // The body is not looked at in this case.
    if (auth == nullptr) co_return fixed_admin_session_reply(200);
    const auto body = login_body(request);
    if (!body) co_return error_response(ServerError::BadContentType, LOGIN_CONTENT_TYPES);
    const auto* name = body->if_contains("name");
    const auto* password = body->if_contains("password");
    const bool strings = name && name->is_string() && password && password->is_string();
    // `strings` has to be tested first: it keeps the pointers from being dereferenced when a
    // member is absent, and as_string() from being called on another type.
    if (!strings || !auth->verify_credentials(name->as_string(), password->as_string())) {
        co_return with_clearing_cookie(unauthorized_response(WRONG_CREDENTIALS));
    }
    const auto created = auth->create_session();
    if (!created) co_return db_error_response(DbError::database(created.error().message));
    const std::string& token = *created;
    // A view into `body`, which stays in the coroutine frame until the reply is built.
    const std::string_view submitted = name->as_string();
    Reply reply = json_reply(
        200,
        json::object{
            {"name", submitted}, {"ok", true}, {"roles", json::array{"_admin"}}, {"userCtx", admin_user(submitted)}});
    reply.headers.add("Set-Cookie", auth->session_cookie_header(token, request.headers));
    co_return reply;
}

boost::asio::awaitable<Reply> delete_session(Request& request, Context& context) {
    // Without a configured administrator there is no session to end, and the reply is the same
    // either way.
    if (const AuthState* auth = context.state->auth()) auth->end_session(request.headers);
    co_return with_clearing_cookie(json_reply(200, json::object{{"ok", true}}));
}

}  // namespace dorvikdb::server::routes
