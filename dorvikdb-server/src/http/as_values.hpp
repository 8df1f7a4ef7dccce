// The completion token of the sessions' and the listener's waits: a failure comes back as a value to look at,
// never as an exception thrown through the coroutine.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dorvikdb::server {

inline constexpr auto as_values = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace dorvikdb::server
