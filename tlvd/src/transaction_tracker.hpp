// The bookkeeping that lets one writer and many readers share a store: the write slot, the
// transaction numbers, the readers (and savepoints) pinning each committed transaction, and the
// valid savepoints. Commit asks it which freed pages no reader can still see.
#pragma once

#include "error.hpp"
#include "tree_store/page_store/base.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tlvd {

class PageStore;

class TransactionTracker {
public:
    explicit TransactionTracker(TransactionId last_committed) : next_transaction_id_(last_committed + 1) {}

    // Waits while a write transaction is live.
    TransactionId start_write();
    void end_write(TransactionId id);
    StorageResult<TransactionId> begin_read(const PageStore& store);
    void end_read(TransactionId id);

    std::optional<TransactionId> oldest_live_read() const;
    std::optional<std::pair<SavepointId, TransactionId>> savepoint_bound() const;
    bool any_savepoint() const;

    void register_persistent_savepoint(SavepointId savepoint, TransactionId transaction);
    void invalidate_savepoint(SavepointId savepoint, TransactionId transaction);
    void restore_savepoint_counter(SavepointId next);

    // For tests and diagnostics.
    uint64_t holders(TransactionId id) const;
    SavepointId next_savepoint_id() const;
    std::optional<TransactionId> live_write() const;

private:
    void add_holder(TransactionId id);
    void remove_holder(TransactionId id);

    // Guards everything below. Lock order: after any lock of a write transaction, before the
    // page store's (begin_read asks the store for the last commit while holding it).
    mutable std::mutex mu_;
    std::condition_variable write_done_;
    std::optional<TransactionId> live_write_;
    TransactionId next_transaction_id_;
    std::map<TransactionId, uint64_t> live_reads_;
    std::map<SavepointId, TransactionId> valid_savepoints_;
    SavepointId next_savepoint_id_ = 0;
};

// Keeps a transaction registered while any of its views lives; the last holder's release ends
// the write slot or the reader.
struct TicketState {
    std::optional<TransactionId> id;
    std::shared_ptr<TransactionTracker> tracker;
    bool write = false;

    TicketState(std::optional<TransactionId> i, std::shared_ptr<TransactionTracker> t, bool w)
        : id(i), tracker(std::move(t)), write(w) {}
    TicketState(const TicketState&) = delete;
    TicketState& operator=(const TicketState&) = delete;
    ~TicketState();
};

}  // namespace tlvd
