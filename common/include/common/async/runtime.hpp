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

// The cores this process may run on (taskset narrows them), at least one.
std::size_t usable_cores();

struct RuntimeOptions {
    std::size_t threads = 1;  // that run the executor; at least one
    // Loops of one thread each, the connections of a server spread over them; none: connections run on the
    // executor, whose queue expects one thread (see runtime.cpp), so one core serves them all.
    std::size_t connection_loops = 0;
};

class Runtime {
public:
    explicit Runtime(std::size_t threads) : Runtime(RuntimeOptions{.threads = threads}) {}
    explicit Runtime(RuntimeOptions options);
    // Stops the runtime, then the pool: calls still waiting are answered as cancelled.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Nothing more runs on the executor; what waits there stays until the runtime goes.
    void stop();
    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    // The connection loops' executors, in turn for each new connection; empty without such loops.
    std::vector<boost::asio::any_io_executor> connection_executors() const;
    BlockingPool& blocking_pool() { return *pool_; }

private:
    using Work = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    boost::asio::io_context io_;
    Work work_;
    std::vector<std::unique_ptr<boost::asio::io_context>> connection_loops_;
    std::vector<Work> connection_work_;
    std::unique_ptr<BlockingPool> pool_;
    std::vector<std::thread> threads_;
};

}  // namespace common::async
