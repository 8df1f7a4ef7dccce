/*
 * Runs a find over candidate documents: parse_find_query turns the options into a selector and
 * sort paths, and a FindCollector filters, orders, pages and projects the matches. Pages go in
 * through add. Without a sort, take_ready hands out each page's share at once and full tells when
 * enough have matched; with one, matches are held until finish, with trim bounding how many. The
 * running counters seen_, matched_ and taken_ carry positions from page to page, so pages must be
 * added in candidate order.
 */
#include "dorvikdb/query/local_find.hpp"

#include "dorvikdb/query/match.hpp"

#include <common/try.hpp>

#include <algorithm>
#include <limits>

namespace dorvikdb {

namespace json = boost::json;

namespace {

// Walks `path` in `out`, making objects on the way (a member of another kind becomes an empty object).
json::object& project_parent(json::object& out, std::span<const std::string> path) {
    json::object* current = &out;
    for (const auto& part : path) {
        json::value& next = (*current)[part];
        if (!next.is_object()) next = json::object();
        current = &next.get_object();
    }
    return *current;
}

}  // namespace

bool is_design_id(std::string_view id) { return id.size() >= 8 && id.starts_with("_design/"); }

// Follows a chain of one-member objects through field names and $not until it meets $and, $or or
// $nor, and is true when that operator's list is empty. {"a":{"$or":[]}} steps into a, finds the
// empty list and gives true; an object with two members gives false.
bool selector_matches_nothing(const json::value& selector) {
    const auto* current = selector.if_object();
    while (current != nullptr && current->size() == 1) {
        const auto& member = *current->begin();
        const std::string_view name = member.key();
        if (name == "$and" || name == "$or" || name == "$nor") {
            const auto* elements = member.value().if_array();
            return elements != nullptr && elements->empty();
        }
        if (name.starts_with('$') && name != "$not") return false;
        current = member.value().if_object();
    }
    return false;
}

std::expected<FindQuery, DbError> parse_find_query(const FindOptions& options) {
    FindQuery query;
    TRY_ASSIGN(selector, parse_selector(options.selector));
    query.selector = std::move(selector);
    if (options.sort) {
        for (const auto& entry : *options.sort) {
            TRY_ASSIGN(direction, parse_sort_field(entry));
            TRY_ASSIGN(path, parse_field_name(direction.name));
            query.sort.push_back({std::move(path), direction.descending});
        }
    }
    query.matches_nothing = selector_matches_nothing(options.selector);
    return query;
}

// Fields "a.b" and "a.c" of {"a":{"b":1,"c":2,"d":3}} give {"a":{"b":1,"c":2}}. Missing fields are
// left out rather than set to null.
json::object project_fields(const json::value& doc, const SortFields& fields) {
    json::object out;
    for (const auto& field : fields) {
        const auto* name = field.if_string();
        if (name == nullptr) continue;
        const FieldPath path = split_field_path(*name);
        const auto* found = json_value_at_path(doc, path);
        if (found == nullptr) continue;
        // Relies on split_field_path giving at least one part, since the last one is split off
        // here.
        json::object& parent = project_parent(out, std::span(path).first(path.size() - 1));
        parent[path.back()] = *found;
    }
    return out;
}

std::expected<std::vector<json::value>, DbError> collect_find_matches(std::vector<AllDocsRow> candidates,
                                                                      const FindOptions& options) {
    TRY_ASSIGN(query, parse_find_query(options));
    return collect_find_matches(std::move(candidates), query, options);
}

FindCollector::FindCollector(const FindQuery& query, const FindOptions& options) : query_(query), options_(options) {
    const uint64_t skip = options.skip.value_or(0);
    const uint64_t limit = options.limit.value_or(std::numeric_limits<uint64_t>::max());
    // The number of matches worth keeping: skip 10 and limit 25 give 35. The sum stops at the
    // maximum because a missing limit already is the maximum and any skip would wrap it.
    wanted_ = limit > std::numeric_limits<uint64_t>::max() - skip ? std::numeric_limits<uint64_t>::max() : skip + limit;
}

bool FindCollector::before(const Match& a, const Match& b) const {
    const auto order = compare_by_sort_fields(a.doc, b.doc, query_.sort);
    if (order != 0) return order < 0;
    // Ties follow candidate order, reversed when the first sort field is descending. Order numbers
    // are distinct, so no two matches compare equal and the result is the same on every run. Needs
    // a non-empty sort.
    return query_.sort.front().descending ? a.order > b.order : a.order < b.order;
}

// Keeps the `wanted_` matches that sort first; the order among them is settled by finish().
void FindCollector::trim() {
    if (query_.sort.empty() || matches_.size() <= wanted_) return;
    const auto keep = static_cast<std::ptrdiff_t>(wanted_);
    // Partitions without fully sorting, which costs linear time on average.
    std::nth_element(matches_.begin(), matches_.begin() + keep, matches_.end(),
                     [&](const Match& a, const Match& b) { return before(a, b); });
    matches_.erase(matches_.begin() + keep, matches_.end());
}

// With a sort a find never fills up early, since a later candidate may still sort first.
bool FindCollector::full() const { return query_.matches_nothing || (query_.sort.empty() && matched_ >= wanted_); }

void FindCollector::add(std::vector<AllDocsRow> candidates) {
    if (query_.matches_nothing) return;
    for (auto& row : candidates) {
        // Counted even for rows that are then skipped, so the number is the candidate's position
        // over all pages.
        const uint64_t order = seen_++;
        if (!row.doc || full()) continue;
        if (const auto* object = row.doc->if_object()) {
            const auto id = object->find("_id");
            if (id != object->end() && id->value().is_string() && is_design_id(id->value().get_string())) continue;
        }
        // A document that lacks one of the sort fields is left out of a sorted find altogether.
        const bool sortable = std::none_of(query_.sort.begin(), query_.sort.end(), [&](const SortField& field) {
            return json_value_at_path(*row.doc, field.path) == nullptr;
        });
        if (sortable && selector_matches(query_.selector, *row.doc)) {
            matches_.push_back(Match{order, std::move(*row.doc)});
            ++matched_;
        } else {
            // Freed while its memory is still warm from the match, not all together at the end.
            row.doc.reset();
        }
    }
    // Twice what is wanted before trimming, so a trim is paid for by as many new matches.
    if (!query_.sort.empty() && matches_.size() / 2 > wanted_) trim();
}

std::vector<json::value> FindCollector::take_ready() {
    std::vector<json::value> docs;
    if (!query_.sort.empty()) return docs;
    const uint64_t skip = options_.skip.value_or(0);
    const uint64_t limit = options_.limit.value_or(std::numeric_limits<uint64_t>::max());
    for (auto& match : matches_) {
        const uint64_t place = taken_++;
        // place goes on counting across calls. Skip 10 and limit 25 let places 10 to 34 through;
        // subtracting skip avoids an overflowing sum.
        if (place < skip || place - skip >= limit) continue;
        docs.push_back(options_.fields ? json::value(project_fields(match.doc, *options_.fields))
                                       : std::move(match.doc));
    }
    matches_.clear();
    return docs;
}

std::vector<json::value> FindCollector::finish() && {
    if (query_.sort.empty()) return take_ready();
    trim();
    std::sort(matches_.begin(), matches_.end(), [&](const Match& a, const Match& b) { return before(a, b); });
    // Clamped so that the subtraction below cannot wrap. Of 12 matches, skip 10 and limit 25 leave
    // a count of 2; a skip of 20 leaves none.
    const uint64_t skip = std::min<uint64_t>(options_.skip.value_or(0), matches_.size());
    std::vector<json::value> docs;
    const uint64_t count = std::min<uint64_t>(options_.limit.value_or(matches_.size()), matches_.size() - skip);
    docs.reserve(static_cast<std::size_t>(count));
    for (uint64_t i = skip; i < skip + count; ++i) {
        auto& doc = matches_[static_cast<std::size_t>(i)].doc;
        docs.push_back(options_.fields ? json::value(project_fields(doc, *options_.fields)) : std::move(doc));
    }
    return docs;
}

std::vector<json::value> collect_find_matches(std::vector<AllDocsRow> candidates, const FindQuery& query,
                                              const FindOptions& options) {
    FindCollector collector(query, options);
    collector.add(std::move(candidates));
    return std::move(collector).finish();
}

}  // namespace dorvikdb
