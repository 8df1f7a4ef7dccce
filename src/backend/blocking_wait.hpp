// Waiting from a blocking thread (the hub's start): on a clock between retries (real time sleeps, virtual time
// waits until the test moves the clock past the deadline), and on one asynchronous call.
#pragma once

#include <common/async/clock.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>

namespace tezgaro::backend {

void sleep_blocking(const common::async::Clock& clock, common::async::Clock::duration duration);

// Runs `call` to its end on a loop of the calling thread. `call` must not throw.
template <class T>
T wait_blocking(boost::asio::awaitable<T> call) {
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::optional<T> result;
    boost::asio::co_spawn(io, std::move(call), [&](std::exception_ptr failure, T value) {
        if (failure) std::rethrow_exception(failure);
        result.emplace(std::move(value));
        work.reset();
    });
    io.run();
    return std::move(*result);
}

}  // namespace tezgaro::backend
