#include "routes/document_routes.hpp"

namespace dorvikdb::server::routes {

// Literal segments win over parameters, so "_design" and "_local" paths never reach the plain document rows.
std::vector<Route> document_routes() {
    return {
        {"GET", "/{db}/_design/{ddoc}", get_design_doc},
        {"PUT", "/{db}/_design/{ddoc}", put_design_doc},
        {"DELETE", "/{db}/_design/{ddoc}", delete_design_doc},
        {"GET", "/{db}/_local/{*docid}", get_local_doc},
        {"PUT", "/{db}/_local/{*docid}", put_local_doc},
        {"DELETE", "/{db}/_local/{*docid}", delete_local_doc},
        {"GET", "/{db}/{docid}", get_document},
        {"PUT", "/{db}/{docid}", put_document},
        {"DELETE", "/{db}/{docid}", delete_document},
        {"GET", "/{db}/{docid}/{*attname}", get_attachment},
        {"DELETE", "/{db}/{docid}/{*attname}", delete_attachment},
    };
}

}  // namespace dorvikdb::server::routes
