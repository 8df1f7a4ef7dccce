// Query indexes as they are stored: one member of the "views" of a design document whose "language" is
// "query", and the index listing that merges those members with the registry.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "dorvikdb/query/index_rows.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dorvikdb {

// {"map": {"fields": {name: "asc"|"desc"}, "partial_filter_selector": {}}, "options": {"def": {"fields": the
// entries as given}}, "reduce": "_count"}.
boost::json::object build_index_view(std::span<const SortEntry> fields);
// "options"."def"."fields" when every entry reads strictly, else "map"."fields"; none when neither reads or
// an entry is not well-formed.
std::optional<std::vector<SortEntry>> read_index_view_fields(const boost::json::value& view);

// A design document whose "language" is the JSON string "query".
bool is_query_design_doc(const boost::json::value& doc);

struct DesignDocIndex {
    std::string ddoc;  // the design document id
    std::string name;
    std::vector<SortEntry> fields;
};

// Every query index of the design documents, in id order and then name order. The adapter must outlive the
// awaited call.
DbResult<std::vector<DesignDocIndex>> design_doc_indexes(Adapter& adapter);
// The definitions of the registered indexes, sorted by name and then design document (none first).
boost::asio::awaitable<std::vector<IndexDefinition>> registered_index_definitions(IndexRegistry& registry);

// {"indexes": [the "_all_docs" entry, the stored indexes, the registered ones not stored], "total_rows": n}.
boost::json::value index_listing(std::span<const DesignDocIndex> stored, std::span<const IndexDefinition> registered);

// The listing of a local database: design documents first, then the registry.
DbResult<boost::json::value> list_indexes(Adapter& adapter, IndexRegistry& registry);

}  // namespace dorvikdb
