// Find, explain, and the index listing and creation.
#include "dorvikdb/server/errors.hpp"
#include "extract/extract.hpp"
#include "extract/record_body.hpp"
#include "lib/user.hpp"
#include "routes/query_routes.hpp"

#include <dorvikdb/query/find_request.hpp>
#include <dorvikdb/query/index_create.hpp>
#include <dorvikdb/query/index_design.hpp>
#include <dorvikdb/query/store_find.hpp>

#include <common/try.hpp>

namespace dorvikdb::server::routes {

namespace {

namespace json = boost::json;

Reply json_or_error(const std::expected<json::value, DbError>& result) {
    if (!result) return db_error_response(result.error());
    return json_reply(200, *result);
}

Reply refusal_reply(const FindRefusal& refusal) {
    if (const auto* bookmark = std::get_if<InvalidBookmark>(&refusal)) {
        return error_response(ServerError::InvalidBookmark, bookmark->reason());
    }
    return db_error_response(std::get<DbError>(refusal));
}

}  // namespace

awaitable<Reply> get_indexes(Request&, Context& context) {
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    // Held here: the listing borrows the adapter across its awaits.
    const AdapterPtr adapter = state.db().adapter();
    co_return json_or_error(co_await list_indexes(*adapter, state.db().index_cache()));
}

awaitable<Reply> post_index(Request& request, Context& context) {
    const Database caller = user_db(context);
    auto body = co_await record_body_extractor<CreateIndexBody>(request, context);
    if (!body) co_return std::move(body.error());
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    // The design document is written as the caller, the registry entry on the server's own handle.
    const AdapterPtr caller_adapter = caller.adapter_for_user();
    const AdapterPtr server_adapter = state.db().adapter();
    co_return json_or_error(
        co_await create_query_index(*caller_adapter, *server_adapter, state.db().index_cache(), std::move(*body)));
}

awaitable<Reply> post_find(Request& request, Context& context) {
    auto body = co_await json_body_extractor(request, context);
    if (!body) co_return std::move(body.error());
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    auto find = read_find_request(std::move(*body));
    if (!find) co_return refusal_reply(find.error());
    auto docs = co_await state.db().find(find->options);
    if (!docs) co_return db_error_response(docs.error());
    co_return json_or_error(find_reply(std::move(*docs), *find));
}

awaitable<Reply> post_explain(Request& request, Context& context) {
    auto body = co_await record_body_extractor<FindOptionsBody>(request, context);
    if (!body) co_return std::move(body.error());
    const ServerState& state = *context.state;
    if (auto checked = state.check_db(context.param("db")); !checked) co_return db_error_response(checked.error());
    const FindOptions options = std::move(*body).into_options();
    const AdapterPtr adapter = state.db().adapter();
    co_return json_reply(200, co_await explain_local(*adapter, state.db().index_cache(), options));
}

}  // namespace dorvikdb::server::routes
