#include "dorvikdb/server/auth.hpp"

#include "dorvikdb/server/http.hpp"
#include "lib/text.hpp"

#include <common/base64.hpp>

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace dorvikdb::server {

namespace {

// Equal texts of any lengths compared in time that depends only on their lengths: both are hashed first.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
    unsigned char da[SHA256_DIGEST_LENGTH];
    unsigned char db[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
    SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
    const bool same_digest = CRYPTO_memcmp(da, db, SHA256_DIGEST_LENGTH) == 0;
    return same_digest & (a.size() == b.size());
}

}  // namespace

std::optional<BasicCredentials> basic_credentials(const Headers& headers) {
    const auto value = headers.get("authorization");
    if (!value || !is_visible_header_value(*value)) return std::nullopt;
    const auto space = value->find(' ');
    if (space == std::string_view::npos || !iequals(value->substr(0, space), "basic")) return std::nullopt;
    auto decoded = common::base64_decode(trim_ows(value->substr(space + 1)));
    if (!decoded || !is_valid_utf8(*decoded)) return std::nullopt;
    const auto colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

AuthState::AuthState(AdminCredentials admin, std::chrono::nanoseconds timeout, bool trust_forwarded_proto)
    : admin_(std::move(admin)), timeout_(timeout), trust_forwarded_proto_(trust_forwarded_proto) {}

bool AuthState::verify_credentials(std::string_view name, std::string_view password) const {
    const bool name_ok = equal_in_constant_time(name, admin_.name);
    const bool password_ok = equal_in_constant_time(password, admin_.password);
    return name_ok & password_ok;
}

AccessOutcome AuthState::check(const Headers& headers) const {
    if (auto credentials = basic_credentials(headers)) {
        return verify_credentials(credentials->name, credentials->password) ? AccessOutcome::Authenticated
                                                                            : AccessOutcome::WrongCredentials;
    }
    return AccessOutcome::NoCredentials;
}

bool is_anonymous_path(std::string_view method, std::string_view path) {
    if (path.empty()) path = "/";
    if (path == "/" || path == "/_session" || path == "/_uuids") return true;
    const bool read = method == "GET" || method == "HEAD";
    if (path == "/_utils" || path.starts_with("/_utils/")) return read;
    if (path == "/_active_tasks") return !read;
    return false;
}

}  // namespace dorvikdb::server
