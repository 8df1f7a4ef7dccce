// The one administrator identity and how a request proves it: Basic credentials or an AuthSession cookie of a
// session kept in memory. Passwords, Authorization headers and session tokens are never logged.
#pragma once

#include "dorvikdb/server/config.hpp"

#include <common/async/clock.hpp>
#include <common/random.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dorvikdb::server {

class Headers;

inline constexpr std::string_view MALFORMED_SESSION_COOKIE = "Malformed AuthSession cookie. Please clear your cookies.";
inline constexpr std::string_view WRONG_CREDENTIALS = "Name or password is incorrect.";
inline constexpr std::string_view NOT_AUTHORIZED_FOR_DB = "You are not authorized to access this db.";
inline constexpr std::string_view CLEARING_SESSION_COOKIE =
    "AuthSession=; Version=1; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";

struct BasicCredentials {
    std::string name;
    std::string password;
};

// The Basic credentials of the first Authorization header; none when it is absent or malformed.
std::optional<BasicCredentials> basic_credentials(const Headers& headers);
// The value of the first AuthSession cookie of the Cookie headers (possibly empty); none without one.
std::optional<std::string_view> auth_session_cookie(const Headers& headers);
// Unpadded url-safe base64 (non-zero trailing bits tolerated) whose bytes hold at least two ':'.
bool is_well_formed_session_cookie(std::string_view value);

enum class AccessOutcome { Authenticated, NoCredentials, WrongCredentials };

struct AuthOptions {
    std::chrono::nanoseconds timeout = std::chrono::seconds(600);  // idle lifetime of a session
    // Mark the cookie Secure when x-forwarded-proto says https.
    bool trust_forwarded_proto = false;
    // Monotonic: session expiry never follows the wall clock.
    common::async::Clock clock = common::async::Clock::steady();
};

class AuthState {
public:
    AuthState(AdminCredentials admin, AuthOptions options);

    // Basic credentials decide when present (the cookie is not looked at); otherwise a live session named by
    // the cookie is accepted and its idle time starts again, and an expired one is removed.
    AccessOutcome check(const Headers& headers) const;
    // Both texts compared in full, in time that depends only on their lengths.
    bool verify_credentials(std::string_view name, std::string_view password) const;
    // A fresh token, stored as used now, after the expired sessions are swept out; none when the system
    // random source fails.
    std::expected<std::string, common::RandomError> create_session() const;
    // Removes the session the request's cookie names, if any.
    void end_session(const Headers& headers) const;
    // The Set-Cookie value of a login or refresh for `token`.
    std::string session_cookie_header(std::string_view token, const Headers& headers) const;

    const std::string& name() const { return admin_.name; }
    std::chrono::nanoseconds timeout() const { return options_.timeout; }
    std::size_t session_count() const;

private:
    AdminCredentials admin_;
    AuthOptions options_;
    mutable std::mutex sessions_mutex_;
    // token -> last accepted use; guarded by sessions_mutex_, held for one lookup, sweep, insert or removal.
    mutable std::unordered_map<std::string, common::async::Clock::time_point> sessions_;
};

// Anonymous without credentials: the root, the session and UUID paths, the UI pages for GET and HEAD, and
// "/_active_tasks" for every method but GET and HEAD.
bool is_anonymous_path(std::string_view method, std::string_view path);

}  // namespace dorvikdb::server
