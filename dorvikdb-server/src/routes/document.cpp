#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "lib/user.hpp"
#include "routes/handlers.hpp"

#include <boost/json/object.hpp>

namespace dorvikdb::server::routes {

awaitable<Reply> post_document(Request& request, Context& context) {
    const Database db = user_db(context);
    const std::string& name = context.param("db");
    auto body = co_await json_body_extractor(request, context);
    if (!body) co_return std::move(body.error());
    if (auto checked = context.state->check_db(name); !checked) co_return db_error_response(checked.error());
    auto written = co_await db.post(std::move(*body));
    if (!written) co_return db_error_response(written.error());
    boost::json::object out;
    out["ok"] = true;
    out["id"] = written->id;
    out["rev"] = written->rev ? boost::json::value(*written->rev) : boost::json::value(nullptr);
    Reply reply = json_reply(201, out);
    resource_url(reply, request.headers, {name, written->id});
    co_return reply;
}

}  // namespace dorvikdb::server::routes
