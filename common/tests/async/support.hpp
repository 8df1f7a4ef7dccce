// Helpers for driving coroutines in tests.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace asio = boost::asio;

namespace test_support {

// Spawns `aw` and rethrows what it threw (at the end of the test's run).
struct Rethrow {
    std::shared_ptr<std::exception_ptr> slot = std::make_shared<std::exception_ptr>();
    void operator()(std::exception_ptr e) const {
        if (e && !*slot) *slot = e;
    }
    void check() const {
        if (*slot) std::rethrow_exception(*slot);
    }
};

// Runs one coroutine to completion on a fresh io_context and answers its result.
template <typename T>
T run(asio::awaitable<T> aw) {
    asio::io_context io;
    std::optional<T> out;
    std::exception_ptr err;
    asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e, T v) {
        err = e;
        if (!e) out.emplace(std::move(v));
    });
    io.run();
    if (err) std::rethrow_exception(err);
    if (!out) throw std::runtime_error("coroutine did not finish");
    return std::move(*out);
}

inline void run(asio::awaitable<void> aw) {
    asio::io_context io;
    bool finished = false;
    std::exception_ptr err;
    asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e) {
        err = e;
        finished = true;
    });
    io.run();
    if (err) std::rethrow_exception(err);
    if (!finished) throw std::runtime_error("coroutine did not finish");
}

// Lets every ready handler run once more (a coroutine's turn).
inline asio::awaitable<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

// Runs `io` until nothing is ready without waiting for timers.
inline size_t drain(asio::io_context& io) {
    size_t total = 0;
    for (;;) {
        io.restart();
        const size_t n = io.poll();
        total += n;
        if (n == 0) return total;
    }
}

}  // namespace test_support
