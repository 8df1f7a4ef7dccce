// Driving coroutines in tests: run one to completion, give other coroutines a turn, run what is ready.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <stdexcept>

namespace common::testing {

// Runs one coroutine to completion on `io`, which outlives the call: for what one step leaves working on its
// executor for the next (a paged reply reads its next page ahead), which a fresh io_context per step would free
// under it.
template <typename T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> aw) {
    std::optional<T> out;
    std::exception_ptr err;
    boost::asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e, T v) {
        err = e;
        if (!e) out.emplace(std::move(v));
    });
    io.restart();
    io.run();
    if (err) std::rethrow_exception(err);
    if (!out) throw std::runtime_error("coroutine did not finish");
    return std::move(*out);
}

// Runs one coroutine to completion on a fresh io_context and answers its result.
template <typename T>
T run(boost::asio::awaitable<T> aw) {
    boost::asio::io_context io;
    return run(io, std::move(aw));
}

inline void run(boost::asio::awaitable<void> aw) {
    boost::asio::io_context io;
    bool finished = false;
    std::exception_ptr err;
    boost::asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e) {
        err = e;
        finished = true;
    });
    io.run();
    if (err) std::rethrow_exception(err);
    if (!finished) throw std::runtime_error("coroutine did not finish");
}

// Lets every ready handler run once more (a coroutine's turn).
inline boost::asio::awaitable<void> yield() { co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable); }

// Runs `io` until nothing is ready without waiting for timers.
inline size_t drain(boost::asio::io_context& io) {
    size_t total = 0;
    for (;;) {
        io.restart();
        const size_t n = io.poll();
        total += n;
        if (n == 0) return total;
    }
}

}  // namespace common::testing
