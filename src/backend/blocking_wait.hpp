// Waiting from a blocking thread (the hub's start and stop): on a clock between retries (real time sleeps,
// virtual time waits until the test moves the clock past the deadline), on one asynchronous call, and on the
// ends of several stops at once.
#pragma once

#include <common/async/clock.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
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

// Stops started together and waited for together, with one bound for all. Each member is a call its stop makes
// once, from any thread, when it has ended; a member dropped uncalled counts as ended. A member called after the
// wait ran out touches nothing of the waiter's.
class StopGroup {
public:
    StopGroup() = default;
    StopGroup(const StopGroup&) = delete;
    StopGroup& operator=(const StopGroup&) = delete;

    std::function<void()> member();
    // From a blocking thread: true once every member has ended, false when `bound` ran out first.
    bool wait_for(std::chrono::steady_clock::duration bound);

private:
    struct Count {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t open = 0;  // guarded by mutex
    };
    std::shared_ptr<Count> count_ = std::make_shared<Count>();
};

}  // namespace tezgaro::backend
