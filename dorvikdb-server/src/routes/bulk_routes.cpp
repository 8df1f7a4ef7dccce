#include "routes/bulk_routes.hpp"

namespace dorvikdb::server::routes {

std::vector<Route> bulk_routes() {
    constexpr bool NO_STREAM = false;
    constexpr bool READ_ONLY = true;
    return {
        {"POST", "/{db}/_bulk_docs", post_bulk_docs},
        {"GET", "/{db}/_all_docs", get_all_docs},
        {"POST", "/{db}/_all_docs", post_all_docs, Access::Any, 0, NO_STREAM, READ_ONLY},
        {"POST", "/{db}/_revs_diff", post_revs_diff, Access::Any, 0, NO_STREAM, READ_ONLY},
        {"POST", "/{db}/_bulk_get", post_bulk_get, Access::Any, 0, NO_STREAM, READ_ONLY},
        {"POST", "/{db}/_purge", post_purge},
        {"PUT", "/{db}/{docid}/{*attname}", put_attachment},
    };
}

}  // namespace dorvikdb::server::routes
