/*
 * Decides which host names and addresses a request may be addressed to. build_host_allow_list
 * turns the configuration into a list once, and host_check_middleware wraps that list in a layer
 * that tests each request before passing it on. Configured entries and request values both go
 * through parse_allowed_host, so they are compared in one normal form: address bytes or a lowered
 * name. A request value first loses its port in without_port.
 */
#include "host/host.hpp"

#include "dorvikdb/server/errors.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>

namespace dorvikdb::server {

namespace {

// N must match the family, 4 for AF_INET and 16 for AF_INET6, because inet_pton writes that many
// bytes into the array. The text is copied since a string_view need not end in a null byte.
template <std::size_t N>
std::optional<std::array<uint8_t, N>> parse_address(std::string_view text, int family) {
    // inet_pton takes the strict standard forms only: four decimal parts without leading zeros, or RFC 4291 text.
    const std::string copy(text);
    std::array<uint8_t, N> out{};
    if (inet_pton(family, copy.c_str(), out.data()) != 1) return std::nullopt;
    return out;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_';
}

// Any 127.x.x.x address counts, but for IPv6 only ::1 does. The name is compared as is, which
// relies on parse_allowed_host having lowered it.
bool is_loopback(const AllowedHost& host) {
    if (const auto* v4 = std::get_if<std::array<uint8_t, 4>>(&host)) return (*v4)[0] == 127;
    if (const auto* v6 = std::get_if<std::array<uint8_t, 16>>(&host)) {
        return std::all_of(v6->begin(), v6->end() - 1, [](uint8_t b) { return b == 0; }) && v6->back() == 1;
    }
    return std::get<std::string>(host) == "localhost";
}

// True for empty text too, so "host:" passes as a host with an empty port. The number's range is
// not checked.
bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host part of "host", "host:port", "[v6]" or "[v6]:port"; none when the rest is not a port.
std::optional<std::string_view> without_port(std::string_view text) {
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view rest = text.substr(close + 1);
        // The brackets stay in the result, so "[::1]:8080" gives "[::1]" and parse_allowed_host
        // will then accept nothing but an IPv6 address inside them.
        if (!rest.empty() && (rest.front() != ':' || !all_digits(rest.substr(1)))) return std::nullopt;
        return text.substr(0, close + 1);
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return text;
    // The split is at the first colon, so an IPv6 address without brackets yields none: "::1"
    // leaves ":1", which is not all digits.
    if (!all_digits(text.substr(colon + 1))) return std::nullopt;
    return text.substr(0, colon);
}

Reply refused(std::string_view host) {
    return error_response(ServerError::BadRequest,
                          "Host " + std::string(host) + " is not allowed (see --allowed-host)");
}

}  // namespace

std::optional<AllowedHost> parse_allowed_host(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.starts_with('[')) {
        if (text.size() < 2 || !text.ends_with(']')) return std::nullopt;
        if (auto v6 = parse_address<16>(text.substr(1, text.size() - 2), AF_INET6)) return *v6;
        return std::nullopt;
    }
    if (auto v4 = parse_address<4>(text, AF_INET)) return *v4;
    if (auto v6 = parse_address<16>(text, AF_INET6)) return *v6;
    if (!std::all_of(text.begin(), text.end(), is_name_char)) return std::nullopt;
    std::string lowered(text);
    for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return lowered;
}

std::optional<HostAllowList> build_host_allow_list(const ServerConfig& config) {
    const std::string_view bind = trim_ows(config.host);
    const auto bind_host = parse_allowed_host(bind);
    const bool loopback = bind_host && is_loopback(*bind_host);
    // A bind host that does not parse counts as not loopback, so without configured hosts it also
    // means no check.
    if (!loopback && config.allowed_hosts.empty()) return std::nullopt;
    // The three loopback spellings are listed even when the server is bound elsewhere and the list
    // exists only because of configured hosts.
    HostAllowList list = {std::string("localhost"), std::array<uint8_t, 4>{127, 0, 0, 1},
                          std::array<uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    // Entries that do not parse add nothing, and the search before push_back is what keeps the
    // list free of duplicates.
    auto append = [&](std::string_view text) {
        auto host = parse_allowed_host(trim_ows(text));
        if (host && std::find(list.begin(), list.end(), *host) == list.end()) list.push_back(std::move(*host));
    };
    append(bind);
    for (const auto& text : config.allowed_hosts) append(text);
    return list;
}

bool host_allowed(const HostAllowList& list, std::string_view text) {
    const auto host_part = without_port(text);
    if (!host_part) return false;
    const auto host = parse_allowed_host(*host_part);
    return host && std::find(list.begin(), list.end(), *host) != list.end();
}

namespace {

// The list is taken by value so that the coroutine frame owns a share of it while suspended.
boost::asio::awaitable<Reply> check_host(std::shared_ptr<const HostAllowList> list, Request& request, Context& context,
                                         Next next) {
    for (const std::string_view value : request.headers.all("host")) {
        // Tested first, because refused() copies the value into its message. The loop covers
        // repeated Host headers: one bad value refuses the request.
        if (!is_visible_header_value(value)) co_return error_response(ServerError::BadRequest, "Malformed Host header");
        if (!host_allowed(*list, value)) co_return refused(value);
    }
    if (request.authority_host && !host_allowed(*list, *request.authority_host)) {
        co_return refused(*request.authority_host);
    }
    co_return co_await next(request, context);
}

}  // namespace

Layer host_check_middleware(HostAllowList allow) {
    // Shared and const, so that concurrent requests and copies of the layer read one list without
    // a lock.
    auto list = std::make_shared<const HostAllowList>(std::move(allow));
    return [list](Request& request, Context& context, Next next) { return check_host(list, request, context, next); };
}

}  // namespace dorvikdb::server
