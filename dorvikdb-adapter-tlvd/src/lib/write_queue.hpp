// Group commit for document writes. A bulk_docs call queues its request here and then waits for the writer
// lock; whoever gets the lock while its own request is still queued takes the front of the queue as one group
// and writes it in one transaction with one durable commit. A request whose group was taken by someone else
// only waits for its result. Requests of a group run in the order they queued, so their results, sequence
// numbers and change events are those of running them one after another.
//
// A group is a run from the front of the queue of requests with the same options and revisions limit, none
// touching a document id an earlier member touches (that one and all after it wait for the next group), up to
// GROUP_MAX_REQUESTS requests and, past the first, GROUP_MAX_DOCS documents. When the grouped write fails as a
// whole, each member is written again alone, so one bad request never decides another's outcome.
#pragma once

#include "dorvikdb/adapter.hpp"

#include <common/async/detail/waiter.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dorvikdb {

struct TlvdShared;

using BulkResult = std::expected<std::vector<DocResult>, DbError>;

// One bulk_docs call, from when it queues until its result is taken.
struct QueuedWrite {
    QueuedWrite(std::vector<Document> request, BulkDocsOptions write_options, uint64_t limit);
    QueuedWrite(const QueuedWrite&) = delete;
    QueuedWrite& operator=(const QueuedWrite&) = delete;

    // Set once, before the request is queued; then owned by the body that writes it.
    std::vector<Document> docs;
    BulkDocsOptions options;
    uint64_t revs_limit;
    // The document ids the request names, sorted; a document without one gets a fresh random id.
    std::vector<std::string> ids;

    // Guards `result` and the waiters of `done`; taken last, after any other lock.
    std::mutex m;
    std::optional<BulkResult> result;
    common::async::detail::Notifier done{m};

    // Sets the result (the first one set stays) and wakes the caller.
    void finish(BulkResult outcome);
    bool finished();
    BulkResult take();
};

class WriteQueue {
public:
    static constexpr size_t GROUP_MAX_REQUESTS = 64;
    static constexpr size_t GROUP_MAX_DOCS = 1000;

    void push(std::shared_ptr<QueuedWrite> write);
    // Takes the request out when no group has taken it yet (its caller gave up before it was written).
    void withdraw(const QueuedWrite& write);
    bool queued(const QueuedWrite& write) const;
    // The next group, taken off the queue; empty when nothing is queued.
    std::vector<std::shared_ptr<QueuedWrite>> take_group();

    // How many transactions the queue's groups have committed or tried (a member written again alone after
    // its group failed counts once more), for tests.
    uint64_t transactions() const { return transactions_.load(std::memory_order_relaxed); }
    void count_transaction() { transactions_.fetch_add(1, std::memory_order_relaxed); }

private:
    // Guards `queue_`. Taken briefly, never across a wait; under the writer lock or without it, and before a
    // request's own mutex.
    mutable std::mutex m_;
    std::deque<std::shared_ptr<QueuedWrite>> queue_;
    std::atomic<uint64_t> transactions_{0};
};

// The body that writes one group taken off the queue and finishes each member with its result; one dropped
// without running finishes them with an error, so no caller waits forever.
struct GroupWrite {
    std::vector<std::shared_ptr<QueuedWrite>> group;

    explicit GroupWrite(std::vector<std::shared_ptr<QueuedWrite>> members) : group(std::move(members)) {}
    GroupWrite(GroupWrite&&) = default;
    GroupWrite& operator=(GroupWrite&&) = default;
    ~GroupWrite();

    std::expected<void, DbError> operator()(TlvdShared& shared);

private:
    void fail(const std::string& text);
};

}  // namespace dorvikdb
