// The asynchronous runtime of the application: an executor run by a few threads and the blocking pool. The
// desktop shell and the headless application both carry one.
#pragma once

#include "common/async/blocking_pool.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace tezgaro::app {

class AppRuntime {
public:
    explicit AppRuntime(size_t threads);
    // Stops the runtime, then the pool: calls still waiting are answered as cancelled.
    ~AppRuntime();
    AppRuntime(const AppRuntime&) = delete;
    AppRuntime& operator=(const AppRuntime&) = delete;

    void stop() { io_.stop(); }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    common::async::BlockingPool& blocking_pool() { return *pool_; }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::unique_ptr<common::async::BlockingPool> pool_;
    std::vector<std::thread> threads_;
};

}  // namespace tezgaro::app
