// The selector-query routes (find, explain, the index routes) and the view and design-information routes.
#pragma once

#include "dorvikdb/server/router.hpp"
#include "dorvikdb/server/state.hpp"

#include <vector>

namespace dorvikdb::server::routes {

using boost::asio::awaitable;

// Each handler here is a coroutine that takes both arguments by reference, so the caller must keep
// the request and context alive until the awaitable has finished.
awaitable<Reply> get_indexes(Request& request, Context& context);
awaitable<Reply> post_index(Request& request, Context& context);
awaitable<Reply> delete_index(Request& request, Context& context);
awaitable<Reply> post_index_bulk_delete(Request& request, Context& context);
// Nothing is sent before the last match is found, because the bookmark comes first in the reply
// and counts the documents.
awaitable<Reply> post_find(Request& request, Context& context);
awaitable<Reply> post_explain(Request& request, Context& context);
awaitable<Reply> get_design_info(Request& request, Context& context);
awaitable<Reply> get_view(Request& request, Context& context);
awaitable<Reply> post_view(Request& request, Context& context);

}  // namespace dorvikdb::server::routes
