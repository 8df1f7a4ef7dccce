// The document server's settings: one plain record, read once when the application is assembled.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb::server {

struct AdminCredentials {
    std::string name;
    std::string password;
};

// The session token "/_session" hands out when no administrator is configured. It is no session of the store
// (every caller is administrator then, and no cookie is checked), so it may be the same everywhere.
inline constexpr std::string_view FIXED_SESSION_TOKEN = "YWRtaW46MDpmaXhlZC1zZXNzaW9uLW9mLXRoZS1sYW4taHU";

inline constexpr std::size_t DEFAULT_BODY_LIMIT = 64u << 20;

struct ServerConfig {
    std::string host = "127.0.0.1";
    uint16_t port = 5984;  // read by whoever binds the listener, not by the application
    std::string db_name = "dorvikdb";
    std::vector<std::string> cors_origins;
    std::vector<std::string> allowed_hosts;
    std::vector<std::string> index_fields;
    // Absent: authentication is off and every caller acts as administrator.
    std::optional<AdminCredentials> admin;
    std::chrono::nanoseconds session_timeout = std::chrono::seconds(600);
    std::size_t body_limit = DEFAULT_BODY_LIMIT;
    bool trust_forwarded_proto = false;
    // The rows a listing or a feed reads at once: a longer reply goes out page by page.
    std::size_t reply_page_rows = 1000;
};

}  // namespace dorvikdb::server
