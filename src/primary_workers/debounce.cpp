/*
 * Suspends a worker until its stop flag changes or a deadline passes, and tells which one ended
 * the wait. A delay is first turned into a fixed point in time, so both waits share one path; the
 * caller then judges a stop wake with the last function.
 */
#include "primary_workers/debounce.hpp"

#include <common/async/select.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tezgaro::primary_workers {

boost::asio::awaitable<DebounceEnd> wait_debounce_until_or_stop(StopReceiver& stop, common::async::Clock clock,
                                                                common::async::Clock::time_point until) {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    auto woke = co_await common::async::select(common::async::Order::random, common::async::changed(stop),
                                               common::async::deadline(clock, until));
    // The index follows the argument order of the select: 0 is the stop flag, 1 the deadline.
    if (woke.index() == 1) co_return DebounceEnd::elapsed;
    co_return std::get<0>(woke) ? DebounceEnd::stop_changed : DebounceEnd::stop_closed;
}

boost::asio::awaitable<DebounceEnd> wait_debounce_or_stop(StopReceiver& stop, common::async::Clock clock,
                                                          common::async::Clock::duration delay) {
    // This is no coroutine, so the clock is read at the call, not when the result is awaited.
    const auto until = clock.now() + delay;
    return wait_debounce_until_or_stop(stop, std::move(clock), until);
}

bool stop_requested(const StopReceiver& stop, bool changed) { return !changed || stop.borrow(); }

}  // namespace tezgaro::primary_workers
