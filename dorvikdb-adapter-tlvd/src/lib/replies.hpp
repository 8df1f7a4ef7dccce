// Entries of adapter replies made from stored data: listing rows, bulk-read refusals and revision information.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "dorvikdb/rev_tree.hpp"

#include <boost/json/array.hpp>

#include <string>
#include <vector>

namespace dorvikdb {

// A listed document: id and key both the document id.
AllDocsRow all_docs_row(std::string id, AllDocsRowValue value);
// A requested key that names no document.
AllDocsRow all_docs_missing_row(std::string key);
// A requested revision that cannot be returned.
BulkGetError bulk_get_missing(std::string id, std::string rev);
// [{"rev": ..., "status": ...}, ...] in the order given.
boost::json::array revs_info_json(const std::vector<RevsInfoEntry>& entries);

}  // namespace dorvikdb
