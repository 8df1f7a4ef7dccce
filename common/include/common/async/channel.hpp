// Bounded multi-producer, single-consumer channel. Senders wait for room (or try without waiting) and notice
// when the receiver is gone; the receiver gets the values in sending order and then the end of the stream
// once every sender is gone. Any thread may send. send_in_turn() serves waiting senders in the order they began
// to wait; send() wakes every waiting sender and lets them race for the room.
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
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace common::async {

enum class SendErrc {
    full,    // no room now (non-waiting send only)
    closed,  // the receiver is gone or closed the channel
};

// A send that did not happen; the value comes back.
template <typename T>
struct SendError {
    SendErrc code;
    T value;
};

enum class TryRecvErrc { empty, closed };

template <typename T>
class Sender;
template <typename T>
class Receiver;

namespace detail {
template <typename T>
struct ChannelState {
    explicit ChannelState(size_t cap) : capacity(cap) {}
    std::mutex m;
    const size_t capacity;
    std::deque<T> buffer;
    size_t senders = 1;
    bool receiver_open = true;
    Notifier readers{m};   // the receiver, waiting for a value or the end
    Notifier writers{m};   // senders waiting for room
    Notifier watchers{m};  // senders waiting for the receiver to go
    // In-turn senders waiting for room, by ticket in the order they began to wait; they wait on `writers`.
    std::deque<uint64_t> turns;
    uint64_t next_ticket = 0;
};
}  // namespace detail

template <typename T>
struct ChannelPair;

// Makes a channel with room for `capacity` (at least 1) values.
template <typename T>
ChannelPair<T> make_channel(size_t capacity);

template <typename T>
class Sender {
public:
    Sender(const Sender& o) : s_(o.s_) {
        std::lock_guard lk(s_->m);
        ++s_->senders;
    }
    Sender(Sender&& o) noexcept = default;
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() {
        if (!s_) return;
        detail::Completions done;
        std::lock_guard lk(s_->m);
        if (--s_->senders == 0) s_->readers.notify_all_locked(done);
    }

    std::expected<void, SendError<T>> try_send(T value) {
        detail::Completions done;
        std::lock_guard lk(s_->m);
        if (!s_->receiver_open) return std::unexpected(SendError<T>{SendErrc::closed, std::move(value)});
        if (s_->buffer.size() >= s_->capacity) return std::unexpected(SendError<T>{SendErrc::full, std::move(value)});
        s_->buffer.push_back(std::move(value));
        s_->readers.notify_all_locked(done);
        return {};
    }

    // Waits for room and sends; an error (with the value) only when the receiver is gone. Cancellation while
    // waiting throws operation_aborted and drops the value.
    boost::asio::awaitable<std::expected<void, SendError<T>>> send(T value) {
        for (;;) {
            auto r = try_send(std::move(value));
            if (r || r.error().code == SendErrc::closed) co_return r;
            value = std::move(r.error().value);
            co_await async_wait_ready(boost::asio::use_awaitable);
        }
    }

    // Waits for room like send(), but senders that had to wait get their places in the order they began to
    // wait, however many there are. A sender dropped (or cancelled) while waiting leaves the line and sends
    // nothing.
    boost::asio::awaitable<std::expected<void, SendError<T>>> send_in_turn(T value) {
        Turn turn(s_);
        for (;;) {
            {
                detail::Completions done;
                std::lock_guard lk(s_->m);
                if (!s_->receiver_open) {
                    turn.leave_locked(done);
                    co_return std::unexpected(SendError<T>{SendErrc::closed, std::move(value)});
                }
                const bool first = turn.ticket ? s_->turns.front() == *turn.ticket : s_->turns.empty();
                if (first && s_->buffer.size() < s_->capacity) {
                    turn.leave_locked(done);
                    s_->buffer.push_back(std::move(value));
                    s_->readers.notify_all_locked(done);
                    co_return std::expected<void, SendError<T>>{};
                }
                if (!turn.ticket) {
                    turn.ticket = s_->next_ticket++;
                    s_->turns.push_back(*turn.ticket);
                }
            }
            co_await detail::async_wait_on(
                s_, &State::writers,
                [ticket = *turn.ticket](const State& s) {
                    return !s.receiver_open || (s.turns.front() == ticket && s.buffer.size() < s.capacity);
                },
                boost::asio::use_awaitable);
        }
    }

    // Completes when a send would not answer `full` (room, or the receiver gone); consumes nothing.
    template <typename Token>
    auto async_wait_ready(Token&& token) {
        return detail::async_wait_on(
            s_, &State::writers, [](const State& s) { return !s.receiver_open || s.buffer.size() < s.capacity; },
            std::forward<Token>(token));
    }

    bool is_closed() const {
        std::lock_guard lk(s_->m);
        return !s_->receiver_open;
    }

    // Completes once the receiver is gone or closed the channel.
    template <typename Token>
    auto async_wait_closed(Token&& token) {
        return detail::async_wait_on(
            s_, &State::watchers, [](const State& s) { return !s.receiver_open; }, std::forward<Token>(token));
    }

    size_t capacity() const { return s_->capacity; }

    // In-turn senders waiting for room now.
    size_t waiting_in_turn() const {
        std::lock_guard lk(s_->m);
        return s_->turns.size();
    }

private:
    using State = detail::ChannelState<T>;
    friend ChannelPair<T> make_channel<T>(size_t);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}

    // An in-turn sender's place in the line; leaving it (also by being destroyed) lets the next one go.
    struct Turn {
        explicit Turn(std::shared_ptr<State> state) : s(std::move(state)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() {
            if (!ticket) return;
            detail::Completions done;
            std::lock_guard lk(s->m);
            leave_locked(done);
        }
        void leave_locked(detail::Completions& done) {
            if (!ticket) return;
            auto& turns = s->turns;
            const bool was_first = turns.front() == *ticket;
            turns.erase(std::find(turns.begin(), turns.end(), *ticket));
            ticket.reset();
            if (was_first) s->writers.notify_all_locked(done);
        }
        std::shared_ptr<State> s;
        std::optional<uint64_t> ticket;
    };

    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
class Receiver {
public:
    Receiver(Receiver&& o) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            close_and_drop();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close_and_drop(); }

    std::expected<T, TryRecvErrc> try_recv() {
        detail::Completions done;
        std::lock_guard lk(s_->m);
        if (s_->buffer.empty()) {
            const bool ended = s_->senders == 0 || !s_->receiver_open;
            return std::unexpected(ended ? TryRecvErrc::closed : TryRecvErrc::empty);
        }
        T v = std::move(s_->buffer.front());
        s_->buffer.pop_front();
        s_->writers.notify_all_locked(done);
        return v;
    }

    // The next value, or nothing once the channel has ended and is empty.
    boost::asio::awaitable<std::optional<T>> recv() {
        for (;;) {
            auto r = try_recv();
            if (r) co_return std::move(*r);
            if (r.error() == TryRecvErrc::closed) co_return std::nullopt;
            co_await async_wait_ready(boost::asio::use_awaitable);
        }
    }

    // Completes when a receive would not answer `empty`; consumes nothing.
    template <typename Token>
    auto async_wait_ready(Token&& token) {
        return detail::async_wait_on(
            s_, &State::readers, [](const State& s) { return !s.buffer.empty() || s.senders == 0 || !s.receiver_open; },
            std::forward<Token>(token));
    }

    // Refuses further sends; values already queued can still be received.
    void close() {
        detail::Completions done;
        std::lock_guard lk(s_->m);
        s_->receiver_open = false;
        s_->writers.notify_all_locked(done);
        s_->watchers.notify_all_locked(done);
        s_->readers.notify_all_locked(done);
    }

    size_t size() const {
        std::lock_guard lk(s_->m);
        return s_->buffer.size();
    }

private:
    using State = detail::ChannelState<T>;
    friend ChannelPair<T> make_channel<T>(size_t);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}

    void close_and_drop() {
        if (!s_) return;
        std::deque<T> dropped;  // destroyed after the lock is released
        detail::Completions done;
        std::lock_guard lk(s_->m);
        s_->receiver_open = false;
        dropped.swap(s_->buffer);
        s_->writers.notify_all_locked(done);
        s_->watchers.notify_all_locked(done);
    }

    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
struct ChannelPair {
    Sender<T> sender;
    Receiver<T> receiver;
};

template <typename T>
ChannelPair<T> make_channel(size_t capacity) {
    if (capacity == 0) detail::fail("common::async::make_channel: capacity must be at least 1");
    auto s = std::make_shared<detail::ChannelState<T>>(capacity);
    return ChannelPair<T>{Sender<T>(s), Receiver<T>(s)};
}

}  // namespace common::async
