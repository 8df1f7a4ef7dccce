/*
 * Counts permits and queues those who must wait, in order of arrival. A waiter collects released
 * permits bit by bit and completes when it lacks none; its 64-bit tag holds the request in the
 * high half and the lacking part in the low half.
 */
#include "common/async/rw_lock.hpp"

#include <algorithm>

namespace common::async {

namespace detail {

namespace {
uint32_t requested(const WaiterBase* w) { return static_cast<uint32_t>(w->tag >> 32); }
uint32_t lacking(const WaiterBase* w) { return static_cast<uint32_t>(w->tag); }
void set_lacking(WaiterBase* w, uint32_t n) { w->tag = (uint64_t{requested(w)} << 32) | n; }
}  // namespace

bool Semaphore::try_acquire(uint32_t n) {
    std::lock_guard lk(m_);
    // Refused while anyone waits, even with enough permits free, so a newcomer cannot overtake the
    // queue.
    if (!queue_.empty() || free_ < n) return false;
    free_ -= n;
    return true;
}

void Semaphore::release(uint32_t n) {
    Completions done;
    std::lock_guard lk(m_);
    hand_out_locked(n, done);
}

void Semaphore::hand_out_locked(uint64_t n, Completions& done) {
    while (n > 0) {
        WaiterBase* head = queue_.front();
        if (!head) break;
        // If 5 come back while the head lacks 3 and the next lacks 4, the head completes, the next
        // still lacks 2 and none become free.
        const uint32_t give = static_cast<uint32_t>(std::min<uint64_t>(n, lacking(head)));
        n -= give;
        set_lacking(head, lacking(head) - give);
        if (lacking(head) != 0) break;
        queue_.remove(head);
        done.add(head);
    }
    if (free_ + n > total_) detail::fail("common::async::RwLock: more permits returned than were taken");
    free_ += static_cast<uint32_t>(n);
}

void Semaphore::cancel_waiter(WaiterBase* w) {
    Completions done;
    std::lock_guard lk(m_);
    if (w->is_done() || !w->linked) return;
    // A waiter that asked for 10 and lacks 4 gives back 6, after its removal, so they reach those
    // behind it.
    const uint32_t collected = requested(w) - lacking(w);
    queue_.remove(w);
    done.add(w, true);
    hand_out_locked(collected, done);
}

uint32_t Semaphore::available() const {
    std::lock_guard lk(m_);
    return free_;
}

size_t Semaphore::queued() const {
    std::lock_guard lk(m_);
    return queue_.size();
}

}  // namespace detail

RwLock::RwLock(uint32_t permits) {
    if (permits == 0 || permits > MAX_PERMITS)
        detail::fail("common::async::RwLock: permits must be between 1 and 2^29-1");
    s_ = std::make_shared<detail::Semaphore>(permits);
}

}  // namespace common::async
