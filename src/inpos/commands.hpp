// The six inPOS commands of the front-end bridge. Each is one request with a client of its own; nothing is kept
// between calls. The functions take what the bridge read from the call's arguments.
#pragma once

#include "commands/dispatch.hpp"
#include "inpos/add_order.hpp"
#include "inpos/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tezgaro::inpos {

using commands::CommandResult;

// The filters of inpos_get_orders; absent ones are left out of the query, the page defaults to 1 of 50.
struct OrderFilter {
    std::optional<std::string> csn;
    std::optional<std::string> status;
    std::optional<int64_t> no;
    std::optional<std::string> matchId;
    std::optional<int64_t> pageNumber;
    std::optional<int64_t> pageSize;
};

// "csn=…&status=…&no=…&matchId=…&pageNumber=…&pageSize=…", the given filters only, values percent-encoded.
std::string order_query(const OrderFilter& filter);

using Options = OutsideServiceOptions;

boost::asio::awaitable<CommandResult> inpos_login(const Options& options, std::string url, std::string email,
                                                  std::string password);
boost::asio::awaitable<CommandResult> inpos_list_matches(const Options& options, std::string url, std::string token,
                                                         std::string vkn);
boost::asio::awaitable<CommandResult> inpos_get_orders(const Options& options, std::string url, std::string token,
                                                       OrderFilter filter);
boost::asio::awaitable<CommandResult> inpos_get_order_by_id(const Options& options, std::string url, std::string token,
                                                            std::string order_id);
boost::asio::awaitable<CommandResult> inpos_add_order(const Options& options, std::string url, std::string token,
                                                      InposAddOrderRequest body, std::string idempotency_key);
boost::asio::awaitable<CommandResult> inpos_delete_order(const Options& options, std::string url, std::string token,
                                                         std::string order_id);

// Attaches the six bodies; every call reaches the service as `options` say.
void attach_inpos_bodies(commands::CommandBodies& bodies, std::shared_ptr<const Options> options);

}  // namespace tezgaro::inpos
