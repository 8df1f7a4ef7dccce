#include "backend/security/route_view.hpp"

#include "backend/security/lan_surface.hpp"

#include <algorithm>
#include <array>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

namespace tezgaro::backend::security {

namespace {

using Segments = std::vector<std::string_view>;

void drop_trailing_empties(Segments& segments) {
    while (segments.size() > 1 && segments.back().empty()) segments.pop_back();
}

// The segments the handler is served; views into the route's pattern and the match's parameters.
Segments served_segments(const dorvikdb::server::RouteMatch& match) {
    Segments out;
    std::size_t param = 0;
    for (const auto segment : path_segments(match.route->pattern)) {
        if (!segment.starts_with('{')) {
            out.push_back(segment);
            continue;
        }
        if (param >= match.params.size()) return {};
        const std::string_view value = match.params[param++].value;
        if (!segment.starts_with("{*")) {
            out.push_back(value);
            continue;
        }
        for (const auto piece : std::views::split(value, '/')) out.emplace_back(piece.begin(), piece.end());
    }
    drop_trailing_empties(out);
    return out;
}

bool spells(const dorvikdb::server::RouteMatch& match, std::string_view decoded) {
    Segments checked = path_segments(decoded);
    drop_trailing_empties(checked);
    return served_segments(match) == checked;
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
