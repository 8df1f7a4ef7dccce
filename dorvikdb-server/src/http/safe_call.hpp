// Runs an application's head checks and chain for a session, so that neither an exception nor a client that went
// away ends the session's coroutine in a way it cannot answer.
#pragma once

#include "dorvikdb/server/router.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>

namespace dorvikdb::server {

// A check that throws refuses the request with a 500.
boost::asio::awaitable<std::optional<Reply>> check_head_safely(const App& app, const Request& head, Context& context);
// A handler that throws (out of memory, a broken invariant caught as an exception) answers 500.
boost::asio::awaitable<Reply> serve_safely(const App& app, Request& request, Context& context);

}  // namespace dorvikdb::server
