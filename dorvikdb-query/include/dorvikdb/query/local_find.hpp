// The local find step: the candidate documents of a find filtered by the selector, sorted, skipped, limited
// and projected.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "dorvikdb/error.hpp"
#include "dorvikdb/find.hpp"
#include "dorvikdb/query/selector.hpp"
#include "dorvikdb/query/sort.hpp"

#include <boost/json/value.hpp>

#include <expected>
#include <string_view>
#include <vector>

namespace dorvikdb {

struct FindQuery {
    Selector selector;
    std::vector<SortField> sort;   // in request order
    bool matches_nothing = false;  // the selector's shape asks for no results ({"$or": []} and the like)
};

// At least 8 bytes beginning "_design/".
bool is_design_id(std::string_view id);

std::expected<FindQuery, DbError> parse_find_query(const FindOptions& options);
// True when the selector as sent reduces, through single members, to an empty "$and", "$or" or "$nor".
bool selector_matches_nothing(const boost::json::value& selector);

// Only the listed fields; array indexes on the way become member names.
boost::json::object project_fields(const boost::json::value& doc, const SortFields& fields);

// Candidates are all-documents rows; rows without a document are passed over.
std::expected<std::vector<boost::json::value>, DbError> collect_find_matches(std::vector<AllDocsRow> candidates,
                                                                             const FindOptions& options);
std::vector<boost::json::value> collect_find_matches(std::vector<AllDocsRow> candidates, const FindQuery& query,
                                                     const FindOptions& options);

}  // namespace dorvikdb
