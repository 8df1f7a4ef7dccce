// How every operation of the adapter runs: its synchronous body goes to the blocking pool (or runs on the
// caller's thread when the adapter has no pool), and a writing body holds the writer lock from before it
// starts until its result is known, so its transaction, commit and change events happen under the lock.
// A short read first runs on the caller's thread with the store confined to its page cache, and goes to the
// pool only when it needs the disk: most point reads then cost no hand-over between threads.
//
// A caller that stops waiting detaches the body: it still runs to its end (a write still commits and
// announces) and keeps the shared state alive meanwhile, while the writer lock is released at once. The
// store admits one write transaction at a time, so the next writer's body waits there.
//
// Document writes go through the write queue (write_queue.hpp): they queue, and the caller that leads takes
// the writer lock and gives it, with the lead, to a body that writes the front of the queue in groups of one
// commit each. That body holds the lock until it is done, whoever still waits for it.
#pragma once

#include "shared.hpp"
#include "dorvikdb/error.hpp"

#include <common/async/blocking_pool.hpp>

#include <tlvd/cached_reads.hpp>

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace dorvikdb::frame {

using common::async::BlockingPool;

template <class R>
using Body = std::move_only_function<std::expected<R, DbError>(TlvdShared&)>;

// Where bodies run. No pool: on the thread that awaits the operation.
struct Runner {
    std::shared_ptr<BlockingPool> pool;
};

DbError task_failed(const common::async::TaskFailure& failure);

// What the pool thread runs: the body with its own reference to the shared state, let go when the body ends.
template <class R>
struct BoundBody {
    std::shared_ptr<TlvdShared> shared;
    Body<R> body;

    std::expected<R, DbError> operator()() {
        std::shared_ptr<TlvdShared> keep = std::move(shared);
        Body<R> run = std::move(body);
        return run(*keep);
    }
};

// Built outside the coroutines: g++ 12 mishandles closures made inside a coroutine's full-expressions.
template <class R>
BoundBody<R> bind_body(std::shared_ptr<TlvdShared> shared, Body<R> body) {
    return BoundBody<R>{std::move(shared), std::move(body)};
}

// The body's result when it ran to its end on pages the cache already held; none otherwise.
template <class R>
std::optional<std::expected<R, DbError>> run_cached(TlvdShared& shared, Body<R>& body) {
    tlvd::CachedReadsOnly scope;
    try {
        std::expected<R, DbError> result = body(shared);
        if (!scope.missed()) return result;
    } catch (...) {}
    return std::nullopt;
}

template <class R>
boost::asio::awaitable<std::expected<R, DbError>> run_blocking(std::shared_ptr<TlvdShared> shared, Runner runner,
                                                               Body<R> body) {
    if (!runner.pool) {
        std::expected<R, DbError> direct = body(*shared);
        co_return direct;
    }
    auto done = co_await runner.pool->run(bind_body<R>(std::move(shared), std::move(body)));
    if (!done) co_return std::unexpected(task_failed(done.error()));
    co_return std::move(*done);
}

// Bodies that only read and end quickly (one document, the metadata): a body that needs a page the cache
// does not hold, or that throws, is thrown away and run again on the pool, which reports it as usual. Long
// listings stay on the pool so that they never hold the caller's thread.
template <class R>
boost::asio::awaitable<std::expected<R, DbError>> run_read(std::shared_ptr<TlvdShared> shared, Runner runner,
                                                           Body<R> body) {
    if (runner.pool) {
        std::optional<std::expected<R, DbError>> cached = run_cached(*shared, body);
        if (cached) co_return std::move(*cached);
    }
    std::expected<R, DbError> result = co_await run_blocking<R>(std::move(shared), std::move(runner), std::move(body));
    co_return result;
}

// A read whose length is not known beforehand (a change read without a short limit): `probe`, the same read
// cut to a short page, is tried on the caller's thread on cached pages, and its result is the answer when
// `whole` says that page held everything the full read would give. Otherwise `body` runs as run_blocking runs
// it, and the probe's short work is thrown away.
template <class R>
boost::asio::awaitable<std::expected<R, DbError>> run_probed(std::shared_ptr<TlvdShared> shared, Runner runner,
                                                             Body<R> probe, bool (*whole)(const R&), Body<R> body) {
    if (runner.pool) {
        std::optional<std::expected<R, DbError>> cached = run_cached(*shared, probe);
        if (cached && cached->has_value() && whole(**cached)) co_return std::move(*cached);
    }
    std::expected<R, DbError> result = co_await run_blocking<R>(std::move(shared), std::move(runner), std::move(body));
    co_return result;
}

template <class R>
boost::asio::awaitable<std::expected<R, DbError>> run_locked(std::shared_ptr<TlvdShared> shared, Runner runner,
                                                             Body<R> body) {
    // `shared` stays in this frame for as long as the guard refers to its mutex.
    common::async::MutexGuard guard = co_await shared->writer_lock.lock();
    std::expected<R, DbError> result = co_await run_blocking<R>(shared, std::move(runner), std::move(body));
    guard.unlock();
    co_return result;
}

// A bulk_docs request, written in a group with the requests queued beside it. A caller that stops waiting
// before a group took its request takes it off the queue (it never runs); after that, it is written anyway.
boost::asio::awaitable<BulkResult> run_grouped(std::shared_ptr<TlvdShared> shared, Runner runner,
                                               std::shared_ptr<QueuedWrite> write);

}  // namespace dorvikdb::frame
