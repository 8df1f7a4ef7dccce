// Group commit for document writes. A bulk_docs call queues its request here. One caller at a time leads:
// it takes the writer lock and passes it with the lead to a body on the blocking pool, which writes the
// front of the queue as one group, in one transaction with one durable commit, and goes on with the groups
// queued meanwhile (up to GROUPS_PER_LEAD, so other writers get the lock too); then it lets the lock go and
// hands the lead to the caller at the front of the queue, or lets it lapse when nobody waits. Every other
// caller only waits, for its result or for the lead. Requests run in the order they queued, so their
// results, sequence numbers and change events are those of running them one after another.
//
// A group is a run from the front of the queue of requests with the same options and revisions limit, none
// touching a document id an earlier member touches (that one and all after it wait for the next group), up to
// GROUP_MAX_REQUESTS requests and, past the first, GROUP_MAX_DOCS documents. The grouped write reads the
// members' documents where they are; when it fails as a whole, each member is written again alone from them,
// so one bad request never decides another's outcome.
#pragma once

#include "dorvikdb/adapter.hpp"

#include <common/async/detail/waiter.hpp>
#include <common/async/mutex.hpp>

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
    // New edits: the special members of each document are read once, when the request queues (unless the
    // caller has read them: `options.specials_read`); a document they refuse has its result here, by position
    // (empty when none was refused), and is never written.
    std::vector<std::optional<DocResult>> refused;
    // The document ids the request writes, sorted; a document without one gets a fresh random id.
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
    BulkResult take();
};

class WriteQueue {
public:
    static constexpr size_t GROUP_MAX_REQUESTS = 64;
    static constexpr size_t GROUP_MAX_DOCS = 1000;
    // Groups one lead writes before it lets other writers have the writer lock.
    static constexpr size_t GROUPS_PER_LEAD = 8;

    // Queues the request; its caller leads at once when nobody does.
    void push(std::shared_ptr<QueuedWrite> write);
    // The caller of `write` is done with the queue: the request is taken out when no group has taken it
    // (its caller gave up before it was written), and a lead it holds goes to the front of the queue.
    void leave(QueuedWrite& write);
    // The caller of `write` leaves its lead to the body that writes the groups (its request stays queued).
    void pass_lead(QueuedWrite& write);
    // The body is done: the lead goes to the front of the queue, or lapses when nobody waits.
    void release_lead();
    bool queued(const QueuedWrite& write) const;
    size_t size() const;
    // The next group, taken off the queue; empty when nothing is queued.
    std::vector<std::shared_ptr<QueuedWrite>> take_group();

    // How many transactions the queue's groups have committed or tried (a member written again alone after
    // its group failed counts once more), for tests.
    uint64_t transactions() const { return transactions_.load(std::memory_order_relaxed); }
    void count_transaction() { transactions_.fetch_add(1, std::memory_order_relaxed); }
    // How many document records the writes read in their transactions rather than take from their callers'
    // batch reads, for tests and benchmarks.
    uint64_t record_reads() const { return record_reads_.load(std::memory_order_relaxed); }
    void count_record_read() { record_reads_.fetch_add(1, std::memory_order_relaxed); }

private:
    // The lead goes to the front of the queue, or lapses when nobody waits; with `m_` held.
    void hand_on_lead();

    // Guards `queue_`, `leading_` and each request's `in_queue`. Taken briefly, never across a wait; under
    // the writer lock or without it, and before a request's own mutex.
    mutable std::mutex m_;
    std::deque<std::shared_ptr<QueuedWrite>> queue_;
    bool leading_ = false;  // a caller leads, or has been handed the lead
    std::atomic<uint64_t> transactions_{0};
    std::atomic<uint64_t> record_reads_{0};
};

// The body that holds the lead and the writer lock: it writes groups off the front of the queue, up to
// GROUPS_PER_LEAD or until the queue is empty, and finishes each member with its result; then it lets the
// lock go and hands the lead on. A body dropped unrun (the pool stopped) lets them go too.
class LeadWrite {
public:
    LeadWrite(WriteQueue& queue, common::async::MutexGuard writer_lock)
        : queue_(&queue), writer_lock_(std::move(writer_lock)) {}
    LeadWrite(LeadWrite&& o) noexcept
        : queue_(std::exchange(o.queue_, nullptr)), writer_lock_(std::move(o.writer_lock_)) {}
    LeadWrite& operator=(LeadWrite&&) = delete;
    ~LeadWrite();

    std::expected<void, DbError> operator()(TlvdShared& shared);

private:
    WriteQueue* queue_;  // none once moved from
    common::async::MutexGuard writer_lock_;
};

}  // namespace dorvikdb
