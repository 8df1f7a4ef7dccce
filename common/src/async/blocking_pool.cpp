/*
 * Runs blocking work on a thread pool that gains threads one at a time, up to a limit, while
 * running plus queued tasks outnumber the threads. One mutex guards the thread count and the added
 * threads, and the first stop ends both the pool and its growth.
 */
#include "common/async/blocking_pool.hpp"

#include <fmt/format.h>

namespace common::async {

BlockingPool::BlockingPool(size_t initial_threads, size_t max_threads)
    : pool_(initial_threads == 0 ? 1 : initial_threads),
      thread_count_(initial_threads == 0 ? 1 : initial_threads),
      max_threads_(max_threads < thread_count_ ? thread_count_ : max_threads) {}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::stop() {
    if (stopped_.exchange(true, std::memory_order_acq_rel)) return;
    pool_.stop();
    pool_.join();
    std::vector<std::thread> extra;
    {
        // The stop flag is set before this lock is taken, so a later grow sees it and adds no
        // thread that would go unjoined.
        std::lock_guard lk(threads_m_);
        extra.swap(extra_);
    }
    for (auto& t : extra) t.join();
}

size_t BlockingPool::threads() const {
    std::lock_guard lk(threads_m_);
    return thread_count_;
}

void BlockingPool::grow_if_needed() {
    std::lock_guard lk(threads_m_);
    const size_t wanted = busy_.load() + queued_.load();
    // With 4 threads, 4 busy and 1 queued tasks want 5, so one is added.
    if (wanted <= thread_count_ || thread_count_ >= max_threads_ || stopped_.load(std::memory_order_acquire)) return;
    extra_.emplace_back([this] { pool_.attach(); });
    ++thread_count_;
}

TaskFailure BlockingPool::cancelled_failure(uint64_t id) {
    return TaskFailure{TaskFailure::Kind::cancelled, fmt::format("blocking task {} was cancelled", id)};
}

TaskFailure BlockingPool::panicked_failure(uint64_t id, const char* message) {
    if (message == nullptr)
        return TaskFailure{TaskFailure::Kind::panicked, fmt::format("blocking task {} panicked", id)};
    return TaskFailure{TaskFailure::Kind::panicked, fmt::format("blocking task {} panicked: \"{}\"", id, message)};
}

}  // namespace common::async
