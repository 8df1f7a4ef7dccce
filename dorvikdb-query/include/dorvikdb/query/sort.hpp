// Sort entries (of a find's sort list and of an index's field list) and the order they put documents in.
#pragma once

#include "dorvikdb/error.hpp"
#include "dorvikdb/query/selector.hpp"

#include <boost/json/value.hpp>

#include <compare>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dorvikdb {

// A field name (ascending), or a JSON object from a field name to "asc" or "desc".
using SortEntry = boost::json::value;

struct SortDirection {
    std::string name;
    bool descending = false;
    friend bool operator==(const SortDirection&, const SortDirection&) = default;
};

struct SortField {
    FieldPath path;
    bool descending = false;
};

// Strict: a text, or an object of exactly one member whose value is "asc" or "desc";
// otherwise "Invalid sort field: <entry as compact JSON>".
std::expected<SortDirection, DbError> parse_sort_field(const SortEntry& entry);
// Lenient, for entries known to be valid: the smallest member name, descending only for "desc".
SortDirection sort_entry_direction(const SortEntry& entry);
// A non-empty text or an object with exactly one member.
bool is_well_formed_sort_entry(const SortEntry& entry);
// Same length and, entry by entry, the same name and direction as the lenient reading gives them.
bool index_fields_equal(const std::vector<SortEntry>& a, const std::vector<SortEntry>& b);

// "Invalid sort field: <entry as compact JSON>".
DbError invalid_sort_field(const SortEntry& entry);

const boost::json::value* json_value_at_path(const boost::json::value& value, std::span<const std::string> path);
// A missing value counts as null.
std::strong_ordering compare_by_sort_fields(const boost::json::value& a, const boost::json::value& b,
                                            std::span<const SortField> sort);

}  // namespace dorvikdb
