/*
 * Derives from a selector the top-level members it reads and a test that can run on those members
 * alone. selector_top_members gathers the names and selector_prefilter pairs them with a call to
 * selector_matches; a null result means no such reduction is available.
 */
#include "dorvikdb/query/prefilter.hpp"

#include "dorvikdb/query/match.hpp"

#include <algorithm>

namespace dorvikdb {

namespace {

// False when a condition has an empty path.
bool collect_top_members(const Selector& selector, std::vector<std::string>& names) {
    if (const auto* field = std::get_if<Selector::Field>(&selector.node)) {
        // An empty path tests the whole document, so no set of members would be enough.
        if (field->path.empty()) return false;
        names.push_back(field->path.front());
        return true;
    }
    const auto& items = std::holds_alternative<Selector::And>(selector.node)
        ? std::get<Selector::And>(selector.node).items
        : std::get<Selector::Or>(selector.node).items;
    return std::all_of(items.begin(), items.end(),
                       [&](const Selector& item) { return collect_top_members(item, names); });
}

}  // namespace

std::optional<std::vector<std::string>> selector_top_members(const Selector& selector) {
    std::vector<std::string> names;
    if (!collect_top_members(selector, names)) return std::nullopt;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::shared_ptr<const DocPrefilter> selector_prefilter(std::shared_ptr<const Selector> selector) {
    auto names = selector_top_members(*selector);
    // A selector without any conditions names no members, so it gets no filter either.
    if (!names || names->empty()) return nullptr;
    auto filter = std::make_shared<DocPrefilter>();
    filter->members = std::move(*names);
    // The closure shares ownership of the selector, keeping it alive as long as the filter.
    filter->test = [selector = std::move(selector)](const boost::json::value& members) {
        return selector_matches(*selector, members);
    };
    return filter;
}

}  // namespace dorvikdb
