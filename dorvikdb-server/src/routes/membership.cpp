/*
 * Answers the membership request with a fixed reply naming one node in both lists, without reading
 * the request, context or store.
 */
#include "routes/handlers.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace dorvikdb::server::routes {

awaitable<Reply> get_membership(Request&, Context&) {
    boost::json::object out;
    out["all_nodes"] = boost::json::array{"nonode@nohost"};
    out["cluster_nodes"] = boost::json::array{"nonode@nohost"};
    co_return json_reply(200, out);
}

}  // namespace dorvikdb::server::routes
