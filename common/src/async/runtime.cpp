#include "common/async/runtime.hpp"

#include <algorithm>

namespace common::async {

// The executor's queue is told to expect one thread: what a runtime thread posts stays on that thread's own
// queue, and a thread that finishes a handler never wakes another one for the rest of the queue. The other
// threads still take the queue's work when they are woken by I/O, a timer or work from outside the runtime
// (the blocking pool, the window's thread). Handing each continuation to the other thread cost a wake-up and a
// switch of threads each, most of the runtime's CPU under a LAN load.
constexpr int RUNTIME_CONCURRENCY_HINT = 1;

Runtime::Runtime(std::size_t threads)
    : io_(RUNTIME_CONCURRENCY_HINT), work_(io_.get_executor()), pool_(std::make_unique<BlockingPool>()) {
    for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i) {
        threads_.emplace_back([this] { io_.run(); });
    }
}

// The runtime stops first, so that no coroutine resumes into a pool that is gone; the pool then reports the
// tasks it never started as cancelled, and the runtime's end destroys the coroutines still waiting, whose
// replies answer as cancelled.
Runtime::~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
    pool_.reset();
}

}  // namespace common::async
