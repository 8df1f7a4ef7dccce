#include "backend/security/route_view.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tezgaro::backend::security {

namespace {

std::string_view without_outer_slashes(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

// Holds a text given piece by piece against `expected` (which ends in no "/") as if the pieces were joined and
// their trailing slashes dropped, without making the joined text.
class Spelling {
public:
    explicit Spelling(std::string_view expected) : expected_(expected) {}

    void add(std::string_view piece) {
        if (!same_) return;
        const std::size_t common = std::min(piece.size(), expected_.size() - at_);
        same_ = piece.substr(0, common) == expected_.substr(at_, common) &&
            std::ranges::all_of(piece.substr(common), [](char c) { return c == '/'; });
        at_ += common;
    }
    bool spells_all() const { return same_ && at_ == expected_.size(); }

private:
    std::string_view expected_;
    std::size_t at_ = 0;
    bool same_ = true;
};

// The segments the handler is served, joined by "/" with the trailing empty ones left out: the literals of the
// route's pattern and the match's parameters, segment for segment as the decoded path split at "/" without its
// outer slashes. Never when a one-segment parameter holds a "/": its segments would then differ from every path
// split at "/", while the joined text might not.
bool spells(const dorvikdb::server::RouteMatch& match, std::string_view decoded) {
    Spelling spelling(without_outer_slashes(decoded));
    std::size_t param = 0;
    std::string_view pattern = without_outer_slashes(match.route->pattern);
    for (bool first = true;; first = false) {
        const auto slash = pattern.find('/');
        const std::string_view segment = pattern.substr(0, slash);
        if (!first) spelling.add("/");
        if (!segment.starts_with('{')) {
            spelling.add(segment);
        } else {
            if (param >= match.params.size()) return false;
            const std::string_view value = match.params[param++].value;
            if (!segment.starts_with("{*") && value.find('/') != std::string_view::npos) return false;
            spelling.add(value);
        }
        if (slash == std::string_view::npos) break;
        pattern.remove_prefix(slash + 1);
    }
    return spelling.spells_all();
}

}  // namespace

bool serves_decoded_path(const dorvikdb::server::RouteMatch& match, std::string_view decoded) {
    if (match.outcome != dorvikdb::server::RouteMatch::Outcome::Found || match.route == nullptr) return false;
    return spells(match, decoded);
}

bool serves_decoded_path(const dorvikdb::server::RouteMatch& match, std::string_view decoded,
                         std::string_view raw_path) {
    if (match.outcome != dorvikdb::server::RouteMatch::Outcome::Found || match.route == nullptr) return false;
    // Equal texts: the raw path had no escape (each one shortens it), so its segments, as the router matched
    // them, are the checked ones.
    return decoded == raw_path || spells(match, decoded);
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
