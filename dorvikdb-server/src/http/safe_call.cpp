/*
 * Turns an exception from the head checks or the handler chain into an ordinary reply. Both
 * coroutines log the message and answer with the same error, so the caller has a reply to write.
 */
#include "http/safe_call.hpp"

#include "dorvikdb/server/errors.hpp"

#include <common/log.hpp>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

namespace dorvikdb::server {

boost::asio::awaitable<std::optional<Reply>> check_head_safely(const App& app, const Request& head, Context& context) {
    try {
        // When no check has to wait, the plain call answers without starting a nested coroutine.
        if (!app.head_checks_wait()) co_return app.check_head_now(head, context);
        co_return co_await app.check_head(head, context);
    } catch (const std::exception& e) {
        common::log_error("server", "head check failed: {}", e.what());
    }
    co_return error_response(ServerError::Unknown);
}

boost::asio::awaitable<Reply> serve_safely(const App& app, Request& request, Context& context) {
    // A catch handler may not contain co_await, so the message is copied out before the
    // cancellation state is asked for.
    std::string failure;
    try {
        co_return co_await app.serve(request, context);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // A request cancelled because its client left unwinds with an exception that is no failure of the server.
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() == boost::asio::cancellation_type::none) {
        common::log_error("server", "request failed: {}", failure);
    }
    co_return error_response(ServerError::Unknown);
}

}  // namespace dorvikdb::server
