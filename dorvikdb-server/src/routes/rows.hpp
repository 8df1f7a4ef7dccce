// The bodies of the bulk and replication routes and the row helpers that turn per-document results into
// reply rows. Pure functions: none reads or writes the database, and the row helpers never fail.
#pragma once

#include <dorvikdb/adapter.hpp>
#include <dorvikdb/error.hpp>

#include <common/record.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorvikdb::server {

// POST /{db}/_bulk_docs. The array form reads [docs, new_edits].
struct BulkDocsBody {
    std::vector<boost::json::value> docs;
    bool new_edits = true;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<BulkDocsBody>("BulkDocsBody", required("docs", &BulkDocsBody::docs),
                                                  defaulted("new_edits", &BulkDocsBody::new_edits, true));
    }
};

// Document id to the text of the revision a replicated document carried; the later document of an id wins.
using SubmittedRevs = std::map<std::string, std::string, std::less<>>;

// One reply row of `_bulk_docs`; none for a replicated document that was written.
std::optional<boost::json::object> bulk_docs_result_row(const DocResult& result, bool new_edits,
                                                        const SubmittedRevs& submitted);

// A one-document write result as success, or as the error that the single-document routes answer.
std::expected<DocResult, DbError> bulk_result_to_outcome(DocResult result);

// Every element as text, or none at the first element that is not a string.
std::optional<std::vector<std::string>> json_string_list(const boost::json::array& values);

// One requested entry of `_bulk_get`: none when the element has no string id.
using BulkGetRequest = std::optional<BulkGetItem>;
std::vector<BulkGetRequest> collect_bulk_get_items(const boost::json::array& docs);

// The revision lists of `_revs_diff` and `_purge`: "Invalid list of revisions" at the first member that is
// not an array of strings.
std::expected<std::map<std::string, std::vector<std::string>>, DbError> collect_revision_lists(
    const boost::json::object& body);
// The same from a whole body: "Request body must be a JSON object" for anything but an object.
std::expected<std::map<std::string, std::vector<std::string>>, DbError> revs_map_from_body(
    const boost::json::value& body);

}  // namespace dorvikdb::server
