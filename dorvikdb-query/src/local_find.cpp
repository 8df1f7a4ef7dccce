#include "dorvikdb/query/local_find.hpp"

#include "dorvikdb/query/match.hpp"

#include <common/try.hpp>

#include <algorithm>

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

// Drops every document that lacks a value at one of the sort paths, then orders the rest stably.
void sort_matches(std::vector<json::value>& docs, std::span<const SortField> sort) {
    if (sort.empty()) return;
    std::erase_if(docs, [&](const json::value& doc) {
        return std::any_of(sort.begin(), sort.end(),
                           [&](const SortField& field) { return json_value_at_path(doc, field.path) == nullptr; });
    });
    // Equal documents come out in reverse candidate order under a descending first field.
    if (sort.front().descending) std::reverse(docs.begin(), docs.end());
    std::stable_sort(docs.begin(), docs.end(), [&](const json::value& a, const json::value& b) {
        return compare_by_sort_fields(a, b, sort) < 0;
    });
}

}  // namespace

bool is_design_id(std::string_view id) { return id.size() >= 8 && id.starts_with("_design/"); }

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

json::object project_fields(const json::value& doc, const SortFields& fields) {
    json::object out;
    for (const auto& field : fields) {
        const auto* name = field.if_string();
        if (name == nullptr) continue;
        const FieldPath path = split_field_path(*name);
        const auto* found = json_value_at_path(doc, path);
        if (found == nullptr) continue;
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

std::vector<json::value> collect_find_matches(std::vector<AllDocsRow> candidates, const FindQuery& query,
                                              const FindOptions& options) {
    std::vector<json::value> docs;
    if (query.matches_nothing) return docs;
    for (auto& row : candidates) {
        if (!row.doc) continue;
        if (const auto* object = row.doc->if_object()) {
            const auto id = object->find("_id");
            if (id != object->end() && id->value().is_string() && is_design_id(id->value().get_string())) continue;
        }
        if (selector_matches(query.selector, *row.doc)) {
            docs.push_back(std::move(*row.doc));
        } else {
            // Freed while its memory is still warm from the match, not all together at the end.
            row.doc.reset();
        }
    }
    sort_matches(docs, query.sort);
    const uint64_t skip = std::min<uint64_t>(options.skip.value_or(0), docs.size());
    docs.erase(docs.begin(), docs.begin() + static_cast<std::ptrdiff_t>(skip));
    if (options.limit && *options.limit < docs.size()) docs.resize(static_cast<std::size_t>(*options.limit));
    if (options.fields) {
        for (auto& doc : docs) doc = project_fields(doc, *options.fields);
    }
    return docs;
}

}  // namespace dorvikdb
