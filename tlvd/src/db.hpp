// The inside of the database handle: open with its recovery decision, transaction start, and
// the close that leaves a file the next open can use without repair.
#pragma once

#include "transactions.hpp"

#include <tlvd/db.hpp>

#include <memory>

namespace tlvd {

class ReadOnlyBtree;

namespace detail {

struct DatabaseCore {
    std::shared_ptr<PageStore> mem;
    std::shared_ptr<TransactionTracker> tracker;
    SharedFailureFlag failed = std::make_shared<std::atomic<bool>>(false);
    bool read_only = false;  // no write transaction, and the close writes nothing
    RecoveryRoad recovery = RecoveryRoad::None;

    DatabaseCore() = default;
    DatabaseCore(const DatabaseCore&) = delete;
    ~DatabaseCore();

    std::expected<std::shared_ptr<WriteCore>, TransactionError> begin_write() const;
    std::expected<std::shared_ptr<ReadCore>, TransactionError> begin_read() const;

private:
    // The last commit of a close: saves the allocator state so the next open needs no repair.
    void save_allocator_state_on_close() const;
};

}  // namespace detail

// The "allocator_state" tree of the primary slot when it holds the state saved by the last
// commit, else none.
StorageResult<std::optional<ReadOnlyBtree>> try_quick_recovery(const std::shared_ptr<PageStore>& mem);

}  // namespace tlvd
