/*
 * Reads sort entries, compares them as index fields, and orders documents by the values found at
 * sort paths. parse_sort_field validates and reports errors, while sort_entry_direction reads the
 * same forms leniently for comparison.
 */
#include "dorvikdb/query/sort.hpp"

#include "sorted_members.hpp"

#include "dorvikdb/collation.hpp"
#include "dorvikdb/query/match.hpp"

#include <algorithm>

namespace dorvikdb {

namespace json = boost::json;

DbError invalid_sort_field(const SortEntry& entry) {
    return DbError(DbErrorKind::InvalidSortField, "Invalid sort field: " + compact_json(entry));
}

// Accepts "name", meaning ascending, or an object with one member such as {"name": "desc"}. Any
// other direction text is an error.
std::expected<SortDirection, DbError> parse_sort_field(const SortEntry& entry) {
    if (const auto* text = entry.if_string()) return SortDirection{std::string(*text), false};
    const auto* object = entry.if_object();
    if (object == nullptr || object->size() != 1) return std::unexpected(invalid_sort_field(entry));
    const auto& member = *object->begin();
    const auto* direction = member.value().if_string();
    if (direction == nullptr || (*direction != "asc" && *direction != "desc"))
        return std::unexpected(invalid_sort_field(entry));
    return SortDirection{std::string(member.key()), *direction == "desc"};
}

// Does not fail: unusable entries give a default SortDirection, and any direction other than
// "desc" counts as ascending.
SortDirection sort_entry_direction(const SortEntry& entry) {
    if (const auto* text = entry.if_string()) return {std::string(*text), false};
    const auto* object = entry.if_object();
    if (object == nullptr) return {};
    const auto* member = first_member(*object);
    if (member == nullptr) return {};
    const auto* direction = member->value().if_string();
    return {std::string(member->key()), direction != nullptr && *direction == "desc"};
}

bool is_well_formed_sort_entry(const SortEntry& entry) {
    if (const auto* text = entry.if_string()) return !text->empty();
    const auto* object = entry.if_object();
    return object != nullptr && object->size() == 1;
}

// Compares the meaning and not the spelling, so "a" equals {"a": "asc"}. Length and order of the
// lists must agree.
bool index_fields_equal(const std::vector<SortEntry>& a, const std::vector<SortEntry>& b) {
    return std::ranges::equal(a, b, {}, sort_entry_direction, sort_entry_direction);
}

const json::value* json_value_at_path(const json::value& value, std::span<const std::string> path) {
    const PathLookup found = resolve_json_path(value, path);
    return found.outcome == PathLookup::Outcome::Found ? found.value : nullptr;
}

std::strong_ordering compare_by_sort_fields(const json::value& a, const json::value& b,
                                            std::span<const SortField> sort) {
    static const json::value null;
    for (const auto& field : sort) {
        const auto* x = json_value_at_path(a, field.path);
        const auto* y = json_value_at_path(b, field.path);
        // An absent value sorts as null, so it ties with an explicit null and the next field
        // decides.
        auto order = compare_json(x != nullptr ? *x : null, y != nullptr ? *y : null);
        if (order == 0) continue;
        // Comparing 0 with the ordering reverses it: less becomes greater. Ties were passed over
        // above.
        return field.descending ? 0 <=> order : order;
    }
    return std::strong_ordering::equal;
}

}  // namespace dorvikdb
