// Every route of the document server, one row each: the whole HTTP surface of the frame, the documents, the
// bulk and replication routes, the feeds and the queries. Rows keep this order in the table; where a literal
// segment and a parameter both match, the literal wins, so "_design", "_local" and the "_" routes never reach
// the plain document rows.
#include "dorvikdb/server/app.hpp"
#include "routes/bulk_routes.hpp"
#include "routes/document_routes.hpp"
#include "routes/handlers.hpp"
#include "routes/query_routes.hpp"
#include "routes/session.hpp"

namespace dorvikdb::server {

// Builds the table afresh on each call and returns it by value. Rows use designated initializers,
// which C++ requires in the order of the members' declaration, and a flag left out keeps the
// default of its `Route` member. `access` marks the rows that create, delete or compact a database
// or write its security object, `streams` the two changes rows, and `read_only` the POST rows that
// query or look up, which sets them apart from the POST rows that change something. A new POST
// route has to be placed in one of these two groups.
std::vector<Route> build_routes() {
    using namespace routes;
    // Short name for the rows that demand the administrator level. A row without `.access` takes
    // the default of `Route`, so a new administrative route has to name it.
    constexpr Access ADMIN = Access::Admin;
    // A path with a trailing slash has rows of its own, so a change to the handler or access of
    // "/{db}" must be repeated for "/{db}/". delete_index likewise serves two patterns:
    // "/db/_index/foo/json/bar" and "/db/_index/_design/foo/json/bar" both give it the `ddoc` foo,
    // without the prefix. GET "/db/_all_docs" fits its own row and also "/{db}/{docid}"; the
    // literal row takes it, so `_all_docs` is not read as a document id. A new "_" route needs a
    // literal row here for the same reason.
    return {
        // The server.
        {.method = "GET", .pattern = "/", .handler = get_root},
        {.method = "GET", .pattern = "/_all_dbs", .handler = get_all_dbs},
        {.method = "GET", .pattern = "/_uuids", .handler = get_uuids},
        {.method = "GET", .pattern = "/_active_tasks", .handler = get_active_tasks},
        {.method = "GET", .pattern = "/_membership", .handler = get_membership},
        {.method = "GET", .pattern = "/_utils", .handler = get_utils_index},
        {.method = "GET", .pattern = "/_utils/", .handler = get_utils_index},
        {.method = "GET", .pattern = "/_utils/{*path}", .handler = get_utils_asset},
        {.method = "GET", .pattern = "/_session", .handler = get_session},
        {.method = "POST", .pattern = "/_session", .handler = post_session},
        {.method = "DELETE", .pattern = "/_session", .handler = delete_session},

        // The database. "/{db}/" is the same database path as "/{db}".
        {.method = "GET", .pattern = "/{db}", .handler = get_db_info},
        {.method = "PUT", .pattern = "/{db}", .handler = put_db, .access = ADMIN},
        {.method = "POST", .pattern = "/{db}", .handler = post_document},
        {.method = "DELETE", .pattern = "/{db}", .handler = delete_db, .access = ADMIN},
        {.method = "GET", .pattern = "/{db}/", .handler = get_db_info},
        {.method = "PUT", .pattern = "/{db}/", .handler = put_db, .access = ADMIN},
        {.method = "POST", .pattern = "/{db}/", .handler = post_document},
        {.method = "DELETE", .pattern = "/{db}/", .handler = delete_db, .access = ADMIN},
        {.method = "POST", .pattern = "/{db}/_compact", .handler = post_compact, .access = ADMIN},
        {.method = "GET", .pattern = "/{db}/_security", .handler = get_security},
        {.method = "PUT", .pattern = "/{db}/_security", .handler = put_security, .access = ADMIN},

        // The changes feed.
        {.method = "GET", .pattern = "/{db}/_changes", .handler = get_changes, .streams = true},
        {.method = "POST", .pattern = "/{db}/_changes", .handler = post_changes, .streams = true, .read_only = true},

        // Selector queries, their indexes and the views.
        {.method = "POST", .pattern = "/{db}/_find", .handler = post_find, .read_only = true},
        {.method = "POST", .pattern = "/{db}/_explain", .handler = post_explain, .read_only = true},
        {.method = "GET", .pattern = "/{db}/_index", .handler = get_indexes},
        {.method = "POST", .pattern = "/{db}/_index", .handler = post_index},
        {.method = "POST", .pattern = "/{db}/_index/_bulk_delete", .handler = post_index_bulk_delete},
        {.method = "DELETE", .pattern = "/{db}/_index/{ddoc}/{itype}/{name}", .handler = delete_index},
        {.method = "DELETE", .pattern = "/{db}/_index/_design/{ddoc}/{itype}/{name}", .handler = delete_index},
        {.method = "GET", .pattern = "/{db}/_design/{ddoc}/_view/{view}", .handler = get_view},
        {.method = "POST", .pattern = "/{db}/_design/{ddoc}/_view/{view}", .handler = post_view, .read_only = true},
        {.method = "GET", .pattern = "/{db}/_design/{ddoc}/_info", .handler = get_design_info},

        // Bulk reads and writes, replication.
        {.method = "POST", .pattern = "/{db}/_bulk_docs", .handler = post_bulk_docs},
        {.method = "GET", .pattern = "/{db}/_all_docs", .handler = get_all_docs},
        {.method = "POST", .pattern = "/{db}/_all_docs", .handler = post_all_docs, .read_only = true},
        {.method = "POST", .pattern = "/{db}/_revs_diff", .handler = post_revs_diff, .read_only = true},
        {.method = "POST", .pattern = "/{db}/_bulk_get", .handler = post_bulk_get, .read_only = true},
        {.method = "POST", .pattern = "/{db}/_purge", .handler = post_purge},

        // Documents: design, local and plain, and their attachments.
        {.method = "GET", .pattern = "/{db}/_design/{ddoc}", .handler = get_design_doc},
        {.method = "PUT", .pattern = "/{db}/_design/{ddoc}", .handler = put_design_doc},
        {.method = "DELETE", .pattern = "/{db}/_design/{ddoc}", .handler = delete_design_doc},
        {.method = "GET", .pattern = "/{db}/_local/{*docid}", .handler = get_local_doc},
        {.method = "PUT", .pattern = "/{db}/_local/{*docid}", .handler = put_local_doc},
        {.method = "DELETE", .pattern = "/{db}/_local/{*docid}", .handler = delete_local_doc},
        {.method = "GET", .pattern = "/{db}/{docid}", .handler = get_document},
        {.method = "PUT", .pattern = "/{db}/{docid}", .handler = put_document},
        {.method = "DELETE", .pattern = "/{db}/{docid}", .handler = delete_document},
        {.method = "GET", .pattern = "/{db}/{docid}/{*attname}", .handler = get_attachment},
        {.method = "DELETE", .pattern = "/{db}/{docid}/{*attname}", .handler = delete_attachment},
        {.method = "PUT", .pattern = "/{db}/{docid}/{*attname}", .handler = put_attachment},
    };
}

}  // namespace dorvikdb::server
