/*
 * Builds the server's whole route table as one vector of rows, each tying a method and path
 * pattern to a handler. The rows written out here come first, then the query routes, the rows for
 * the database path itself, and the session, document and bulk routes. The groups are moved in
 * from the vectors their own functions return.
 */
#include "dorvikdb/server/app.hpp"
#include "routes/bulk_routes.hpp"
#include "routes/document_routes.hpp"
#include "routes/handlers.hpp"
#include "routes/query_routes.hpp"
#include "routes/session.hpp"

#include <algorithm>
#include <iterator>

namespace dorvikdb::server {

// The frame's rows; the document, feed and query routes add theirs to the same table.
std::vector<Route> build_routes() {
    using namespace routes;
    // These constants name the positional fields at the end of a row, where a bare true would not
    // tell streaming from read-only.
    constexpr Access ADMIN = Access::Admin;
    constexpr bool STREAMS = true;
    constexpr bool READ_ONLY = true;
    std::vector<Route> table = {
        {"GET", "/", get_root},
        {"GET", "/_all_dbs", get_all_dbs},
        {"GET", "/_uuids", get_uuids},
        {"GET", "/_active_tasks", get_active_tasks},
        {"GET", "/_membership", get_membership},
        {"GET", "/_utils", get_utils_index},
        {"GET", "/_utils/", get_utils_index},
        {"GET", "/_utils/{*path}", get_utils_asset},
        {"POST", "/{db}/_compact", post_compact, ADMIN},
        {"GET", "/{db}/_security", get_security},
        {"PUT", "/{db}/_security", put_security, ADMIN},
        {"GET", "/{db}/_changes", get_changes, Access::Any, 0, STREAMS},
        {"POST", "/{db}/_changes", post_changes, Access::Any, 0, STREAMS, READ_ONLY},
    };
    std::ranges::move(query_routes(), std::back_inserter(table));
    // "/{db}/" is the same database path as "/{db}".
    for (const char* pattern : {"/{db}", "/{db}/"}) {
        // Four rows for each of the two patterns, eight in all. Creating and deleting a database
        // ask for an administrator; reading its information and posting a document keep the row's
        // default access.
        table.push_back({"GET", pattern, get_db_info});
        table.push_back({"PUT", pattern, put_db, ADMIN});
        table.push_back({"POST", pattern, post_document});
        table.push_back({"DELETE", pattern, delete_db, ADMIN});
    }
    std::ranges::move(session_routes(), std::back_inserter(table));
    std::ranges::move(document_routes(), std::back_inserter(table));
    std::ranges::move(bulk_routes(), std::back_inserter(table));
    return table;
}

}  // namespace dorvikdb::server
