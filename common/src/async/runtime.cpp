#include "common/async/runtime.hpp"

#include <algorithm>

#include <sched.h>

namespace common::async {

// The executor's queue is told to expect one thread: what a runtime thread posts stays on that thread's own
// queue, and a thread that finishes a handler never wakes another one for the rest of the queue. The other
// threads still take the queue's work when they are woken by I/O, a timer or work from outside the runtime
// (the blocking pool, the window's thread). Handing each continuation to the other thread cost a wake-up and a
// switch of threads each, most of the runtime's CPU under a LAN load.
constexpr int RUNTIME_CONCURRENCY_HINT = 1;

std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

Runtime::Runtime(RuntimeOptions options)
    : io_(RUNTIME_CONCURRENCY_HINT), work_(io_.get_executor()), pool_(std::make_unique<BlockingPool>()) {
    // Each connection loop is run by its one thread alone: a connection's work needs no strand there, and the
    // connections of a busy server are served on every core instead of on the executor's one.
    for (std::size_t i = 0; i < options.connection_loops; ++i) {
        auto& loop = *connection_loops_.emplace_back(std::make_unique<boost::asio::io_context>(1));
        connection_work_.emplace_back(loop.get_executor());
        threads_.emplace_back([&loop] { loop.run(); });
    }
    for (std::size_t i = 0; i < std::max<std::size_t>(1, options.threads); ++i) {
        threads_.emplace_back([this] { io_.run(); });
    }
}

void Runtime::stop() {
    io_.stop();
    for (auto& loop : connection_loops_) loop->stop();
}

std::vector<boost::asio::any_io_executor> Runtime::connection_executors() const {
    std::vector<boost::asio::any_io_executor> out;
    for (const auto& loop : connection_loops_) out.emplace_back(loop->get_executor());
    return out;
}

// The runtime stops first, so that no coroutine resumes into a pool that is gone; the pool then reports the
// tasks it never started as cancelled, and the runtime's end destroys the coroutines still waiting, whose
// replies answer as cancelled.
Runtime::~Runtime() {
    work_.reset();
    connection_work_.clear();
    stop();
    for (auto& thread : threads_) thread.join();
    pool_.reset();
}

}  // namespace common::async
