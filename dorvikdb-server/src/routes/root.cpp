/*
 * Answers the server root with a welcome object of fixed members plus the uuid from the shared
 * server state. The uuid is awaited first, so when that fails the reply is the error alone, with
 * no part of the welcome.
 */
#include "dorvikdb/server/errors.hpp"
#include "routes/handlers.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace dorvikdb::server::routes {

awaitable<Reply> get_root(Request&, Context& context) {
    auto uuid = co_await context.state->uuid();
    if (!uuid) co_return db_error_response(uuid.error());
    boost::json::object welcome;
    welcome["couchdb"] = "Welcome";
    welcome["version"] = "3.3.3";
    welcome["vendor"] = boost::json::object{{"name", "DorvikDB"}, {"version", "0.5.1"}};
    welcome["features"] =
        boost::json::array{"access-ready", "partitioned", "pluggable-storage-engines", "reshard", "scheduler"};
    welcome["git_sha"] = "00000000";
    welcome["uuid"] = std::move(*uuid);
    co_return json_reply(200, welcome);
}

}  // namespace dorvikdb::server::routes
