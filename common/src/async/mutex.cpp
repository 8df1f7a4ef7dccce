#include "common/async/mutex.hpp"

namespace common::async {

Mutex::~Mutex() {
    std::lock_guard lk(m_);
    if (!queue_.empty()) detail::fail("common::async::Mutex destroyed while tasks wait for it");
}

void Mutex::unlock_slow() noexcept {
    detail::Completions done;
    std::lock_guard lk(m_);
    detail::WaiterBase* next = queue_.pop_front();
    if (!next) {
        // Every waiter was cancelled after this unlock saw the WAITERS bit.
        state_.store(0, std::memory_order_release);
        return;
    }
    // Ownership passes straight to the first waiter: LOCKED stays set, so nobody can overtake it.
    if (queue_.empty()) state_.store(LOCKED, std::memory_order_release);
    done.add(next);
}

void Mutex::cancel_waiter(detail::WaiterBase* w) {
    detail::Completions done;
    std::lock_guard lk(m_);
    if (w->is_done() || !w->linked) return;
    queue_.remove(w);
    if (queue_.empty()) state_.fetch_and(~WAITERS, std::memory_order_relaxed);
    done.add(w, true);
}

bool Mutex::is_locked() const { return (state_.load(std::memory_order_acquire) & LOCKED) != 0; }

size_t Mutex::waiting() const {
    std::lock_guard lk(m_);
    return queue_.size();
}

}  // namespace common::async
