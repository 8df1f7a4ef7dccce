// Injectable monotonic clock. Code that sleeps or keeps deadlines takes a Clock; production passes
// Clock::steady(), tests pass Clock::manual() and move time themselves (or let run_in_virtual_time jump to
// the next deadline whenever everything is idle), so behaviour measured in minutes runs in milliseconds.
#pragma once

#include "common/async/detail/waiter.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/consign.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace common::async {

namespace detail {

// Virtual time: a current instant moved by hand, and the sleepers ordered by deadline.
class VirtualTime final : public WaitOwner, public std::enable_shared_from_this<VirtualTime> {
public:
    using time_point = std::chrono::steady_clock::time_point;
    explicit VirtualTime(time_point start) : now_(start) {}

    time_point now() const;
    // Moves time forward to `t` (never backward) and wakes every sleeper whose deadline has come.
    void advance_to(time_point t);
    std::optional<time_point> next_deadline() const;
    size_t sleepers() const;

    template <typename Handler>
    void start_wait(time_point deadline, Handler&& h) {
        Completions done;
        std::lock_guard lk(m_);
        auto* w = Waiter<std::decay_t<Handler>>::create(this, shared_from_this(), std::forward<Handler>(h));
        if (deadline <= now_) {
            done.add(w);
            return;
        }
        sleepers_.emplace(deadline, w);
        w->linked = true;  // queued in sleepers_, not in a WaitList
        w->tag = static_cast<uint64_t>(deadline.time_since_epoch().count());
        w->install_cancel_hook();
    }

    void cancel_waiter(WaiterBase* w) override;

private:
    mutable std::mutex m_;
    time_point now_;
    std::multimap<time_point, WaiterBase*> sleepers_;
};

}  // namespace detail

// `from` moved on by `d`, held at the ends of the clock's range instead of wrapping past them: a wait of "as long
// as it can" must never become one that is already over.
constexpr std::chrono::steady_clock::time_point saturating_add(std::chrono::steady_clock::time_point from,
                                                               std::chrono::steady_clock::duration d) {
    using time_point = std::chrono::steady_clock::time_point;
    const auto at = from.time_since_epoch();
    if (d.count() > 0 && at > time_point::max().time_since_epoch() - d) return time_point::max();
    if (d.count() < 0 && at < time_point::min().time_since_epoch() - d) return time_point::min();
    return from + d;
}

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    // The real monotonic clock.
    static Clock steady() { return Clock(nullptr); }
    // Virtual time starting at `start`; it moves only through advance() and run_in_virtual_time().
    static Clock manual(time_point start = time_point{} + std::chrono::hours(1)) {
        return Clock(std::make_shared<detail::VirtualTime>(start));
    }

    time_point now() const { return v_ ? v_->now() : std::chrono::steady_clock::now(); }
    bool is_virtual() const { return v_ != nullptr; }

    // Virtual clocks only (no effect on the real one).
    void advance(duration d) const {
        if (v_) v_->advance_to(v_->now() + d);
    }
    void advance_to(time_point t) const {
        if (v_) v_->advance_to(t);
    }
    std::optional<time_point> next_deadline() const { return v_ ? v_->next_deadline() : std::nullopt; }
    size_t sleepers() const { return v_ ? v_->sleepers() : 0; }

    // Completes at `deadline` (at once when it has passed); operation_aborted when cancelled. The real clock
    // runs an asio timer on the handler's executor (or on `fallback` when the handler has none that can carry
    // a timer).
    template <typename Token>
    auto async_wait_until(time_point deadline, Token&& token) const {
        return boost::asio::async_initiate<Token, void(detail::error_code)>(
            [v = v_](auto handler, time_point t) {
                if (v) {
                    v->start_wait(t, std::move(handler));
                    return;
                }
                auto ex = boost::asio::get_associated_executor(handler);
                auto timer = std::make_shared<boost::asio::basic_waitable_timer<
                    std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>, decltype(ex)>>(ex,
                                                                                                                   t);
                timer->async_wait(boost::asio::consign(std::move(handler), timer));
            },
            token, deadline);
    }

    boost::asio::awaitable<void> sleep_until(time_point deadline) const { return sleep_impl(*this, deadline); }
    boost::asio::awaitable<void> sleep_for(duration d) const { return sleep_impl(*this, saturating_add(now(), d)); }

    friend bool operator==(const Clock& a, const Clock& b) noexcept { return a.v_ == b.v_; }

private:
    explicit Clock(std::shared_ptr<detail::VirtualTime> v) : v_(std::move(v)) {}

    static boost::asio::awaitable<void> sleep_impl(Clock c, time_point deadline) {
        co_await c.async_wait_until(deadline, boost::asio::use_awaitable);
    }

    std::shared_ptr<detail::VirtualTime> v_;
};

// What a periodic timer does with ticks that fell due while nobody took them.
enum class MissedTicks {
    burst,  // every missed tick is delivered, one per take, as soon as someone looks again
    skip,   // one late tick, then the next point of the grid laid from the first tick
    delay,  // one late tick, then one full period after the moment it was taken
};

// Periodic timer on a Clock: ticks at first, first + period, ... and is never reset. A tick taken on time
// schedules the next one a period after its own due time; a late one follows the missed-tick policy. A timer
// that nobody looks at does not advance. The ticks stop where the clock's range ends.
class Interval {
public:
    Interval(Clock clock, Clock::duration period, Clock::time_point first, MissedTicks missed = MissedTicks::burst)
        : clock_(std::move(clock)), period_(period), next_(first), missed_(missed) {
        if (period <= Clock::duration::zero()) detail::fail("common::async::Interval: the period must be positive");
    }
    // First tick one period from now.
    Interval(Clock clock, Clock::duration period) : Interval(clock, period, saturating_add(clock.now(), period)) {}

    Clock::time_point next_tick() const { return next_; }
    Clock::duration period() const { return period_; }
    MissedTicks missed_ticks() const { return missed_; }
    const Clock& clock() const { return clock_; }

    // Takes the due tick without waiting.
    bool try_tick() {
        // A tick pushed to the end of the clock's range never comes, even to a clock that reaches it.
        const auto now = clock_.now();
        if (next_ == Clock::time_point::max() || now < next_) return false;
        switch (missed_) {
            case MissedTicks::burst:
                next_ = saturating_add(next_, period_);
                break;
            case MissedTicks::skip:
                next_ = saturating_add(saturating_add(next_, period_ * ((now - next_) / period_)), period_);
                break;
            case MissedTicks::delay:
                next_ = saturating_add(now, period_);
                break;
        }
        return true;
    }

    template <typename Token>
    auto async_wait_ready(Token&& token) const {
        return clock_.async_wait_until(next_, std::forward<Token>(token));
    }

    // Waits for the next tick and takes it.
    boost::asio::awaitable<void> tick() {
        while (!try_tick()) co_await async_wait_ready(boost::asio::use_awaitable);
    }

private:
    Clock clock_;
    Clock::duration period_;
    Clock::time_point next_;
    MissedTicks missed_;
};

// Runs `io` on the calling thread in the clock's virtual time: handlers run until none is ready, then time
// jumps to the next sleeper's deadline, until no handler is ready and nobody sleeps, or until time would pass
// `until`. Answers the number of handlers run. With the real clock it is io.run().
size_t run_in_virtual_time(boost::asio::io_context& io, const Clock& clock,
                           std::optional<Clock::time_point> until = std::nullopt);

}  // namespace common::async
