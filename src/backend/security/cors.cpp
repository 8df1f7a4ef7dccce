/*
 * One whole-value comparison decides whether a request's `Origin` belongs to the web view, and the
 * reply's headers are then written or stripped to match. The result of `allowed_origin` is the
 * switch `apply_cors_headers` takes, so a missing origin and a foreign one end the same way.
 * Nothing is kept between requests.
 */
#include "backend/security/cors.hpp"

#include "build_settings.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace tezgaro::backend::security {

namespace {

constexpr std::string_view ALLOW_ORIGIN = "Access-Control-Allow-Origin";
constexpr std::string_view ALLOW_CREDENTIALS = "Access-Control-Allow-Credentials";
constexpr std::string_view ALLOW_METHODS = "Access-Control-Allow-Methods";
constexpr std::string_view ALLOW_HEADERS = "Access-Control-Allow-Headers";
constexpr std::string_view ALLOW_PREFIX = "Access-Control-Allow-";

// Most replies carry none of the four: one look at the names spares four passes of erasing.
bool has_allow_header(const dorvikdb::server::Headers& headers) {
    return std::ranges::any_of(headers.fields(), [](const auto& field) {
        const std::string_view name = field.first;
        return name.size() > ALLOW_PREFIX.size() &&
            dorvikdb::server::iequals(name.substr(0, ALLOW_PREFIX.size()), ALLOW_PREFIX);
    });
}

}  // namespace

std::optional<std::string_view> allowed_origin(const dorvikdb::server::Headers& request_headers) {
    const auto origin = request_headers.get("Origin");
    if (!origin || !dorvikdb::server::is_visible_header_value(*origin)) return std::nullopt;
    // The whole value must match: another port, another letter case or a trailing "/" makes it a
    // foreign origin.
    if (std::ranges::find(build_settings::WEBVIEW_ORIGINS, *origin) == build_settings::WEBVIEW_ORIGINS.end()) {
        return std::nullopt;
    }
    return origin;
}

void apply_cors_headers(dorvikdb::server::Headers& reply_headers, std::optional<std::string_view> origin) {
    if (!origin) {
        if (!has_allow_header(reply_headers)) return;
        for (const auto name : {ALLOW_ORIGIN, ALLOW_CREDENTIALS, ALLOW_METHODS, ALLOW_HEADERS})
            reply_headers.erase(name);
        return;
    }
    // The matched origin is echoed instead of "*", which browsers refuse for requests with
    // credentials.
    reply_headers.set(ALLOW_ORIGIN, std::string(*origin));
    // The reply now depends on who asked, so a cache must not serve it to another origin.
    reply_headers.set("Vary", "Origin");
    reply_headers.set(ALLOW_CREDENTIALS, "true");
    reply_headers.set(ALLOW_METHODS, "GET, POST, PUT, DELETE, OPTIONS, HEAD");
    reply_headers.set(ALLOW_HEADERS, "Content-Type, Authorization, X-Requested-With, Accept, Origin, X-Pairing-Key");
}

}  // namespace tezgaro::backend::security
