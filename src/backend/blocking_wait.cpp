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

std::function<void()> StopGroup::member() {
    {
        std::lock_guard lock(count_->mutex);
        ++count_->open;
    }
    // Ends once: when any copy of the call is called, or when the last copy goes uncalled.
    struct End {
        std::shared_ptr<Count> count;
        std::once_flag once;
        void finish() {
            std::call_once(once, [this] {
                std::lock_guard lock(count->mutex);
                --count->open;
                count->ended.notify_all();
            });
        }
        ~End() { finish(); }
    };
    return [end = std::make_shared<End>(count_)] { end->finish(); };
}

bool StopGroup::wait_for(std::chrono::steady_clock::duration bound) {
    std::unique_lock lock(count_->mutex);
    return count_->ended.wait_for(lock, bound, [this] { return count_->open == 0; });
}

}  // namespace tezgaro::backend
