/*
 * Gives out the single write slot and counts, per committed transaction, the readers and
 * savepoints that still need its pages. Each holder is added once and must be removed once, by the
 * TicketState destructor for a reader or by invalidate_savepoint. All state sits under one mutex.
 * Commit takes the lowest id still held as its limit for reusing pages.
 */
#include "transaction_tracker.hpp"

#include "tree_store/page_store/page_manager.hpp"

namespace tlvd {

TransactionId TransactionTracker::start_write() {
    std::unique_lock lock(mu_);
    write_done_.wait(lock, [&] { return !live_write_.has_value(); });
    // Numbers only go up, so an aborted writer's id is not given out again. With a last commit of
    // 5 the counter starts at 6 and the first writer gets 7.
    ++next_transaction_id_;
    live_write_ = next_transaction_id_;
    return next_transaction_id_;
}

void TransactionTracker::end_write(TransactionId id) {
    {
        std::lock_guard lock(mu_);
        TLVD_ASSERT(live_write_ == id, "ending a write transaction that is not the live one");
        live_write_.reset();
    }
    write_done_.notify_one();
}

StorageResult<TransactionId> TransactionTracker::begin_read(const PageStore& store) {
    // Held across both the query and the registration; otherwise a committing writer could miss
    // this reader in between and free pages it is about to read.
    std::lock_guard lock(mu_);
    auto id = store.last_committed_transaction();
    if (!id) return id;
    add_holder(*id);
    return id;
}

void TransactionTracker::end_read(TransactionId id) {
    std::lock_guard lock(mu_);
    remove_holder(id);
}

std::optional<TransactionId> TransactionTracker::oldest_live_read() const {
    std::lock_guard lock(mu_);
    if (live_reads_.empty()) return std::nullopt;
    return live_reads_.begin()->first;
}

std::optional<std::pair<SavepointId, TransactionId>> TransactionTracker::savepoint_bound() const {
    std::lock_guard lock(mu_);
    if (valid_savepoints_.empty()) return std::nullopt;
    return *valid_savepoints_.begin();
}

bool TransactionTracker::any_savepoint() const {
    std::lock_guard lock(mu_);
    return !valid_savepoints_.empty();
}

void TransactionTracker::register_persistent_savepoint(SavepointId savepoint, TransactionId transaction) {
    std::lock_guard lock(mu_);
    add_holder(transaction);
    valid_savepoints_[savepoint] = transaction;
}

void TransactionTracker::invalidate_savepoint(SavepointId savepoint, TransactionId transaction) {
    std::lock_guard lock(mu_);
    valid_savepoints_.erase(savepoint);
    remove_holder(transaction);
}

void TransactionTracker::restore_savepoint_counter(SavepointId next) {
    std::lock_guard lock(mu_);
    TLVD_ASSERT(valid_savepoints_.empty(), "savepoint counter restored while a savepoint is valid");
    next_savepoint_id_ = next;
}

uint64_t TransactionTracker::holders(TransactionId id) const {
    std::lock_guard lock(mu_);
    auto it = live_reads_.find(id);
    return it == live_reads_.end() ? 0 : it->second;
}

SavepointId TransactionTracker::next_savepoint_id() const {
    std::lock_guard lock(mu_);
    return next_savepoint_id_;
}

std::optional<TransactionId> TransactionTracker::live_write() const {
    std::lock_guard lock(mu_);
    return live_write_;
}

void TransactionTracker::add_holder(TransactionId id) { ++live_reads_[id]; }

void TransactionTracker::remove_holder(TransactionId id) {
    auto it = live_reads_.find(id);
    TLVD_ASSERT(it != live_reads_.end(), "removing a reader that is not registered");
    // An entry left at zero would still be the map's first key and hold back oldest_live_read.
    if (--it->second == 0) live_reads_.erase(it);
}

TicketState::~TicketState() {
    if (!id || !tracker) return;
    if (write) {
        tracker->end_write(*id);
    } else {
        tracker->end_read(*id);
    }
}

}  // namespace tlvd
