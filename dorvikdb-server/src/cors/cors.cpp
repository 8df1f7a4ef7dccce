/*
 * Normalises the configured origins once, then decides for each request whether the reply may name
 * the caller's origin. Blanks and trailing slashes are stripped while parsing, so matching a
 * request is a plain string comparison. The layer shares one immutable list between its calls and
 * wraps the rest of the chain, except for OPTIONS, which it answers without calling next.
 */
#include "cors/cors.hpp"

#include <algorithm>
#include <memory>

namespace dorvikdb::server {

namespace {

constexpr std::string_view ALLOW_METHODS = "GET,POST,PUT,DELETE,HEAD,OPTIONS";
constexpr std::string_view EXPOSE_HEADERS = "content-type,cache-control,etag";
constexpr std::string_view VARY = "origin, access-control-request-method, access-control-request-headers";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Refuses control characters other than tab, because an accepted origin can be written into a
// response header, where a line break would end the header early.
bool is_header_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

std::optional<std::string> allowed_origin(const CorsOrigins& origins, const Headers& headers) {
    // The wildcard is decided before the Origin header is looked at, so a request without one gets
    // "*" too.
    if (origins.any) return std::string("*");
    const auto origin = headers.get("origin");
    if (!origin) return std::nullopt;
    if (std::find(origins.allowed.begin(), origins.allowed.end(), *origin) == origins.allowed.end()) {
        return std::nullopt;
    }
    return std::string(*origin);
}

void add_common_headers(Reply& reply, const std::optional<std::string>& origin) {
    if (origin) reply.headers.set("Access-Control-Allow-Origin", *origin);
    // Set even when no origin was allowed, so that a cache does not hand a reply made for one
    // origin to another.
    reply.headers.set("Vary", std::string(VARY));
}

}  // namespace

std::optional<std::string> parse_cors_origin(std::string_view text) {
    text = trim_blanks(text);
    while (text.ends_with('/')) text.remove_suffix(1);
    if (text == "*") return std::string(text);
    std::string_view host;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (text.starts_with(scheme)) host = text.substr(scheme.size());
    }
    if (host.empty() || host.find('/') != std::string_view::npos) return std::nullopt;
    if (!is_header_value(text)) return std::nullopt;
    return std::string(text);
}

CorsOrigins cors_origins(std::span<const std::string> configured) {
    CorsOrigins out;
    for (const auto& entry : configured) {
        auto origin = parse_cors_origin(entry);
        if (!origin) continue;
        if (*origin == "*") out.any = true;
        out.allowed.push_back(std::move(*origin));
    }
    return out;
}

Layer cors_layer(CorsOrigins origins) {
    auto shared = std::make_shared<const CorsOrigins>(std::move(origins));
    return [shared](Request& request, Context& context, Next next) -> boost::asio::awaitable<Reply> {
        // An unlisted origin does not stop the request; its reply merely lacks
        // Access-Control-Allow-Origin. Captures live in the lambda object, not in the coroutine
        // frame, so the layer must still exist when this line runs.
        const auto origin = allowed_origin(*shared, request.headers);
        if (request.method == "OPTIONS") {
            Reply preflight;
            add_common_headers(preflight, origin);
            preflight.headers.set("Access-Control-Allow-Methods", std::string(ALLOW_METHODS));
            co_return preflight;
        }
        Reply reply = co_await next(request, context);
        add_common_headers(reply, origin);
        reply.headers.set("Access-Control-Expose-Headers", std::string(EXPOSE_HEADERS));
        co_return reply;
    };
}

}  // namespace dorvikdb::server
