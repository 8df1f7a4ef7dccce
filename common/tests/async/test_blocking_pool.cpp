/*
 * Checks that blocking work handed to a BlockingPool from a coroutine runs on a pool thread and
 * comes back to the caller as an expected value. Most jobs are held at a promise-backed gate, so a
 * test can look at the pool while work is still running and then let it go. Atomics carry progress
 * out of jobs that are still running, while plain locals are read only after the run that fills
 * them. The gate must open before anything that waits for the held jobs, such as a join or stop(),
 * can return.
 */
#include "common/async/blocking_pool.hpp"

#include "common/testing/coroutines.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace asio = boost::asio;

using common::async::BlockingPool;
using common::async::TaskFailure;

namespace {

TEST(AsyncBlockingPool, RunsOffTheCallersThreadAndResumesOnTheCallersExecutor) {
    BlockingPool pool(1, 4);
    asio::io_context io;
    std::thread::id io_thread = std::this_thread::get_id();
    std::thread::id work_thread;
    std::thread::id resumed_on;
    int value = 0;
    // The lambda is called on the spot and its closure dies with this statement, so the coroutine
    // takes what it needs as parameters. Captures would dangle once it resumed inside io.run().
    asio::co_spawn(
        io,
        [](BlockingPool& p, std::thread::id& w, std::thread::id& r, int& v) -> asio::awaitable<void> {
            auto res = co_await p.run([&w] {
                w = std::this_thread::get_id();
                return 41 + 1;
            });
            r = std::this_thread::get_id();
            // A failed task would make value() throw, and detached drops that exception; value
            // would then stay 0 and fail the check for 42.
            v = res.value();
        }(pool, work_thread, resumed_on, value),
        asio::detached);
    io.run();
    EXPECT_EQ(value, 42);
    EXPECT_NE(work_thread, io_thread);
    EXPECT_EQ(resumed_on, io_thread);
}

TEST(AsyncBlockingPool, ThrowingTaskBecomesAFailureValueNamingTheTask) {
    BlockingPool pool(1, 1);
    auto r = common::testing::run([](BlockingPool& p) -> asio::awaitable<std::expected<std::monostate, TaskFailure>> {
        co_return co_await p.run([] { throw std::runtime_error("disk full"); });
    }(pool));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, TaskFailure::Kind::panicked);
    EXPECT_NE(r.error().text.find("panicked"), std::string::npos);
    EXPECT_NE(r.error().text.find("\"disk full\""), std::string::npos);
}

TEST(AsyncBlockingPool, GrowsWhenEveryThreadIsBusy) {
    BlockingPool pool(1, 8);
    asio::io_context io;
    std::promise<void> release;
    // A shared_future lets all four jobs wait on the one promise.
    auto gate = release.get_future().share();
    std::atomic<int> running{0};
    int finished = 0;
    for (int i = 0; i < 4; ++i) {
        asio::co_spawn(
            io,
            [](BlockingPool& p, std::shared_future<void> g, std::atomic<int>& run, int& fin) -> asio::awaitable<void> {
                // Named first: g++ 12 destroys a capturing lambda written inside a co_await expression twice.
                auto job = [g, &run] {
                    ++run;
                    g.wait();
                };
                (void)co_await p.run(std::move(job));
                ++fin;
            }(pool, gate, running, finished),
            asio::detached);
    }
    // The context runs on its own thread because this one has to watch the jobs and then open the
    // gate.
    std::thread driver([&] { io.run(); });
    // The wait is bounded, so a pool that does not grow fails the next check instead of hanging
    // the test.
    for (int i = 0; i < 2000 && running.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // EXPECT rather than ASSERT: returning early here would destroy the joinable driver thread,
    // which ends the process through std::terminate.
    EXPECT_EQ(running.load(), 4) << "four blocking tasks must run at once";
    EXPECT_GE(pool.threads(), 4u);
    release.set_value();
    driver.join();
    EXPECT_EQ(finished, 4);
}

TEST(AsyncBlockingPool, AbandonedWaitLetsTheTaskFinish) {
    BlockingPool pool(1, 2);
    asio::io_context io;
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    asio::cancellation_signal sig;
    std::exception_ptr err;
    asio::co_spawn(
        io,
        [](BlockingPool& p, std::shared_future<void> g, std::atomic<bool>& s,
           std::atomic<bool>& d) -> asio::awaitable<void> {
            // The job outlives the coroutine that queued it, so it holds its own copy of the
            // future. The two flags are locals of the test, which are still there when pool.stop()
            // returns.
            auto job = [g, &s, &d] {
                s = true;
                g.wait();
                d = true;
            };
            (void)co_await p.run(std::move(job));
        }(pool, gate, started, done),
        asio::bind_cancellation_slot(sig.slot(), [&](std::exception_ptr e) { err = e; }));
    common::testing::drain(io);
    while (!started) std::this_thread::yield();
    // Nobody runs the context at this moment, so emitting from this thread does not race with the
    // coroutine; a cancellation_signal has no locking of its own.
    sig.emit(asio::cancellation_type::terminal);
    common::testing::drain(io);
    EXPECT_TRUE(err) << "the caller stopped waiting at once";
    EXPECT_FALSE(done);
    release.set_value();
    pool.stop();  // running tasks finish first
    EXPECT_TRUE(done);
}

TEST(AsyncBlockingPool, TaskQueuedWhenThePoolStopsIsReportedCancelled) {
    auto pool = std::make_unique<BlockingPool>(1, 1);
    asio::io_context io;
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::optional<std::expected<std::monostate, TaskFailure>> second;
    // With a limit of one thread this job occupies the only worker, which leaves the second job
    // nowhere to go but the queue.
    asio::co_spawn(
        io,
        [](BlockingPool& p, std::shared_future<void> g) -> asio::awaitable<void> {
            auto job = [g] { g.wait(); };
            (void)co_await p.run(std::move(job));
        }(*pool, gate),
        asio::detached);
    asio::co_spawn(
        io,
        [](BlockingPool& p, std::optional<std::expected<std::monostate, TaskFailure>>& out) -> asio::awaitable<void> {
            out = co_await p.run([] {});
        }(*pool, second),
        asio::detached);
    common::testing::drain(io);
    std::thread stopper([&] { pool.reset(); });
    // Gives the stopper time to begin while the worker is still held. If the gate opened first,
    // the worker could take the second job and run it normally.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
    stopper.join();
    io.run();
    ASSERT_TRUE(second);
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error().kind, TaskFailure::Kind::cancelled);
    EXPECT_NE(second->error().text.find("cancelled"), std::string::npos);
}

}  // namespace
