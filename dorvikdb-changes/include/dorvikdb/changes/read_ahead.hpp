// The next page of a paged reply, read while the page before it is written. A coroutine spawned on this
// thread's executor starts only when the thread turns to its queue again, and reaching the store takes a few
// turns: the caller waits those turns out (and no more), so the store reads while the caller writes.
#pragma once

#include <common/async/task.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>
#include <utility>

namespace dorvikdb::changes {

namespace detail {

template <class T>
boost::asio::awaitable<T> read_when_started(boost::asio::awaitable<T> read, std::shared_ptr<std::atomic<bool>> started) {
    // Set in the turn that goes on straight into the read, up to the store's hand-over to its pool.
    started->store(true);
    co_return co_await std::move(read);
}

}  // namespace detail

// `read` owns what it reads with (a coroutine that took its arguments by value).
template <class T>
boost::asio::awaitable<common::async::Task<T>> start_read_ahead(boost::asio::awaitable<T> read) {
    // Turns enough to reach the store's pool; a cap, so a read that waits on something else is not waited for.
    constexpr int MAX_TURNS = 16;
    const auto executor = co_await boost::asio::this_coro::executor;
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto task = common::async::spawn(executor, detail::read_when_started(std::move(read), started));
    for (int turn = 0; turn < MAX_TURNS && !started->load(); ++turn) {
        co_await boost::asio::post(executor, boost::asio::use_awaitable);
    }
    co_return task;
}

}  // namespace dorvikdb::changes
