// The _changes request: the query-string parameters, the members of a POST body, and their resolution into
// one ChangesRequest before the first row is produced.
#pragma once

#include "dorvikdb/changes/context.hpp"
#include "dorvikdb/changes/stream.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb::changes {

inline constexpr Duration DEFAULT_CHANGES_TIMEOUT = std::chrono::milliseconds(60000);
inline constexpr Duration HEARTBEAT_TRUE = std::chrono::seconds(60);

// The query string, fields in declaration order; other names are ignored.
struct ChangesParams {
    std::optional<std::string> since;
    std::optional<std::uint64_t> limit;
    std::optional<bool> descending;
    std::optional<bool> include_docs;
    std::optional<std::string> style;
    std::optional<bool> conflicts;
    std::optional<std::string> doc_ids;  // a JSON array written as text; read only with filter "_doc_ids"
    std::optional<std::string> filter;
    std::optional<std::string> selector;  // a JSON object written as text; read only with filter "_selector"
    std::optional<std::string> feed;
    std::optional<std::uint64_t> timeout;  // milliseconds
    std::optional<std::string> heartbeat;  // "true", "false" or milliseconds
};

enum class FeedMode { normal, longpoll, continuous, eventsource };

struct ChangesRequest {
    FeedMode feed = FeedMode::normal;
    Seq since;  // never "now": resolved to the database's current sequence
    std::optional<std::uint64_t> limit;
    bool descending = false;  // only ever true for the normal feed
    bool include_docs = false;
    bool conflicts = false;
    bool style_all_docs = false;
    std::optional<std::vector<std::string>> doc_ids;
    std::optional<boost::json::value> selector;
    bool design_only = false;
    // Exactly one of the two is present.
    std::optional<Duration> heartbeat;
    std::optional<Duration> timeout;
    // Not a parameter: set where every row read goes out in the reply object's sorted form, so the store may
    // give each row as that text (ChangesQuery::row_text).
    bool sorted_rows = false;
};

// Resolves the parameters and the POST body (none for GET); awaits at most one database read.
DbResult<ChangesRequest> parse_changes_request(ChangesParams params, const ChangesContext& context,
                                               const boost::json::value* body);

// The handlers' common part: the database check ("Database does not exist."), then the parsing. For POST the
// server decodes the body (and refuses a non-JSON content type) before this runs.
DbResult<ChangesRequest> changes_request(std::string_view db_segment, ChangesParams params,
                                         const ChangesContext& context, const boost::json::value* body);

// The options of the database read that a request stands for.
AdapterChangesOptions read_options(const ChangesRequest& request);

}  // namespace dorvikdb::changes
