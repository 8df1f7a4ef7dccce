#include "common/async/runtime.hpp"

#include <algorithm>

namespace common::async {

Runtime::Runtime(std::size_t threads) : work_(io_.get_executor()), pool_(std::make_unique<BlockingPool>()) {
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
