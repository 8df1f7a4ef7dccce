#include "dorvikdb/server/io_threads.hpp"

#include <algorithm>
#include <thread>

namespace dorvikdb::server {

namespace {

// One thread runs each loop: the scheduler takes its single-thread path, though posts from other threads stay safe.
constexpr int ONE_THREAD = 1;

}  // namespace

IoThreads::IoThreads(std::size_t count) {
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        loops_.push_back(std::make_unique<boost::asio::io_context>(ONE_THREAD));
        guards_.emplace_back(loops_.back()->get_executor());
    }
}

std::vector<boost::asio::any_io_executor> IoThreads::executors() const {
    std::vector<boost::asio::any_io_executor> out;
    for (const auto& loop : loops_) out.emplace_back(loop->get_executor());
    return out;
}

void IoThreads::run() {
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < loops_.size(); ++i) threads.emplace_back([loop = loops_[i].get()] { loop->run(); });
    loops_.front()->run();
}

void IoThreads::release() {
    for (auto& guard : guards_) guard.reset();
}

}  // namespace dorvikdb::server
