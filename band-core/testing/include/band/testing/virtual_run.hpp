// Running a coroutine to its end in virtual time: the clock jumps to the next deadline whenever nothing else
// is ready, so limits of seconds pass at once and exactly.
#pragma once

#include "common/async/clock.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <stdexcept>

namespace band::testing {

template <typename T>
T run_virtual(const common::async::Clock& clock, boost::asio::awaitable<T> work) {
    boost::asio::io_context io;
    std::optional<T> out;
    std::exception_ptr failed;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T v) {
        failed = e;
        if (!e) out.emplace(std::move(v));
    });
    common::async::run_in_virtual_time(io, clock);
    if (failed) std::rethrow_exception(failed);
    if (!out) throw std::runtime_error("the coroutine did not finish");
    return std::move(*out);
}

}  // namespace band::testing
