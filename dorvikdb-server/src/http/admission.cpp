/*
 * Hands out, takes back and reassigns connection places. A newcomer enters through arrive, which
 * seats it, refuses it or queues it; pass later settles the queue whenever a place is released, a
 * caller speaks or shows its key, a connection falls silent, or the timer fires. Sessions report
 * through their ConnectionPlace, whose methods lead back to mark, promote and release. The counts
 * and lists are changed under one lock, while callbacks are gathered in an Outcome and run after
 * it is let go. An Admission must be owned by a shared_ptr, since places and timer handlers hold
 * shares of it.
 */
#include "http/admission.hpp"

#include "http/http1_session.hpp"

#include <common/log.hpp>

#include <boost/asio/post.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace dorvikdb::server {

namespace asio = boost::asio;

// Peeking leaves the byte for the session to read. A peer that has closed makes recv return 0,
// which gives false, as waiting bytes do.
bool nothing_unread(asio::ip::tcp::socket& socket) {
    char byte;
    const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

ConnectionPlace::ConnectionPlace(std::shared_ptr<Admission> admission, Where where, std::list<Holder>::iterator holder,
                                 Clock::time_point arrived)
    : admission_(std::move(admission)),
      where_(where),
      holder_(holder),
      arrived_(arrived),
      watched_(where == Where::unkeyed) {}

// Moving empties other.admission_, so the destructor of the moved-from place gives nothing back.
// That matters under the lock, where places are moved into an Outcome: a release there would lock
// m_ a second time.
ConnectionPlace::ConnectionPlace(ConnectionPlace&& other) noexcept
    : admission_(std::move(other.admission_)),
      where_(other.where_),
      holder_(other.holder_),
      arrived_(other.arrived_),
      watched_(other.watched_) {}

ConnectionPlace::~ConnectionPlace() {
    if (admission_) admission_->release(*this);
}

void ConnectionPlace::awaiting_head(bool silent) {
    if (admission_ && watched_) admission_->mark(*this, silent ? std::optional(Clock::now()) : std::nullopt);
}

void ConnectionPlace::head_read() {
    if (admission_ && watched_) admission_->mark(*this, std::nullopt);
}

void ConnectionPlace::key_shown() {
    if (!admission_ || !watched_) return;
    // Cleared first, so later waits of this connection skip the lock, even if promote finds the
    // place already taken.
    watched_ = false;
    admission_->promote(*this);
}

// Must run without m_ held: a callback may destroy its place at once, and release takes the lock.
void Admission::Outcome::carry_out(Admission& admission) {
    for (auto& close : closes) close();
    for (auto& [call, place] : decided) call(std::move(place));
    if (wake) admission.arm(*wake);
}

Admission::Clock::duration Admission::first_head_time() const { return first_head_deadline(options_); }

// Four outcomes are settled at once: refused after stop, untracked when max_connections is 0,
// seated when there is room and no queue, and refused when keyed callers fill every shared place.
// Otherwise the newcomer waits, even with a place free, if others already queue; that can happen
// between a release and the pass that follows it.
void Admission::arrive(Arrival arrival) {
    const auto now = Clock::now();
    Outcome outcome;
    bool waits = false;
    uint64_t id = 0;
    {
        std::lock_guard lock(m_);
        const bool full = this->full();
        if (stopped_) {
            outcome.decided.emplace_back(std::move(arrival.decided), std::nullopt);
        } else if (options_.max_connections == 0) {
            outcome.decided.emplace_back(
                std::move(arrival.decided),
                ConnectionPlace(shared_from_this(), ConnectionPlace::Where::untracked, holders_.end(), now));
        } else if (waiting_.empty() && !full) {
            outcome.decided.emplace_back(std::move(arrival.decided),
                                         seat(arrival.address, std::move(arrival.close), now));
        } else if (full && unkeyed_ == 0) {
            // Every shared place is a keyed caller's: the cap holds, as it always did.
            if (!std::exchange(full_said_, true)) {
                common::log_warn("server", "{} connections open: closing new ones until one ends", keyed_);
            }
            outcome.decided.emplace_back(std::move(arrival.decided), std::nullopt);
        } else {
            id = ++next_id_;
            waiting_.push_back(Waiter{.id = id,
                                      .address = arrival.address,
                                      .arrived = now,
                                      .deadline = now + first_head_time(),
                                      .decided = std::move(arrival.decided),
                                      .close = std::move(arrival.close)});
            // The queue is capped at the number of shared and kept places. With 100 and 10, the
            // 111th waiter forces one out, possibly the newcomer itself. As max_connections is not
            // 0 here, at least one waiter remains for the back() below.
            if (waiting_.size() > options_.max_connections + options_.kept_connections) {
                auto dropped = overflow();
                outcome.decided.emplace_back(std::move(dropped->decided), std::nullopt);
                waiting_.erase(dropped);
            }
            // A newcomer has said nothing yet: with every place taken, nothing changed for anyone.
            if (full) {
                outcome.wake = waiting_.back().deadline;
            } else {
                pass(outcome, now);
            }
            // The newcomer may already have been seated or dropped above, in which case there is
            // nothing to watch.
            waits = std::ranges::any_of(waiting_, [id](const Waiter& w) { return w.id == id; });
        }
    }
    outcome.carry_out(*this);
    if (waits && arrival.watch) {
        // The weak pointer keeps a pending watch from prolonging the Admission's life, and the id
        // stays harmless once the waiter has gone, where a list iterator would dangle.
        arrival.watch([weak = weak_from_this(), id] {
            if (auto self = weak.lock()) self->spoke(id);
        });
    }
}

void Admission::stop() {
    std::list<Waiter> waiting;
    {
        std::lock_guard lock(m_);
        stopped_ = true;
        // Swapped out so that the callbacks run without the lock; a later pass finds an empty
        // queue.
        waiting.swap(waiting_);
    }
    for (auto& w : waiting) w.decided(std::nullopt);
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

void Admission::spoke(uint64_t id) {
    Outcome outcome;
    {
        std::lock_guard lock(m_);
        auto it = std::ranges::find_if(waiting_, [id](const Waiter& w) { return w.id == id; });
        if (it == waiting_.end() || it->spoke) return;
        it->spoke = true;
        pass(outcome, Clock::now());
    }
    outcome.carry_out(*this);
}

// Called under the lock. Appending keeps holders_ oldest first, which victim_for relies on, and
// list iterators stay valid while other holders come and go.
ConnectionPlace Admission::seat(const std::optional<asio::ip::address>& address, std::function<void()> close,
                                Clock::time_point arrived) {
    ++unkeyed_;
    if (address) ++held_by_[*address];
    auto holder = holders_.insert(holders_.end(), Holder{.address = address, .close = std::move(close)});
    return ConnectionPlace(shared_from_this(), ConnectionPlace::Where::unkeyed, holder, arrived);
}

// The place a newcomer that spoke may take: one whose connection waits silently for a head, from the address
// that holds the most places without a key, the oldest there. A connection from the newcomer's own address is
// given longer: a burst of one caller's requests must not close its own connections before they are read.
std::list<Admission::Holder>::iterator Admission::victim_for(const std::optional<asio::ip::address>& address,
                                                             Clock::time_point now) {
    auto best = holders_.end();
    std::size_t best_held = 0;
    for (auto it = holders_.begin(); it != holders_.end(); ++it) {
        if (it->closed || !it->silent_since) continue;
        const auto grace = it->address == address ? options_.same_address_grace : options_.unkeyed_grace;
        if (now - *it->silent_since < grace) continue;
        const std::size_t held = held_by(it->address);
        // The strict comparison keeps the earliest holder among equals. If one address holds 3
        // places and another 5, the first eligible holder of the latter wins. Holders without an
        // address count as 0, so they yield to any eligible one with an address.
        if (best == holders_.end() || held > best_held) {
            best = it;
            best_held = held;
        }
    }
    return best;
}

// Call once per holder, under the lock. Entries that reach zero are erased, so held_by_ has no
// more keys than there are addresses holding places.
void Admission::leave_unkeyed(Holder& holder) {
    --unkeyed_;
    if (!holder.address) return;
    const auto it = held_by_.find(*holder.address);
    if (it != held_by_.end() && --it->second == 0) held_by_.erase(it);
}

// The waiting are at most as many as there are places, shared and kept. Beyond that, the address with the most
// of them makes room: the oldest of its waiting that has said nothing, else its oldest.
std::list<Admission::Waiter>::iterator Admission::overflow() {
    // Needs a non-empty queue, as max_element's result is dereferenced. Waiters without an address
    // are counted together as one group.
    std::map<std::optional<asio::ip::address>, std::size_t> count;
    for (const auto& w : waiting_) ++count[w.address];
    const auto most = std::ranges::max_element(count, {}, [](const auto& entry) { return entry.second; })->first;
    auto from_most = [&most](const Waiter& w) { return w.address == most; };
    auto quiet = std::ranges::find_if(waiting_, [&](const Waiter& w) { return from_most(w) && !w.spoke; });
    return quiet != waiting_.end() ? quiet : std::ranges::find_if(waiting_, from_most);
}

std::size_t Admission::held_by(const std::optional<asio::ip::address>& address) const {
    if (!address) return 0;
    const auto it = held_by_.find(*address);
    return it == held_by_.end() ? 0 : it->second;
}

// Expired waiters go first, whether they spoke or not, so none is seated past its deadline. The
// rest are then placed in order of merit, and the next moment worth another pass is worked out.
void Admission::pass(Outcome& outcome, Clock::time_point now) {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (now < it->deadline) {
            ++it;
            continue;
        }
        outcome.decided.emplace_back(std::move(it->decided), std::nullopt);
        it = waiting_.erase(it);
    }
    // Those that spoke first, then the silent ones (into free places only); among each, those from addresses that
    // hold fewer places without a key first, then in the order they came.
    std::vector<std::list<Waiter>::iterator> order;
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) order.push_back(it);
    // False sorts before true, so those that spoke lead: (spoke, 4 held) comes before (silent, 0
    // held). The stable sort keeps arrival order among equals. Seating changes the held counts,
    // but the order is not recomputed during the pass.
    std::ranges::stable_sort(order, {}, [this](const auto& it) { return std::pair(!it->spoke, held_by(it->address)); });
    std::vector<std::optional<asio::ip::address>> unplaced;  // addresses of those that spoke and wait on
    for (const auto& it : order) {
        if (full()) {
            // Every waiter after a silent one is silent too, and those never displace anyone.
            if (!it->spoke) break;
            // Waiting ones from the same address would find what it found.
            if (std::ranges::find(unplaced, it->address) != unplaced.end()) continue;
            const auto victim = victim_for(it->address, now);
            if (victim == holders_.end()) {
                unplaced.push_back(it->address);
                continue;
            }
            if (!std::exchange(taking_said_, true)) {
                common::log_warn("server",
                                 "{} connections open, many without a key: each new caller that speaks takes the "
                                 "place of one that has said nothing",
                                 options_.max_connections);
            }
            // The holder stays in the list because its session's place still points at it; release
            // erases it later. The count drops now, so that the newcomer seated below leaves the
            // total unchanged.
            victim->closed = true;
            leave_unkeyed(*victim);
            outcome.closes.push_back(std::move(victim->close));
        }
        outcome.decided.emplace_back(std::move(it->decided), seat(it->address, std::move(it->close), it->arrived));
        waiting_.erase(it);
    }
    std::optional<Clock::time_point> wake;
    for (const auto& w : waiting_) wake = std::min(wake.value_or(w.deadline), w.deadline);
    // The soonest a silent connection may be closed for one that spoke and waits on.
    for (const auto& h : holders_) {
        if (h.closed || !h.silent_since) continue;
        for (const auto& address : unplaced) {
            // If unkeyed_grace were 2 s and same_address_grace 10 s, a connection silent since
            // second 100 could yield to another address at 102 but to its own at 110. Moments
            // already past are left out, as the timer would fire for them at once.
            const auto at =
                *h.silent_since + (h.address == address ? options_.same_address_grace : options_.unkeyed_grace);
            if (at > now) wake = std::min(wake.value_or(at), at);
        }
    }
    outcome.wake = wake;
}

