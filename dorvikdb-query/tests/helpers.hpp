// Shared helpers of the query tests: JSON from text, and running a coroutine to completion.
#pragma once

#include <common/json.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/value.hpp>

#include <stdexcept>
#include <string_view>

namespace dorvikdb::testing {

inline boost::json::value J(std::string_view text) {
    auto parsed = common::json::parse(text, {.max_depth = 2000});
    if (!parsed) throw std::runtime_error("bad test JSON: " + parsed.error().text());
    return std::move(*parsed);
}

template <typename T>
T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return future.get();
}

}  // namespace dorvikdb::testing
