// Event loops for serving: one loop per thread, each run by that thread alone. A connection stays on one loop,
// so its work needs no strand and the loops share no lock; blocking work and other threads still post to them.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace dorvikdb::server {

class IoThreads {
public:
    // At least one loop.
    explicit IoThreads(std::size_t count);
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;

    // The first loop: for the listener, signals and whatever is not a connection.
    boost::asio::io_context& primary() { return *loops_.front(); }
    // Where connections run, one after the other in turn.
    std::vector<boost::asio::any_io_executor> executors() const;

    // Runs the first loop on the calling thread and the others on threads of their own; returns once `release`
    // was called and every loop has run out of work.
    void run();
    // Lets the loops end when their work is done (the listener stopped, the connections closed).
    void release();

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
    std::vector<Guard> guards_;
};

}  // namespace dorvikdb::server