void Admission::pass_if_waiting() {
    Outcome outcome;
    {
        std::lock_guard lock(m_);
        if (waiting_.empty()) return;
        pass(outcome, Clock::now());
    }
    outcome.carry_out(*this);
}

// Only an earlier moment replaces the armed one; a later one can wait, since the pass run by the
// timer works out the next wake itself. The timer is set through a post because it may be touched
// on its executor only.
void Admission::arm(Clock::time_point at) {
    {
        std::lock_guard lock(m_);
        if (stopped_ || at >= armed_) return;
        armed_ = at;
    }
    asio::post(timer_.get_executor(), [self = shared_from_this(), at] {
        self->timer_.expires_at(at);
        self->timer_.async_wait([self](const boost::system::error_code& ec) {
            // Setting a new expiry cancels the earlier wait, which ends here with an error. It
            // must not reset armed_, which by then describes the newer wait.
            if (ec) return;
            {
                std::lock_guard lock(self->m_);
                self->armed_ = Clock::time_point::max();
            }
            self->pass_if_waiting();
        });
    });
}

void Admission::mark(ConnectionPlace& place, std::optional<Clock::time_point> silent_since) {
    {
        std::lock_guard lock(m_);
        if (place.where_ != ConnectionPlace::Where::unkeyed || place.holder_->closed) return;
        place.holder_->silent_since = silent_since;
        if (!silent_since) return;
    }
    // The connection has only just fallen silent, so this pass mainly lets a waiting caller set
    // its wake for the end of the grace period.
    pass_if_waiting();
}

