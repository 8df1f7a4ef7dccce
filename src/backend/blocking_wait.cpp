#include "backend/blocking_wait.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>

namespace tezgaro::backend {

void sleep_blocking(const common::async::Clock& clock, common::async::Clock::duration duration) {
    if (!clock.is_virtual()) {
        std::this_thread::sleep_for(duration);
        return;
    }
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    boost::asio::co_spawn(io, clock.sleep_for(duration), [&work](std::exception_ptr) { work.reset(); });
    io.run();
}

}  // namespace tezgaro::backend
