// The asynchronous runtime of a process: one executor run by a few threads and one blocking pool. The desktop
// shell, the headless application and the headless hub each carry one, and everything they start runs there.
#pragma once

#include "common/async/blocking_pool.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace common::async {

class Runtime {
public:
    // At least one thread.
    explicit Runtime(std::size_t threads);
    // Stops the runtime, then the pool: calls still waiting are answered as cancelled.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Nothing more runs on the executor; what waits there stays until the runtime goes.
    void stop() { io_.stop(); }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    BlockingPool& blocking_pool() { return *pool_; }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::unique_ptr<BlockingPool> pool_;
    std::vector<std::thread> threads_;
};

}  // namespace common::async