void Admission::release(ConnectionPlace& place) {
    {
        std::lock_guard lock(m_);
        switch (place.where_) {
            case ConnectionPlace::Where::untracked:
                return;
            case ConnectionPlace::Where::unkeyed:
                // A holder closed for another was already taken off the counts in pass; counting
                // it again would free a place that does not exist.
                if (!place.holder_->closed) leave_unkeyed(*place.holder_);
                holders_.erase(place.holder_);
                break;
            case ConnectionPlace::Where::keyed:
                --keyed_;
                break;
        }
        if (keyed_ <= options_.kept_connections) full_said_ = false;
        if (unkeyed_ == 0) taking_said_ = false;
    }
    pass_if_waiting();
}

// Moves the connection from the unkeyed count to the keyed one. This frees a shared place only
// while a kept one is available: with 2 kept places, a third keyed caller leaves shared_taken() as
// it was. The holder is erased, so holder_ must not be used once where_ is keyed.
void Admission::promote(ConnectionPlace& place) {
    {
        std::lock_guard lock(m_);
        // A connection closed for another a moment ago ends all the same.
        if (place.where_ != ConnectionPlace::Where::unkeyed || place.holder_->closed) return;
        leave_unkeyed(*place.holder_);
        holders_.erase(place.holder_);
        ++keyed_;
        place.where_ = ConnectionPlace::Where::keyed;
    }
    pass_if_waiting();
}

}  // namespace dorvikdb::server
