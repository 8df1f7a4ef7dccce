/*
 * Checks requests against the single configured administrator, by Basic credentials first and
 * otherwise by the token in a session cookie. Tokens enter an in-memory map at session creation,
 * are renewed or dropped when a request is checked, and leave it when the session is ended. Access
 * to that map goes through one mutex, because requests may share the object through const methods.
 * A token is looked up as a whole string and not decoded for the lookup, so a session ends at the
 * latest with the object that holds the map.
 */
#include "auth/auth.hpp"

#include "dorvikdb/server/http.hpp"
#include "dorvikdb/server/tasks.hpp"

#include <common/base64.hpp>
#include <common/text.hpp>
#include <common/try.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace dorvikdb::server {

namespace {

// Every byte of the longer text is looked at, a missing one counting as zero, and the lengths too; nothing
// exits early, so the time depends on the lengths only.
bool equal_in_constant_time(std::string_view given, std::string_view expected) {
    const std::size_t length = std::max(given.size(), expected.size());
    // The length check is needed because missing bytes count as zero: "a" and "a" followed by a
    // zero byte would otherwise compare equal.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < length; ++i) {
        const auto a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
        const auto b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0u;
        difference |= a ^ b;
    }
    return difference == 0;
}

bool is_https_forwarded(const Headers& headers) {
    const auto value = headers.get("x-forwarded-proto");
    if (!value || !is_visible_header_value(*value)) return false;
    // With a list such as "https, http" the first entry decides; without a comma, find gives npos
    // and the whole value is taken.
    return iequals(trim_ows(value->substr(0, value->find(','))), "https");
}

}  // namespace

std::optional<BasicCredentials> basic_credentials(const Headers& headers) {
    const auto value = headers.get("authorization");
    if (!value || !is_visible_header_value(*value)) return std::nullopt;
    const auto space = value->find(' ');
    if (space == std::string_view::npos || !iequals(value->substr(0, space), "basic")) return std::nullopt;
    auto decoded = common::base64_decode(trim_ows(value->substr(space + 1)));
    if (!decoded || !common::is_valid_utf8(*decoded)) return std::nullopt;
    // The first colon splits the text, so a password may hold colons: "u:p:q" gives the name "u"
    // and the password "p:q".
    const auto colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

// The result is a view into the header text and must not outlive it. The cookie name is matched
// case-sensitively, and the value may itself contain '='.
std::optional<std::string_view> auth_session_cookie(const Headers& headers) {
    for (const std::string_view value : headers.all("cookie")) {
        if (!is_visible_header_value(value)) continue;
        std::string_view rest = value;
        while (true) {
            const auto semicolon = rest.find(';');
            const std::string_view piece = trim_ows(rest.substr(0, semicolon));
            const auto equals = piece.find('=');
            if (equals != std::string_view::npos && piece.substr(0, equals) == "AuthSession") {
                return piece.substr(equals + 1);
            }
            // Leaving here on the last piece is required: npos + 1 wraps to 0, so the loop would
            // read the same piece forever.
            if (semicolon == std::string_view::npos) break;
            rest.remove_prefix(semicolon + 1);
        }
    }
    return std::nullopt;
}

bool is_well_formed_session_cookie(std::string_view value) {
    const auto decoded = common::base64url_decode(value, {.allow_nonzero_trailing_bits = true});
    // Matches the name:time:id text built in create_session; a name with colons of its own adds
    // more, hence "at least". Whether such a session exists is not checked.
    return decoded && std::count(decoded->begin(), decoded->end(), ':') >= 2;
}

AuthState::AuthState(AdminCredentials admin, AuthOptions options)
    : admin_(std::move(admin)), options_(std::move(options)) {}

bool AuthState::verify_credentials(std::string_view name, std::string_view password) const {
    const bool name_ok = equal_in_constant_time(name, admin_.name);
    const bool password_ok = equal_in_constant_time(password, admin_.password);
    // Both comparisons have already run, so a wrong name doesn't skip the password check.
    return name_ok & password_ok;
}

AccessOutcome AuthState::check(const Headers& headers) const {
    // A malformed or non-Basic Authorization header yields no credentials here, so the cookie
    // still gets its chance.
    if (auto credentials = basic_credentials(headers)) {
        return verify_credentials(credentials->name, credentials->password) ? AccessOutcome::Authenticated
                                                                            : AccessOutcome::WrongCredentials;
    }
    const auto cookie = auth_session_cookie(headers);
    if (!cookie || cookie->empty()) return AccessOutcome::NoCredentials;
    std::lock_guard lock(sessions_mutex_);
    const auto now = options_.clock.now();
    const auto found = sessions_.find(std::string(*cookie));
    if (found == sessions_.end()) return AccessOutcome::NoCredentials;
    // The limit itself counts as expired: with a 600 s timeout and last use at 0, a request at 599
    // s renews the session until 1199 s, while one at 600 s is refused.
    if (now - found->second >= options_.timeout) {
        sessions_.erase(found);
        return AccessOutcome::NoCredentials;
    }
    found->second = now;
    return AccessOutcome::Authenticated;
}

std::expected<std::string, common::RandomError> AuthState::create_session() const {
    TRY_ASSIGN(id, common::random_uuid_hex());
    // The time is in uppercase hex, so second 255 gives "name:FF:id"; the random id keeps tokens
    // of the same second apart.
    const std::string text = fmt::format("{}:{:X}:{}", admin_.name, unix_now_secs(), id);
    std::string token = common::base64url_encode(text);
    std::lock_guard lock(sessions_mutex_);
    const auto now = options_.clock.now();
    // Removes sessions whose cookie is never presented again, which check would not reach; each
    // creation walks the whole map.
    std::erase_if(sessions_, [&](const auto& session) { return now - session.second >= options_.timeout; });
    sessions_.insert_or_assign(token, now);
    return token;
}

void AuthState::end_session(const Headers& headers) const {
    const auto cookie = auth_session_cookie(headers);
    if (!cookie || cookie->empty()) return;
    std::lock_guard lock(sessions_mutex_);
    sessions_.erase(std::string(*cookie));
}

// May include expired sessions that neither check nor a sweep has removed yet.
std::size_t AuthState::session_count() const {
    std::lock_guard lock(sessions_mutex_);
    return sessions_.size();
}

std::string AuthState::session_cookie_header(std::string_view token, const Headers& headers) const {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(options_.timeout);
    // Rounds up to whole seconds, so 1500 ms becomes 2 and the cookie's age isn't cut below the
    // session's idle time.
    const auto max_age = static_cast<uint64_t>(whole.count()) + (whole < options_.timeout ? 1 : 0);
    std::string out =
        fmt::format("AuthSession={}; Version=1; Max-Age={}; Path=/; HttpOnly; SameSite=Strict", token, max_age);
    if (options_.trust_forwarded_proto && is_https_forwarded(headers)) out += "; Secure";
    return out;
}

bool is_anonymous_path(std::string_view method, std::string_view path) {
    if (path.empty()) path = "/";
    if (path == "/" || path == "/_session" || path == "/_uuids") return true;
    const bool read = method == "GET" || method == "HEAD";
    // The slash in the prefix keeps a path like "/_utilsx" from matching.
    if (path == "/_utils" || path.starts_with("/_utils/")) return read;
    if (path == "/_active_tasks") return !read;
    return false;
}

}  // namespace dorvikdb::server
