// The local find step: the candidate documents of a find filtered by the selector, sorted, skipped, limited
// and projected.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "dorvikdb/error.hpp"
#include "dorvikdb/find.hpp"
#include "dorvikdb/query/selector.hpp"
#include "dorvikdb/query/sort.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

namespace dorvikdb {

// The candidates a find reads at once.
inline constexpr std::size_t FIND_PAGE_ROWS = 1000;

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

// Gathers the matches of a find from candidates given a page at a time, holding no more of them than the
// reply can show: without a sort the first skip + limit in candidate order, with one the skip + limit that sort
// first (equal documents in candidate order, reversed under a descending first field).
class FindCollector {
public:
    FindCollector(const FindQuery& query, const FindOptions& options);

    // Candidates are all-documents rows; rows without a document (and design documents) are passed over.
    void add(std::vector<AllDocsRow> candidates);
    // True once later candidates cannot change the result.
    bool full() const;
    // Without a sort, the matches found since the last call, skipped, limited and projected: the reply's next
    // documents. With one, none: every match waits for `finish`.
    std::vector<boost::json::value> take_ready();
    // Sorted, skipped, limited and projected: what no earlier `take_ready` gave.
    std::vector<boost::json::value> finish() &&;

private:
    struct Match {
        std::uint64_t order;  // its place among the candidates
        boost::json::value doc;
    };
    bool before(const Match& a, const Match& b) const;
    void trim();

    const FindQuery& query_;
    const FindOptions& options_;
    std::uint64_t wanted_;  // skip + limit, saturated
    std::uint64_t seen_ = 0;
    std::uint64_t matched_ = 0;  // matches kept so far, those taken included
    std::uint64_t taken_ = 0;    // matches taken (or skipped) by take_ready
    std::vector<Match> matches_;
};

// Candidates are all-documents rows; rows without a document are passed over.
std::expected<std::vector<boost::json::value>, DbError> collect_find_matches(std::vector<AllDocsRow> candidates,
                                                                             const FindOptions& options);
std::vector<boost::json::value> collect_find_matches(std::vector<AllDocsRow> candidates, const FindQuery& query,
                                                     const FindOptions& options);

}  // namespace dorvikdb
