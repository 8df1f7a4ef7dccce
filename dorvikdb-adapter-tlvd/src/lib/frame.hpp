// How every operation of the adapter runs: its synchronous body goes to the blocking pool (or runs on the
// caller's thread when the adapter has no pool), and a writing body holds the writer lock from before it
// starts until its result is known, so its transaction, commit and change events happen under the lock.
//
// A caller that stops waiting detaches the body: it still runs to its end (a write still commits and
// announces) and keeps the shared state alive meanwhile, while the writer lock is released at once. The
// store admits one write transaction at a time, so the next writer's body waits there.
#pragma once

#include "shared.hpp"
#include "dorvikdb/error.hpp"

#include <common/async/blocking_pool.hpp>

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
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

template <class R>
boost::asio::awaitable<std::expected<R, DbError>> run_locked(std::shared_ptr<TlvdShared> shared, Runner runner,
                                                             Body<R> body) {
    // `shared` stays in this frame for as long as the guard refers to its mutex.
    common::async::MutexGuard guard = co_await shared->writer_lock.lock();
    std::expected<R, DbError> result = co_await run_blocking<R>(shared, std::move(runner), std::move(body));
    guard.unlock();
    co_return result;
}

}  // namespace dorvikdb::frame
