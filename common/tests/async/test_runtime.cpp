#include "common/async/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace asio = boost::asio;

using common::async::Runtime;

namespace {

// Only a bound for a broken runtime: a sound one answers as soon as the other thread has run.
constexpr auto GIVE_UP = std::chrono::seconds(60);

// A handler that holds its thread until `release` is set must not hold back the work that reaches the runtime
// meanwhile from outside it (another thread, a timer, the blocking pool): the other thread takes it. What the
// handler posts itself waits for its end, as runtime handlers never block.
struct Arrival {
    const char* name;
    // Called on the busy runtime thread; arranges for `release` to be set by a handler of the runtime.
    void (*arrange)(Runtime&, std::shared_ptr<std::promise<std::thread::id>> release);
};

void posted_from_outside(Runtime& runtime, std::shared_ptr<std::promise<std::thread::id>> release) {
    std::thread([&runtime, release] {
        asio::post(runtime.executor(), [release] { release->set_value(std::this_thread::get_id()); });
    }).join();
}

void timer_due(Runtime& runtime, std::shared_ptr<std::promise<std::thread::id>> release) {
    auto timer = std::make_shared<asio::steady_timer>(runtime.executor(), std::chrono::milliseconds(1));
    timer->async_wait([timer, release](boost::system::error_code) { release->set_value(std::this_thread::get_id()); });
}

void pool_result(Runtime& runtime, std::shared_ptr<std::promise<std::thread::id>> release) {
    // Started from outside too: a coroutine the busy handler started itself would wait for that handler's end.
    std::thread([&runtime, release] {
        asio::co_spawn(
            runtime.executor(),
            [](common::async::BlockingPool& p,
               std::shared_ptr<std::promise<std::thread::id>> r) -> asio::awaitable<void> {
                (void)co_await p.run([] { return 1; });
                r->set_value(std::this_thread::get_id());
            }(runtime.blocking_pool(), release),
            asio::detached);
    }).join();
}

TEST(AsyncRuntime, WorkArrivingWhileOneThreadIsBusyRunsOnAnother) {
    const Arrival arrivals[] = {
        {"posted from outside", posted_from_outside},
        {"timer due", timer_due},
        {"blocking pool result", pool_result},
    };
    for (const auto& arrival : arrivals) {
        SCOPED_TRACE(arrival.name);
        Runtime runtime(2);
        auto release = std::make_shared<std::promise<std::thread::id>>();
        std::promise<std::pair<std::thread::id, std::thread::id>> busy_done;
        asio::post(runtime.executor(), [&runtime, &arrival, release, &busy_done] {
            auto released = release->get_future();
            arrival.arrange(runtime, release);
            if (released.wait_for(GIVE_UP) != std::future_status::ready) {
                busy_done.set_value({std::this_thread::get_id(), std::this_thread::get_id()});
                return;
            }
            busy_done.set_value({std::this_thread::get_id(), released.get()});
        });
        auto done = busy_done.get_future();
        ASSERT_EQ(done.wait_for(GIVE_UP + std::chrono::seconds(5)), std::future_status::ready);
        const auto [busy, other] = done.get();
        EXPECT_NE(busy, other) << "the work waited for the busy thread";
    }
}

}  // namespace
