// The memory adapter of dorvikdb_core_testing, and the runner these tests drive coroutines with.
#pragma once

#include <dorvikdb/testing/memory_adapter.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace dorvikdb::testing {

template <typename T>
T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return future.get();
}

}  // namespace dorvikdb::testing
