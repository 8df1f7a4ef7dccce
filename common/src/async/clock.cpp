/*
 * Keeps a clock that moves only when told to, and drives an io_context by it. Sleepers are ordered
 * by deadline; the driver runs ready handlers until none is left, then jumps to the next deadline,
 * which completes the sleepers due.
 */
#include "common/async/clock.hpp"

namespace common::async {

namespace detail {

VirtualTime::time_point VirtualTime::now() const {
    std::lock_guard lk(m_);
    return now_;
}

void VirtualTime::advance_to(time_point t) {
    // Declared before the lock and so destroyed after it: whatever its destructor does runs
    // without the mutex.
    Completions done;
    std::lock_guard lk(m_);
    if (t > now_) now_ = t;
    while (!sleepers_.empty() && sleepers_.begin()->first <= now_) {
        WaiterBase* w = sleepers_.begin()->second;
        sleepers_.erase(sleepers_.begin());
        w->linked = false;
        done.add(w);
    }
}

std::optional<VirtualTime::time_point> VirtualTime::next_deadline() const {
    std::lock_guard lk(m_);
    if (sleepers_.empty()) return std::nullopt;
    return sleepers_.begin()->first;
}

size_t VirtualTime::sleepers() const {
    std::lock_guard lk(m_);
    return sleepers_.size();
}

void VirtualTime::cancel_waiter(WaiterBase* w) {
    Completions done;
    std::lock_guard lk(m_);
    if (w->is_done() || !w->linked) return;
    // The tag holds the deadline's tick count, which narrows the search to equal deadlines; the
    // pointer then picks the waiter.
    const time_point deadline{time_point::duration(static_cast<time_point::rep>(w->tag))};
    auto [first, last] = sleepers_.equal_range(deadline);
    for (auto it = first; it != last; ++it) {
        if (it->second == w) {
            sleepers_.erase(it);
            break;
        }
    }
    w->linked = false;
    done.add(w, true);
}

}  // namespace detail

size_t run_in_virtual_time(boost::asio::io_context& io, const Clock& clock, std::optional<Clock::time_point> until) {
    if (!clock.is_virtual()) return io.run();
    size_t handlers = 0;
    for (;;) {
        for (;;) {
            // A context that ran out of work counts as stopped, and poll would run nothing without
            // this.
            io.restart();
            const size_t n = io.poll();
            handlers += n;
            if (n == 0) break;
        }
        const auto next = clock.next_deadline();
        if (!next) break;
        if (until && *next > *until) {
            clock.advance_to(*until);
            break;
        }
        clock.advance_to(*next);
    }
    io.restart();
    handlers += io.poll();
    return handlers;
}

}  // namespace common::async
