// Watch value: one sender publishes the latest value with a version; each receiver remembers the version it
// last saw and can wait for a newer one. Intermediate values may be skipped, changes are never missed.
#pragma once

#include "common/async/detail/waiter.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace common::async {

template <typename T>
class WatchReceiver;

namespace detail {
template <typename T>
struct WatchState {
    explicit WatchState(T v) : value(std::move(v)) {}
    std::mutex m;
    T value;
    uint64_t version = 0;
    bool sender_alive = true;
    size_t receivers = 0;
    Notifier changed{m};
};
}  // namespace detail

template <typename T>
class WatchSender {
public:
    explicit WatchSender(T initial) : s_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& o) noexcept {
        if (this != &o) {
            close();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    ~WatchSender() { close(); }

    // Stores a new value and wakes every waiting receiver (also when there is none).
    void send(T v) {
        send_modify([&v](T& cur) { cur = std::move(v); });
    }

    // Changes the value in place under the watch's lock and counts it as a new version.
    template <typename F>
    void send_modify(F&& f) {
        detail::Completions done;
        std::lock_guard lk(s_->m);
        std::forward<F>(f)(s_->value);
        ++s_->version;
        s_->changed.notify_all_locked(done);
    }

    T borrow() const {
        std::lock_guard lk(s_->m);
        return s_->value;
    }
    uint64_t version() const {
        std::lock_guard lk(s_->m);
        return s_->version;
    }
    size_t receiver_count() const {
        std::lock_guard lk(s_->m);
        return s_->receivers;
    }

    // A receiver that has seen the current value.
    WatchReceiver<T> subscribe() const { return WatchReceiver<T>(s_); }

private:
    void close() {
        if (!s_) return;
        detail::Completions done;
        std::lock_guard lk(s_->m);
        s_->sender_alive = false;
        s_->changed.notify_all_locked(done);
    }

    std::shared_ptr<detail::WatchState<T>> s_;
};

template <typename T>
class WatchReceiver {
public:
    WatchReceiver(const WatchReceiver& o) : s_(o.s_), seen_(o.seen_) { attach(); }
    WatchReceiver& operator=(const WatchReceiver& o) {
        WatchReceiver copy(o);
        swap(copy);
        return *this;
    }
    WatchReceiver(WatchReceiver&& o) noexcept : s_(std::move(o.s_)), seen_(o.seen_) {}
    WatchReceiver& operator=(WatchReceiver&& o) noexcept {
        WatchReceiver moved(std::move(o));
        swap(moved);
        return *this;
    }
    ~WatchReceiver() {
        if (!s_) return;
        std::lock_guard lk(s_->m);
        --s_->receivers;
    }

    // A version newer than the one last seen exists.
    bool has_changed() const {
        std::lock_guard lk(s_->m);
        return s_->version != seen_;
    }
    bool sender_alive() const {
        std::lock_guard lk(s_->m);
        return s_->sender_alive;
    }
    // The current value, without marking it seen.
    T borrow() const {
        std::lock_guard lk(s_->m);
        return s_->value;
    }
    // The current value, marked seen.
    T borrow_and_update() {
        std::lock_guard lk(s_->m);
        seen_ = s_->version;
        return s_->value;
    }
    void mark_seen() {
        std::lock_guard lk(s_->m);
        seen_ = s_->version;
    }
    // Takes an unseen change (marking it seen) without waiting: true when there was one.
    bool try_take_change() {
        std::lock_guard lk(s_->m);
        if (s_->version == seen_) return false;
        seen_ = s_->version;
        return true;
    }
    bool closed_and_seen() const {
        std::lock_guard lk(s_->m);
        return !s_->sender_alive && s_->version == seen_;
    }

    // Completes when a newer version exists or the sender is gone; consumes nothing.
    template <typename Token>
    auto async_wait_ready(Token&& token) {
        return detail::async_wait_on(
            s_, &detail::WatchState<T>::changed,
            [seen = seen_](const detail::WatchState<T>& s) { return s.version != seen || !s.sender_alive; },
            std::forward<Token>(token));
    }

    // Waits for a version newer than the one last seen and marks it seen: true, or false once the sender is
    // gone and every change was seen.
    boost::asio::awaitable<bool> changed() {
        for (;;) {
            if (try_take_change()) co_return true;
            if (closed_and_seen()) co_return false;
            co_await async_wait_ready(boost::asio::use_awaitable);
        }
    }

private:
    friend class WatchSender<T>;
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {
        std::lock_guard lk(s_->m);
        seen_ = s_->version;
        ++s_->receivers;
    }
    void attach() {
        std::lock_guard lk(s_->m);
        ++s_->receivers;
    }
    void swap(WatchReceiver& o) noexcept {
        std::swap(s_, o.s_);
        std::swap(seen_, o.seen_);
    }

    std::shared_ptr<detail::WatchState<T>> s_;
    uint64_t seen_ = 0;
};

}  // namespace common::async
