// An operation under a time limit on the injectable clock: its result, or nothing when the limit came first
// (the operation is then cancelled).
#pragma once

#include "common/async/clock.hpp"
#include "common/async/select.hpp"
#include "common/async/task.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <optional>
#include <variant>

namespace band {

template <typename T>
boost::asio::awaitable<std::optional<T>> within(common::async::Clock clock, common::async::Clock::duration limit,
                                                boost::asio::awaitable<T> operation) {
    const auto deadline = common::async::saturating_add(clock.now(), limit);
    auto task = common::async::spawn(co_await boost::asio::this_coro::executor, std::move(operation));
    auto first = co_await common::async::select(common::async::Order::fixed, common::async::finished(task),
                                                common::async::deadline(clock, deadline));
    if (first.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(first));
}

}  // namespace band
