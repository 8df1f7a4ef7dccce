// "/_session": who the caller is (GET), login (POST) and logout (DELETE).
#pragma once

#include "dorvikdb/server/router.hpp"
#include "dorvikdb/server/state.hpp"

#include <vector>

namespace dorvikdb::server::routes {

boost::asio::awaitable<Reply> get_session(Request& request, Context& context);
boost::asio::awaitable<Reply> post_session(Request& request, Context& context);
boost::asio::awaitable<Reply> delete_session(Request& request, Context& context);

}  // namespace dorvikdb::server::routes
