/*
 * Stateless builders for reply entries: strings passed by value are moved into the result, while
 * the revision list is only read, so its texts are copied into the JSON array.
 */
#include "replies.hpp"

#include <boost/json/object.hpp>

#include <utility>

namespace dorvikdb {

AllDocsRow all_docs_row(std::string id, AllDocsRowValue value) {
    AllDocsRow row;
    // Copied before the next line moves `id` away; in the other order the key would be read from a
    // moved-from string.
    row.key = id;
    row.id = std::move(id);
    row.value = std::move(value);
    return row;
}

AllDocsRow all_docs_missing_row(std::string key) {
    AllDocsRow row;
    row.key = std::move(key);
    row.error = "not_found";
    return row;
}

BulkGetError bulk_get_missing(std::string id, std::string rev) {
    return BulkGetError{std::move(id), std::move(rev), "not_found", "missing"};
}

boost::json::array revs_info_json(const std::vector<RevsInfoEntry>& entries) {
    boost::json::array out;
    out.reserve(entries.size());
    for (const auto& entry : entries) {
        boost::json::object item;
        item.reserve(2);
        item.emplace("rev", entry.rev);
        item.emplace("status", entry.status);
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace dorvikdb
