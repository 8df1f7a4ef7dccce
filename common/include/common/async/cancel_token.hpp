// Cancellation token: a shared flag that any thread may set once, with any number of waiters. Copies share the
// flag; dropping a copy cancels nothing.
#pragma once

#include "common/async/detail/waiter.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>
#include <mutex>

namespace common::async {

class CancelToken {
public:
    CancelToken() : s_(std::make_shared<State>()) {}

    // Sets the flag and wakes every waiter; later calls do nothing.
    void cancel() const {
        detail::Completions done;
        std::lock_guard lk(s_->m);
        if (s_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
        s_->waiters.notify_all_locked(done);
    }

    bool is_cancelled() const noexcept { return s_->cancelled.load(std::memory_order_acquire); }

    // Completes once the token is cancelled (at once when it already is); operation_aborted when the wait
    // itself is cancelled.
    template <typename Token>
    auto async_wait(Token&& token) const {
        return detail::async_wait_on(
            s_, &State::waiters, [](const State& s) { return s.cancelled.load(std::memory_order_acquire); },
            std::forward<Token>(token));
    }

    boost::asio::awaitable<void> cancelled() const { return wait_impl(s_); }

    // Tokens are equal when they share one flag.
    friend bool operator==(const CancelToken& a, const CancelToken& b) noexcept { return a.s_ == b.s_; }

private:
    struct State {
        std::mutex m;
        std::atomic<bool> cancelled{false};
        detail::Notifier waiters{m};
    };

    static boost::asio::awaitable<void> wait_impl(std::shared_ptr<State> s) {
        CancelToken t;
        t.s_ = std::move(s);
        co_await t.async_wait(boost::asio::use_awaitable);
    }

    std::shared_ptr<State> s_;
};

}  // namespace common::async
