// The one administrator identity and how a request proves it.
#pragma once

#include "dorvikdb/server/config.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace dorvikdb::server {

class Headers;

struct BasicCredentials {
    std::string name;
    std::string password;
};

// The Basic credentials of the first Authorization header; none when it is absent or malformed.
std::optional<BasicCredentials> basic_credentials(const Headers& headers);

enum class AccessOutcome { Authenticated, NoCredentials, WrongCredentials };

class AuthState {
public:
    AuthState(AdminCredentials admin, std::chrono::nanoseconds timeout, bool trust_forwarded_proto);

    AccessOutcome check(const Headers& headers) const;
    // Both texts compared in full, in time that does not depend on where they differ.
    bool verify_credentials(std::string_view name, std::string_view password) const;

    const std::string& name() const { return admin_.name; }
    std::chrono::nanoseconds timeout() const { return timeout_; }
    bool trust_forwarded_proto() const { return trust_forwarded_proto_; }

private:
    AdminCredentials admin_;
    std::chrono::nanoseconds timeout_;
    bool trust_forwarded_proto_;
};

// Anonymous without credentials: the root, the session and UUID paths, the UI pages for GET and HEAD, and
// "/_active_tasks" for every method but GET and HEAD.
bool is_anonymous_path(std::string_view method, std::string_view path);

}  // namespace dorvikdb::server
