/*
 * Keeps the sorted rows of an index and finds the documents a selector could match in them.
 * build_index_rows applies a batch of changes and restores the order of compare_index_rows, which
 * the binary searches depend on. For a find, choose_index picks an index whose first field the
 * selector names, and index_key_range narrows the rows by the conditions on that field. The
 * resulting ids are candidates: conditions on other fields are not looked at here.
 */
#include "dorvikdb/query/index_rows.hpp"

#include "dorvikdb/collation.hpp"
#include "dorvikdb/query/local_find.hpp"
#include "dorvikdb/query/match.hpp"
#include "sorted_members.hpp"

#include <algorithm>
#include <unordered_map>

namespace dorvikdb {

namespace json = boost::json;

// Keys of one index have the same length, one value per field, so the common prefix is the whole
// key. The id breaks ties. Directions play no part: descending fields are stored in ascending
// order too.
std::strong_ordering compare_index_rows(const IndexRow& a, const IndexRow& b) {
    const std::size_t n = std::min(a.key.size(), b.key.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto order = compare_json(a.key[i], b.key[i]); order != 0) return order;
    }
    return a.id <=> b.id;
}

std::vector<json::value> build_index_key(std::span<const SortEntry> fields, const json::value& doc) {
    std::vector<json::value> key;
    key.reserve(fields.size());
    for (const auto& entry : fields) {
        const auto* found = json_value_at_path(doc, split_field_path(sort_entry_direction(entry).name));
        // A missing field is stored as null, so the document keeps its row and values stay lined
        // up with fields: {"a":1} under fields a and b gives [1, null].
        key.push_back(found != nullptr ? *found : json::value());
    }
    return key;
}

void build_index_rows(std::span<const SortEntry> fields, std::vector<IndexRow>& rows,
                      std::span<const ChangeRow> batch) {
    if (batch.empty()) return;
    std::unordered_map<std::string_view, const ChangeRow*> latest;
    latest.reserve(batch.size());
    // A later change to the same id replaces the earlier one. The map's keys are views into batch,
    // which stays alive for the call.
    for (const auto& change : batch) latest.insert_or_assign(change.id, &change);
    // Old rows of the changed ids go first, so an edited document ends up with one row and a
    // deleted one with none.
    std::erase_if(rows, [&](const IndexRow& row) { return latest.contains(row.id); });
    for (const auto& [id, change] : latest) {
        if (change->deleted || is_design_id(id) || !change->doc) continue;
        rows.push_back({build_index_key(fields, *change->doc), std::string(id)});
    }
    // The map yields its entries in no useful order, so the rows must be sorted again before they
    // are searched.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const IndexRow& a, const IndexRow& b) { return compare_index_rows(a, b) < 0; });
}

// The first row whose first key is not below the value. With first keys 1, 2, 2, 5 and the value 2
// this gives 1, and upper_bound_first_key gives 3. Rows must be sorted and have at least one key
// value.
std::size_t lower_bound_first_key(std::span<const IndexRow> rows, const json::value& value) {
    const auto it = std::partition_point(rows.begin(), rows.end(),
                                         [&](const IndexRow& row) { return compare_json(row.key.front(), value) < 0; });
    return static_cast<std::size_t>(it - rows.begin());
}

std::size_t upper_bound_first_key(std::span<const IndexRow> rows, const json::value& value) {
    const auto it = std::partition_point(
        rows.begin(), rows.end(), [&](const IndexRow& row) { return compare_json(row.key.front(), value) <= 0; });
    return static_cast<std::size_t>(it - rows.begin());
}

std::vector<std::string> collect_row_ids(std::span<const IndexRow> rows) {
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) ids.push_back(row.id);
    return ids;
}

std::vector<std::string> index_key_range(std::span<const SortEntry> fields, std::span<const IndexRow> rows,
                                         const json::value& selector) {
    if (fields.empty()) return {};
    const std::string first = sort_entry_direction(fields.front()).name;
    std::size_t lo = 0;
    std::size_t hi = rows.size();
    const auto* conditions = selector.if_object();
    const auto member = conditions != nullptr ? conditions->find(first) : json::object::const_iterator{};
    // The null test comes first because without conditions the iterator is a mere placeholder that
    // must not be compared.
    if (conditions != nullptr && member != conditions->end()) {
        const json::value& condition = member->value();
        if (const auto* operators = condition.if_object()) {
            // Bounds are intersected: over first keys 1, 2, 2, 5, $gt 1 with $lt 5 gives lo 1 and
            // hi 3, the two rows of 2. Operators not named here leave the range as it is.
            for (const auto* op : sorted_members(*operators)) {
                const std::string_view name = op->key();
                const json::value& v = op->value();
                if (name == "$eq") {
                    lo = std::max(lo, lower_bound_first_key(rows, v));
                    hi = std::min(hi, upper_bound_first_key(rows, v));
                } else if (name == "$gt") {
                    lo = std::max(lo, upper_bound_first_key(rows, v));
                } else if (name == "$gte") {
                    lo = std::max(lo, lower_bound_first_key(rows, v));
                } else if (name == "$lt") {
                    hi = std::min(hi, lower_bound_first_key(rows, v));
                } else if (name == "$lte") {
                    hi = std::min(hi, upper_bound_first_key(rows, v));
                }
            }
        } else {
            lo = lower_bound_first_key(rows, condition);
            hi = upper_bound_first_key(rows, condition);
        }
    }
    // Contradictory bounds, such as $gt 5 with $lt 2, cross over; without this test hi - lo would
    // wrap around.
    if (lo >= hi) return {};
    return collect_row_ids(rows.subspan(lo, hi - lo));
}

std::optional<IndexKey> choose_index(const IndexMap& indexes, const json::value& selector) {
    const auto* conditions = selector.if_object();
    if (conditions == nullptr) return std::nullopt;
    const IndexKey* best = nullptr;
    for (const auto& [key, index] : indexes) {
        if (index.fields.empty()) continue;
        const auto first = parse_sort_field(index.fields.front());
        // The name is looked up as written among the selector's top-level members, so an index on
        // "a.b" is not chosen for {"a":{"b":1}}, nor for a condition inside $and.
        if (!first || !conditions->contains(first->name)) continue;
        // The smallest name wins, then the smallest ddoc, so the choice does not depend on the
        // order of the map.
        if (best == nullptr || key.name < best->name || (key.name == best->name && key.ddoc < best->ddoc)) best = &key;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

}  // namespace dorvikdb
