#include "common/async/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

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

// The connection loops run side by side, each on a thread of its own apart from the executor's: a connection held
// busy on one loop does not hold back the connections of another (each loop's queue expects its one thread).
TEST(AsyncRuntime, ConnectionLoopsEachRunOnAThreadOfTheirOwnAtTheSameTime) {
    EXPECT_TRUE(Runtime(2).connection_executors().empty());
    Runtime runtime(common::async::RuntimeOptions{.threads = 1, .connection_loops = 3});
    const auto loops = runtime.connection_executors();
    ASSERT_EQ(loops.size(), 3u);
    std::promise<std::thread::id> on_executor;
    asio::post(runtime.executor(), [&] { on_executor.set_value(std::this_thread::get_id()); });
    const auto executor_thread = on_executor.get_future().get();

    // Each loop waits in turn for the next one to run, the last for nothing: only loops running at once get through.
    std::vector<std::promise<std::thread::id>> ran(loops.size());
    std::vector<std::future<std::thread::id>> seen;
    for (auto& promise : ran) seen.push_back(promise.get_future());
    auto next_ran = std::make_shared<std::vector<std::shared_future<void>>>();
    std::vector<std::promise<void>> started(loops.size());
    for (auto& promise : started) next_ran->push_back(promise.get_future().share());
    for (std::size_t i = 0; i < loops.size(); ++i) {
        asio::post(loops[i], [&, i, next_ran] {
            started[i].set_value();
            const bool last = i + 1 == loops.size();
            if (!last && (*next_ran)[i + 1].wait_for(GIVE_UP) != std::future_status::ready) return;
            ran[i].set_value(std::this_thread::get_id());
        });
    }
    std::set<std::thread::id> threads{executor_thread};
    for (auto& future : seen) {
        ASSERT_EQ(future.wait_for(GIVE_UP + std::chrono::seconds(5)), std::future_status::ready)
            << "a loop waited for another one's thread";
        threads.insert(future.get());
    }
    EXPECT_EQ(threads.size(), loops.size() + 1) << "one thread per loop, none of them the executor's";
}

}  // namespace
