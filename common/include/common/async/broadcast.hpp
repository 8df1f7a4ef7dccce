// Bounded broadcast channel: every receiver gets every value sent after it subscribed, in sending order, from
// a ring of `capacity` values. Senders never wait: a receiver that falls more than `capacity` values behind
// loses the oldest ones and learns on its next receive how many it skipped. When the last sender goes,
// receivers get what is still held and then the end of the stream. Sends may come from any thread.
#pragma once

#include "common/async/detail/waiter.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace common::async {

enum class RecvErrc {
    empty,   // nothing new yet (non-waiting receive only)
    lagged,  // values were lost; `skipped` says how many; the next receive yields the oldest one still held
    closed,  // every sender is gone and every held value was received
};

struct RecvError {
    RecvErrc code;
    uint64_t skipped = 0;
    friend bool operator==(const RecvError&, const RecvError&) = default;
};

// A send that found no receiver; the value comes back.
template <typename T>
struct NoReceivers {
    T value;
};

template <typename T>
class BroadcastSender;
template <typename T>
class BroadcastReceiver;

namespace detail {
template <typename T>
struct BroadcastState {
    explicit BroadcastState(size_t cap) : capacity(cap), ring(cap) {}
    std::mutex m;
    const size_t capacity;
    std::vector<std::optional<T>> ring;  // value of sequence s lives at s % capacity
    uint64_t tail = 0;                   // sequence of the next value sent
    size_t senders = 1;
    size_t receivers = 0;
    Notifier readers{m};

    uint64_t oldest() const { return tail > capacity ? tail - capacity : 0; }
};
}  // namespace detail

template <typename T>
class BroadcastSender {
public:
    // `capacity` must be at least 1.
    explicit BroadcastSender(size_t capacity) {
        if (capacity == 0) detail::fail("common::async::BroadcastSender: capacity must be at least 1");
        s_ = std::make_shared<detail::BroadcastState<T>>(capacity);
    }
    BroadcastSender(const BroadcastSender& o) : s_(o.s_) {
        std::lock_guard lk(s_->m);
        ++s_->senders;
    }
    BroadcastSender(BroadcastSender&& o) noexcept = default;
    BroadcastSender& operator=(BroadcastSender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~BroadcastSender() {
        if (!s_) return;
        detail::Completions done;
        std::lock_guard lk(s_->m);
        if (--s_->senders == 0) s_->readers.notify_all_locked(done);
    }

    // Stores the value for every current receiver and answers how many there are; with none the value is not
    // stored and comes back.
    std::expected<size_t, NoReceivers<T>> send(T value) {
        detail::Completions done;
        std::lock_guard lk(s_->m);
        if (s_->receivers == 0) return std::unexpected(NoReceivers<T>{std::move(value)});
        s_->ring[s_->tail % s_->capacity] = std::move(value);
        ++s_->tail;
        s_->readers.notify_all_locked(done);
        return s_->receivers;
    }

    // A receiver that starts at the current end: it gets only values sent from now on.
    BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(s_); }

    size_t receiver_count() const {
        std::lock_guard lk(s_->m);
        return s_->receivers;
    }
    size_t capacity() const { return s_->capacity; }

private:
    std::shared_ptr<detail::BroadcastState<T>> s_;
};

template <typename T>
class BroadcastReceiver {
public:
    BroadcastReceiver(BroadcastReceiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_) {}
    BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
        if (this != &o) {
            detach();
            s_ = std::move(o.s_);
            next_ = o.next_;
        }
        return *this;
    }
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() { detach(); }

    // A new receiver on the same channel, starting at its current end.
    BroadcastReceiver resubscribe() const { return BroadcastReceiver(s_); }

    // Takes the next value without waiting, or says why there is none.
    std::expected<T, RecvError> try_recv() {
        std::lock_guard lk(s_->m);
        const uint64_t oldest = s_->oldest();
        if (next_ < oldest) {
            const uint64_t skipped = oldest - next_;
            next_ = oldest;
            return std::unexpected(RecvError{RecvErrc::lagged, skipped});
        }
        if (next_ == s_->tail) {
            return std::unexpected(RecvError{s_->senders == 0 ? RecvErrc::closed : RecvErrc::empty, 0});
        }
        return *s_->ring[next_++ % s_->capacity];
    }

    // Completes when a receive would not answer `empty`; consumes nothing.
    template <typename Token>
    auto async_wait_ready(Token&& token) {
        return detail::async_wait_on(
            s_, &detail::BroadcastState<T>::readers,
            [next = next_](const detail::BroadcastState<T>& s) { return next != s.tail || s.senders == 0; },
            std::forward<Token>(token));
    }

    // Waits for the next value; a lag or the end of the stream come back as errors.
    boost::asio::awaitable<std::expected<T, RecvError>> recv() {
        for (;;) {
            auto r = try_recv();
            if (r || r.error().code != RecvErrc::empty) co_return r;
            co_await async_wait_ready(boost::asio::use_awaitable);
        }
    }

    // Values sent but not yet received by this receiver (at most the capacity).
    uint64_t pending() const {
        std::lock_guard lk(s_->m);
        return s_->tail - std::max(next_, s_->oldest());
    }

private:
    friend class BroadcastSender<T>;
    explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s) : s_(std::move(s)) {
        std::lock_guard lk(s_->m);
        next_ = s_->tail;
        ++s_->receivers;
    }
    void detach() {
        if (!s_) return;
        std::lock_guard lk(s_->m);
        --s_->receivers;
    }

    std::shared_ptr<detail::BroadcastState<T>> s_;
    uint64_t next_ = 0;
};

}  // namespace common::async
