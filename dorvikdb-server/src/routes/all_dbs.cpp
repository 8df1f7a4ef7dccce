/*
 * Answers 200 with an array holding the one database name, or an empty array while the deleted
 * flag is set.
 */
#include "routes/handlers.hpp"

#include <boost/json/array.hpp>

namespace dorvikdb::server::routes {

awaitable<Reply> get_all_dbs(Request&, Context& context) {
    boost::json::array names;
    if (!context.state->deleted().load()) names.emplace_back(context.state->db_name());
    co_return json_reply(200, names);
}

}  // namespace dorvikdb::server::routes
