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
#include <string_view>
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

// The requested entries of `_bulk_get`, held compactly (every id and revision in one text): a request may name
// every document of the store.
class BulkGetRequests {
public:
    void reserve(std::size_t entries) { entries_.reserve(entries); }
    void add(const boost::json::value& element);
    // The same entry by parts: an element without a string id, then its id and revision when it has them.
    void add_entry() { entries_.emplace_back(); }
    void set_id(std::string_view id);
    void set_rev(std::string_view rev);
    std::size_t size() const { return entries_.size(); }
    // None when the element has no string id.
    std::optional<BulkGetItem> at(std::size_t i) const;
    std::optional<std::string_view> id_at(std::size_t i) const;

private:
    struct Entry {
        std::size_t id_at = 0;
        std::size_t rev_at = 0;
        std::uint32_t id_size = 0;
        std::uint32_t rev_size = 0;
        bool has_id = false;
        bool has_rev = false;
    };
    // Where `text` begins, appended to the buffer.
    std::size_t append(std::string_view text);

    std::string text_;
    std::vector<Entry> entries_;
};
BulkGetRequests collect_bulk_get_items(const boost::json::array& docs);
// The same straight from the body's text, building no tree of it: for a body that is a well-formed object with a
// `docs` array, each member named once. None for anything else: the tree reading then decides and words the
// refusal.
std::optional<BulkGetRequests> read_bulk_get_body(std::string_view text);

// The revision lists of `_revs_diff` and `_purge`: "Invalid list of revisions" at the first member that is
// not an array of strings.
std::expected<std::map<std::string, std::vector<std::string>>, DbError> collect_revision_lists(
    const boost::json::object& body);
// The same from a whole body: "Request body must be a JSON object" for anything but an object.
std::expected<std::map<std::string, std::vector<std::string>>, DbError> revs_map_from_body(
    const boost::json::value& body);

}  // namespace dorvikdb::server
