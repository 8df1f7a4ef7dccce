// Events from the runtime to a caller on another thread: the runtime pushes without waiting, the caller takes
// them with a deadline (blocking its own thread, never the runtime) or without waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tezgaro::mdns {

template <typename Event>
class EventQueue {
public:
    void push(Event e) {
        {
            std::lock_guard lk(m_);
            if (closed_) return;
            events_.push_back(std::move(e));
        }
        cv_.notify_all();
    }
    // No event comes after this one; the taker sees the rest and then the end.
    void close() {
        {
            std::lock_guard lk(m_);
            closed_ = true;
        }
        cv_.notify_all();
    }
    // The next event, or nothing when the deadline passed or the queue is closed and empty.
    std::optional<Event> next(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lk(m_);
        cv_.wait_until(lk, deadline, [&] { return !events_.empty() || closed_; });
        return take(lk);
    }
    std::optional<Event> try_next() {
        std::unique_lock lk(m_);
        return take(lk);
    }
    bool closed_and_empty() const {
        std::lock_guard lk(m_);
        return closed_ && events_.empty();
    }

private:
    std::optional<Event> take(std::unique_lock<std::mutex>&) {
        if (events_.empty()) return std::nullopt;
        Event e = std::move(events_.front());
        events_.pop_front();
        return e;
    }

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Event> events_;  // guarded by m_
    bool closed_ = false;       // guarded by m_
};

}  // namespace tezgaro::mdns
