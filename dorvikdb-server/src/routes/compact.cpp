#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "routes/handlers.hpp"

#include <dorvikdb/facade/database.hpp>

#include <boost/json/object.hpp>

namespace dorvikdb::server::routes {

awaitable<Reply> post_compact(Request& request, Context& context) {
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    if (auto refused = require_json_content_type(request.headers)) co_return std::move(*refused);
    if (auto compacted = co_await state.db().compact(); !compacted) co_return db_error_response(compacted.error());
    co_return json_reply(202, boost::json::object{{"ok", true}});
}

}  // namespace dorvikdb::server::routes
