// Group commit for document writes. A bulk_docs call queues its request here. One caller at a time leads:
// it takes the writer lock and writes the front of the queue as one group, in one transaction with one
// durable commit, until its own request is written; then it hands the lead to the caller at the front of
// the queue, or gives it up when nobody waits. The others only wait, for their result or for the lead.
// Requests run in the order they queued, so their results, sequence numbers and change events are those of
// running them one after another.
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

    // Guards `result`, `lead` and the waiters of `done`; taken last, after any other lock.
    std::mutex m;
    std::optional<BulkResult> result;
    bool lead = false;  // its caller leads (or has been handed the lead and not yet woken)
    common::async::detail::Notifier done{m};

    // Whether the request is in the queue; guarded by the queue's mutex.
    bool in_queue = false;

    // Sets the result (the first one set stays) and wakes the caller.
    void finish(BulkResult outcome);
    bool finished();
    bool leads();
    BulkResult take();
};

class WriteQueue {
public:
    static constexpr size_t GROUP_MAX_REQUESTS = 64;
    static constexpr size_t GROUP_MAX_DOCS = 1000;

    // Queues the request; its caller leads at once when nobody does.
    void push(std::shared_ptr<QueuedWrite> write);
    // The caller of `write` is done with the queue: the request is taken out when no group has taken it
    // (its caller gave up before it was written), and a lead it holds goes to the front of the queue.
    void leave(QueuedWrite& write);
    bool queued(const QueuedWrite& write) const;
    size_t size() const;
    // The next group, taken off the queue; empty when nothing is queued.
    std::vector<std::shared_ptr<QueuedWrite>> take_group();

    // How many transactions the queue's groups have committed or tried (a member written again alone after
    // its group failed counts once more), for tests.
    uint64_t transactions() const { return transactions_.load(std::memory_order_relaxed); }
    void count_transaction() { transactions_.fetch_add(1, std::memory_order_relaxed); }

private:
    // Guards `queue_`, `leading_` and each request's `in_queue`. Taken briefly, never across a wait; under
    // the writer lock or without it, and before a request's own mutex.
    mutable std::mutex m_;
    std::deque<std::shared_ptr<QueuedWrite>> queue_;
    bool leading_ = false;  // a caller leads, or has been handed the lead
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
