// Fair asynchronous read-write lock built on a counting lock with a FIFO queue of requests.
//
// A shared hold takes one permit, an exclusive hold takes all of them. A request that cannot be granted at
// once takes whatever permits are free, joins the end of the queue and collects the rest as they come back;
// returned permits go to the head of the queue first. Requests are therefore granted in the order they began
// to wait, and a queued exclusive request is never overtaken by later shared ones. A cancelled request leaves
// the queue and hands the permits it had collected on to the requests behind it.
//
// RwLock is a cheap handle; copies share one lock, and every guard keeps the lock alive by itself.
#pragma once

#include "common/async/detail/waiter.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace common::async {

namespace detail {

// Counting lock with FIFO hand-over; the waiter's tag packs (requested << 32) | still lacking.
class Semaphore final : public WaitOwner, public std::enable_shared_from_this<Semaphore> {
public:
    explicit Semaphore(uint32_t permits) : total_(permits), free_(permits) {}

    uint32_t total() const { return total_; }
    bool try_acquire(uint32_t n);
    void release(uint32_t n);

    template <typename Handler>
    void start_acquire(uint32_t n, Handler&& h) {
        Completions done;
        std::lock_guard lk(m_);
        auto* w = Waiter<std::decay_t<Handler>>::create(this, shared_from_this(), std::forward<Handler>(h));
        if (queue_.empty() && free_ >= n) {
            free_ -= n;
            done.add(w);
            return;
        }
        const uint32_t taken = queue_.empty() ? free_ : 0;
        free_ -= taken;
        w->tag = (uint64_t{n} << 32) | (n - taken);
        queue_.push_back(w);
        w->install_cancel_hook();
    }

    void cancel_waiter(WaiterBase* w) override;

    uint32_t available() const;
    size_t queued() const;

private:
    // With m_ held: hands `n` returned permits to the queue from its head; leftovers become free.
    void hand_out_locked(uint64_t n, Completions& done);

    mutable std::mutex m_;
    const uint32_t total_;
    uint32_t free_;
    WaitList queue_;
};

}  // namespace detail

class [[nodiscard]] RwLockReadGuard;
class [[nodiscard]] RwLockWriteGuard;

class RwLock {
public:
    static constexpr uint32_t MAX_PERMITS = (uint32_t{1} << 29) - 1;

    // `permits` is the number of shared holds that may exist at once (1 to MAX_PERMITS).
    explicit RwLock(uint32_t permits = MAX_PERMITS);

    // Shared hold: one permit. Cancellation while waiting throws operation_aborted and gives back what the
    // request had collected.
    boost::asio::awaitable<RwLockReadGuard> read() const;
    // Exclusive hold: every permit.
    boost::asio::awaitable<RwLockWriteGuard> write() const;

    std::optional<RwLockReadGuard> try_read() const;
    std::optional<RwLockWriteGuard> try_write() const;

    // Completes once `n` permits (at most the lock's total) were granted to the caller, who must hand them back
    // through release(n); operation_aborted when cancelled (nothing is kept).
    template <typename Token>
    auto async_acquire(uint32_t n, Token&& token) const {
        return boost::asio::async_initiate<Token, void(detail::error_code)>(
            [s = s_](auto handler, uint32_t count) { s->start_acquire(count, std::move(handler)); }, token, n);
    }
    void release(uint32_t n) const { s_->release(n); }

    uint32_t max_permits() const { return s_->total(); }
    uint32_t available_permits() const { return s_->available(); }
    size_t queued() const { return s_->queued(); }

private:
    static boost::asio::awaitable<RwLockReadGuard> read_impl(std::shared_ptr<detail::Semaphore> s);
    static boost::asio::awaitable<RwLockWriteGuard> write_impl(std::shared_ptr<detail::Semaphore> s);

    explicit RwLock(std::shared_ptr<detail::Semaphore> s) : s_(std::move(s)) {}

    std::shared_ptr<detail::Semaphore> s_;
};

// Holds `permits` of the lock and gives them back when destroyed.
class PermitGuard {
public:
    PermitGuard(std::shared_ptr<detail::Semaphore> s, uint32_t permits) noexcept
        : s_(std::move(s)), permits_(permits) {}
    PermitGuard(PermitGuard&& o) noexcept : s_(std::move(o.s_)), permits_(std::exchange(o.permits_, 0)) {}
    PermitGuard& operator=(PermitGuard&& o) noexcept {
        if (this != &o) {
            release();
            s_ = std::move(o.s_);
            permits_ = std::exchange(o.permits_, 0);
        }
        return *this;
    }
    PermitGuard(const PermitGuard&) = delete;
    PermitGuard& operator=(const PermitGuard&) = delete;
    ~PermitGuard() { release(); }

    uint32_t permits() const noexcept { return permits_; }
    void release() noexcept {
        if (s_ && permits_ != 0) s_->release(std::exchange(permits_, 0));
        s_.reset();
    }

private:
    std::shared_ptr<detail::Semaphore> s_;
    uint32_t permits_;
};

class RwLockReadGuard : public PermitGuard {
public:
    using PermitGuard::PermitGuard;
};

class RwLockWriteGuard : public PermitGuard {
public:
    using PermitGuard::PermitGuard;
};

inline boost::asio::awaitable<RwLockReadGuard> RwLock::read() const { return read_impl(s_); }
inline boost::asio::awaitable<RwLockWriteGuard> RwLock::write() const { return write_impl(s_); }

// The waits are built outside the coroutines: g++ 12 destroys a capturing lambda that is created inside a
// co_await expression twice.
inline boost::asio::awaitable<RwLockReadGuard> RwLock::read_impl(std::shared_ptr<detail::Semaphore> s) {
    if (!s->try_acquire(1)) co_await RwLock(s).async_acquire(1, boost::asio::use_awaitable);
    co_return RwLockReadGuard(std::move(s), 1);
}

inline boost::asio::awaitable<RwLockWriteGuard> RwLock::write_impl(std::shared_ptr<detail::Semaphore> s) {
    const uint32_t n = s->total();
    if (!s->try_acquire(n)) co_await RwLock(s).async_acquire(n, boost::asio::use_awaitable);
    co_return RwLockWriteGuard(std::move(s), n);
}

inline std::optional<RwLockReadGuard> RwLock::try_read() const {
    if (!s_->try_acquire(1)) return std::nullopt;
    return RwLockReadGuard(s_, 1);
}

inline std::optional<RwLockWriteGuard> RwLock::try_write() const {
    if (!s_->try_acquire(s_->total())) return std::nullopt;
    return RwLockWriteGuard(s_, s_->total());
}

}  // namespace common::async
