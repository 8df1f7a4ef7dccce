#include "backend/security/route_view.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace tezgaro::backend::security {

namespace {

std::string_view without_outer_slashes(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

// The segments the handler is served, joined by "/" with the trailing empty ones left out: the literals of the
// route's pattern and the match's parameters. None when a one-segment parameter holds a "/": its segments would
// then differ from every path split at "/", while the joined text might not.
std::optional<std::string> served_path(const dorvikdb::server::RouteMatch& match) {
    std::string out;
    std::size_t param = 0;
    std::string_view pattern = without_outer_slashes(match.route->pattern);
    for (bool first = true;; first = false) {
        const auto slash = pattern.find('/');
        const std::string_view segment = pattern.substr(0, slash);
        if (!first) out += '/';
        if (!segment.starts_with('{')) {
            out += segment;
        } else {
            if (param >= match.params.size()) return std::nullopt;
            const std::string_view value = match.params[param++].value;
            if (!segment.starts_with("{*") && value.find('/') != std::string_view::npos) return std::nullopt;
            out += value;
        }
        if (slash == std::string_view::npos) break;
        pattern.remove_prefix(slash + 1);
    }
    while (out.ends_with('/')) out.pop_back();
    return out;
}

// Segment for segment, as the decoded path split at "/" without its outer slashes.
bool spells(const dorvikdb::server::RouteMatch& match, std::string_view decoded) {
    const auto served = served_path(match);
    return served && *served == without_outer_slashes(decoded);
}

}  // namespace

bool serves_decoded_path(const dorvikdb::server::RouteMatch& match, std::string_view decoded) {
    if (match.outcome != dorvikdb::server::RouteMatch::Outcome::Found || match.route == nullptr) return false;
    return spells(match, decoded);
}

Method method_bit(std::string_view method) {
    constexpr std::array<std::pair<std::string_view, Method>, 6> NAMES = {{
        {"OPTIONS", OPTIONS},
        {"GET", GET},
        {"HEAD", HEAD},
        {"POST", POST},
        {"PUT", PUT},
        {"DELETE", DELETE},
    }};
    for (const auto& [name, bit] : NAMES) {
        if (name == method) return bit;
    }
    return NO_METHOD;
}

}  // namespace tezgaro::backend::security
