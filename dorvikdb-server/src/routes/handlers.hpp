// The handlers the route table binds; each takes the request and its context and answers a reply.
#pragma once

#include "dorvikdb/server/router.hpp"
#include "dorvikdb/server/state.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb::server::routes {

using boost::asio::awaitable;

// The handlers are coroutines taking references, which a coroutine frame does not copy: the
// request and the context must outlive the awaited reply.
awaitable<Reply> get_root(Request& request, Context& context);
awaitable<Reply> get_uuids(Request& request, Context& context);
awaitable<Reply> get_utils_index(Request& request, Context& context);
awaitable<Reply> get_utils_asset(Request& request, Context& context);
awaitable<Reply> get_all_dbs(Request& request, Context& context);
awaitable<Reply> get_active_tasks(Request& request, Context& context);
awaitable<Reply> get_membership(Request& request, Context& context);
awaitable<Reply> post_compact(Request& request, Context& context);
awaitable<Reply> get_db_info(Request& request, Context& context);
awaitable<Reply> put_db(Request& request, Context& context);
awaitable<Reply> delete_db(Request& request, Context& context);
awaitable<Reply> post_document(Request& request, Context& context);
awaitable<Reply> get_security(Request& request, Context& context);
awaitable<Reply> put_security(Request& request, Context& context);
awaitable<Reply> get_changes(Request& request, Context& context);
awaitable<Reply> post_changes(Request& request, Context& context);

// Matches the whole path exactly and gives nullopt on a miss. The view points into static data, so
// it stays valid after the call.
std::optional<std::string_view> ui_asset_lookup(std::string_view path);
// Takes the path by value because it rewrites backslashes to slashes before the lookup. An unknown
// path still gets a 200 reply, with the page that says the UI is not installed.
Reply serve_ui_path(std::string path);

// The reply of a query string the route's record refuses.
Reply query_refusal(std::string reason);

}  // namespace dorvikdb::server::routes
