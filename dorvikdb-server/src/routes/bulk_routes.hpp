// The bulk, listing, attachment-write and replication routes.
#pragma once

#include "dorvikdb/server/router.hpp"
#include "dorvikdb/server/state.hpp"

#include <vector>

namespace dorvikdb::server::routes {

using boost::asio::awaitable;

awaitable<Reply> post_bulk_docs(Request& request, Context& context);
awaitable<Reply> get_all_docs(Request& request, Context& context);
awaitable<Reply> post_all_docs(Request& request, Context& context);
awaitable<Reply> put_attachment(Request& request, Context& context);
awaitable<Reply> post_revs_diff(Request& request, Context& context);
awaitable<Reply> post_bulk_get(Request& request, Context& context);
awaitable<Reply> post_purge(Request& request, Context& context);

}  // namespace dorvikdb::server::routes
