// The short wait between a wake-up and a worker's pass, cut short by the stop flag.
#pragma once

#include <common/async/clock.hpp>
#include <common/async/watch.hpp>

#include <boost/asio/awaitable.hpp>

namespace tezgaro::primary_workers {

using StopReceiver = common::async::WatchReceiver<bool>;

enum class DebounceEnd { stop_changed, stop_closed, elapsed };

// The delay runs from this call. The wait yields once before its first look (other tasks get their turn, as a
// runtime with a task budget would give them), then looks at the stop flag and the delay in a random order.
// It does not read the flag; the caller does.
boost::asio::awaitable<DebounceEnd> wait_debounce_or_stop(StopReceiver& stop, common::async::Clock clock,
                                                          common::async::Clock::duration delay);
// The same wait for a delay that ends at `until`.
boost::asio::awaitable<DebounceEnd> wait_debounce_until_or_stop(StopReceiver& stop, common::async::Clock clock,
                                                                common::async::Clock::time_point until);

// The caller's reading of a stop wake: true when the loop must end (the flag reads true, or its sender is gone).
bool stop_requested(const StopReceiver& stop, bool changed);

}  // namespace tezgaro::primary_workers
