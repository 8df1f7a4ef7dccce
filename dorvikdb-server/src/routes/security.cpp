/*
 * Reads and replaces the database's security object. Both handlers pass the `db` path parameter
 * through check_db and turn a failed store call into an error reply. The writer hands the database
 * what read_security_document made of the body, not the raw JSON.
 */
#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "extract/security_document.hpp"
#include "routes/handlers.hpp"

#include <dorvikdb/facade/database.hpp>

#include <boost/json/object.hpp>

namespace dorvikdb::server::routes {

awaitable<Reply> get_security(Request&, Context& context) {
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    auto security = co_await state.db().get_security();
    if (!security) co_return db_error_response(security.error());
    co_return json_reply(200, to_json(*security));
}

awaitable<Reply> put_security(Request& request, Context& context) {
    // The body comes before the database name, so a request wrong in both gets the body's error,
    // which is already a complete reply.
    auto body = co_await json_body_extractor(request, context);
    if (!body) co_return std::move(body.error());
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    auto security = read_security_document(*body);
    if (!security) co_return db_error_response(DbError::bad_request("invalid security doc: " + security.error()));
    if (auto stored = co_await state.db().put_security(std::move(*security)); !stored) {
        co_return db_error_response(stored.error());
    }
    co_return json_reply(200, boost::json::object{{"ok", true}});
}

}  // namespace dorvikdb::server::routes
