// FIFO asynchronous mutex: waiters hold no thread, are served strictly in the order they asked, and leave the
// queue when their wait is cancelled. The lock is handed directly to the next waiter on unlock, so a late
// try_lock never overtakes the queue.
#pragma once

#include "common/async/detail/waiter.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace common::async {

class Mutex;

// Proof of holding a Mutex; unlocks when destroyed. The Mutex must outlive its guards.
class [[nodiscard]] MutexGuard {
public:
    MutexGuard(Mutex& m, std::adopt_lock_t) noexcept : m_(&m) {}
    MutexGuard(MutexGuard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    MutexGuard& operator=(MutexGuard&& o) noexcept;
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;
    ~MutexGuard() { unlock(); }

    bool owns_lock() const noexcept { return m_ != nullptr; }
    void unlock() noexcept;

private:
    Mutex* m_;
};

class Mutex final : private detail::WaitOwner {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    // Destroying a mutex that is held or waited for is a broken invariant.
    ~Mutex();

    // Succeeds only when the mutex is free (then nobody can be queued either).
    bool try_lock() noexcept;
    std::optional<MutexGuard> try_lock_guard() noexcept {
        if (!try_lock()) return std::nullopt;
        return MutexGuard(*this, std::adopt_lock);
    }

    // Hands the mutex to the first waiter, or frees it.
    void unlock() noexcept;

    // Completes with success once the caller owns the mutex (it must unlock it, or adopt it into a guard), or
    // with operation_aborted when the wait was cancelled (the caller then owns nothing).
    template <typename Token>
    auto async_lock(Token&& token) {
        return boost::asio::async_initiate<Token, void(detail::error_code)>(
            [this](auto handler) { start_lock(std::move(handler)); }, token);
    }

    // Waits for the mutex in FIFO order. Cancellation while waiting throws operation_aborted (asio's usual
    // unwinding of a cancelled coroutine) and leaves the queue.
    boost::asio::awaitable<MutexGuard> lock() {
        if (!try_lock()) co_await async_lock(boost::asio::use_awaitable);
        co_return MutexGuard(*this, std::adopt_lock);
    }

    bool is_locked() const;
    size_t waiting() const;

private:
    // The lock word: LOCKED while someone owns the mutex, WAITERS while the queue may hold someone. Without
    // WAITERS, try_lock and unlock are one compare-and-swap each; the queue itself is guarded by m_.
    static constexpr uint32_t LOCKED = 1;
    static constexpr uint32_t WAITERS = 2;

    template <typename Handler>
    void start_lock(Handler&& h) {
        detail::Completions done;
        std::lock_guard lk(m_);
        auto* w = detail::Waiter<std::decay_t<Handler>>::create(this, nullptr, std::forward<Handler>(h));
        uint32_t s = state_.load(std::memory_order_relaxed);
        for (;;) {
            if ((s & LOCKED) == 0) {
                if (state_.compare_exchange_weak(s, s | LOCKED, std::memory_order_acquire, std::memory_order_relaxed)) {
                    done.add(w);
                    return;
                }
            } else if (state_.compare_exchange_weak(s, s | WAITERS, std::memory_order_relaxed)) {
                break;
            }
        }
        queue_.push_back(w);
        w->install_cancel_hook();
    }

    void unlock_slow() noexcept;
    void cancel_waiter(detail::WaiterBase* w) override;

    mutable std::mutex m_;
    std::atomic<uint32_t> state_{0};
    detail::WaitList queue_;
};

inline bool Mutex::try_lock() noexcept {
    uint32_t expected = 0;
    return state_.compare_exchange_strong(expected, LOCKED, std::memory_order_acquire, std::memory_order_relaxed);
}

inline void Mutex::unlock() noexcept {
    uint32_t expected = LOCKED;
    if (state_.compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed)) return;
    unlock_slow();
}

inline MutexGuard& MutexGuard::operator=(MutexGuard&& o) noexcept {
    if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
    }
    return *this;
}

inline void MutexGuard::unlock() noexcept {
    if (m_) std::exchange(m_, nullptr)->unlock();
}

}  // namespace common::async
