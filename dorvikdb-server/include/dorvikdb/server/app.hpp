// Assembles the document server's application: the state, the route table and the layers, outermost first:
// nosniff, the Host check (when the configuration gives an allow list), CORS (when origins are configured),
// authentication, error normalising, route matching; then body limit and write counting around the handler. It
// binds no socket: `HttpServer` or an embedding program serves it.
#pragma once

#include "dorvikdb/server/config.hpp"
#include "dorvikdb/server/router.hpp"
#include "dorvikdb/server/state.hpp"
#include "dorvikdb/server/tasks.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace dorvikdb {
class Database;
}

namespace dorvikdb::server {

std::vector<Route> build_routes();
std::unique_ptr<App> build_app(Database db, const ServerConfig& config, TaskRegistry task_registry = {});
// Starts the first filling of the selector index on `executor`, when the application has one; its outcome is
// dropped (the feeds refresh the index before every use). `ended` is called once it is over (at once without an
// index), so a stop can wait for it before the executor goes.
void warm_up_selector_index(const App& app, const boost::asio::any_io_executor& executor,
                            std::function<void()> ended = {});
// What a clean stop calls once the start's warm-up is over: keeps the selector index's copy (see
// changes::selector_index::keep) on `executor`, then calls `ended` (at once without an index). It holds the index and
// a clone of the store only until it has run, so the application itself may go before it is called.
std::function<void(std::function<void()>)> selector_index_keeper(const App& app,
                                                                 const boost::asio::any_io_executor& executor);

// The layers, for assemblies of their own (the hub, tests).
boost::asio::awaitable<Reply> auth_middleware(Request& request, Context& context, Next next);
boost::asio::awaitable<Reply> body_limit_layer(Request& request, Context& context, Next next);
boost::asio::awaitable<Reply> update_notify_middleware(Request& request, Context& context, Next next);
// Refuses a route that needs an administrator when the caller is not one.
boost::asio::awaitable<Reply> access_layer(Request& request, Context& context, Next next);

}  // namespace dorvikdb::server
