#include "common/async/mutex.hpp"
#include "common/async/select.hpp"
#include "common/async/task_set.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace asio = boost::asio;

using common::async::Clock;
using common::async::MissedTicks;
using common::async::Order;
using common::async::run_in_virtual_time;
using common::async::TaskSet;
using namespace std::chrono_literals;

namespace {

// Takes ticks at the given moments (offsets from the timer's creation) and answers the next due tick after
// each take, also as an offset.
std::vector<Clock::duration> next_ticks_after_takes(MissedTicks policy, std::vector<Clock::duration> takes) {
    auto clock = Clock::manual();
    const auto t0 = clock.now();
    common::async::Interval iv(clock, 5s, t0, policy);
    EXPECT_TRUE(iv.try_tick()) << "the first tick is due at creation";
    std::vector<Clock::duration> next;
    for (auto at : takes) {
        clock.advance_to(t0 + at);
        EXPECT_TRUE(iv.try_tick());
        next.push_back(iv.next_tick() - t0);
    }
    return next;
}

TEST(AsyncIntervalPolicy, LateTicksFollowTheirPolicy) {
    struct Case {
        MissedTicks policy;
        std::vector<Clock::duration> takes;
        std::vector<Clock::duration> next;
    };
    const std::vector<Case> cases = {
        // On time: every policy schedules a period after the due time.
        {MissedTicks::skip, {5s, 10s}, {10s, 15s}},
        {MissedTicks::delay, {5s, 10s}, {10s, 15s}},
        // 17 s late after the opening: skip stays on the 5 s grid, delay counts from the take.
        {MissedTicks::skip, {17s, 20s}, {20s, 25s}},
        {MissedTicks::delay, {17s, 22s}, {22s, 27s}},
        // A take exactly on a later grid point: the next grid point after it.
        {MissedTicks::skip, {15s}, {20s}},
        // Burst keeps the schedule: a missed tick is still due right after.
        {MissedTicks::burst, {17s}, {10s}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_ticks_after_takes(c.policy, c.takes), c.next) << static_cast<int>(c.policy);
    }
}

TEST(AsyncIntervalPolicy, LateSkipTimerFiresOnceThenWaitsForTheGrid) {
    auto clock = Clock::manual();
    const auto t0 = clock.now();
    common::async::Interval iv(clock, 5s, t0, MissedTicks::skip);
    ASSERT_TRUE(iv.try_tick());
    clock.advance(12s);  // nobody looked for two periods and more
    EXPECT_TRUE(iv.try_tick());
    EXPECT_FALSE(iv.try_tick()) << "missed ticks must not come as a burst";
    asio::io_context io;
    Clock::duration woke{};
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await iv.tick();
            woke = clock.now() - t0;
        },
        asio::detached);
    run_in_virtual_time(io, clock);
    EXPECT_EQ(woke, 15s);
}

asio::awaitable<int> value_after(Clock clock, Clock::duration d, int v) {
    co_await clock.sleep_for(d);
    co_return v;
}

asio::awaitable<int> throws_after(Clock clock, Clock::duration d) {
    co_await clock.sleep_for(d);
    throw std::runtime_error("boom");
}

TEST(AsyncTaskSet, EndsComeBackWithTheirKeysAlsoWhenATaskThrows) {
    asio::io_context io;
    auto clock = Clock::manual();
    TaskSet<std::string, int> set(io.get_executor());
    set.spawn("slow", value_after(clock, 3s, 3));
    set.spawn("fails", throws_after(clock, 2s));
    set.spawn("fast", value_after(clock, 1s, 1));
    EXPECT_EQ(set.size(), 3u);

    std::vector<std::string> order;
    std::vector<bool> ok;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (!set.empty()) {
                auto r = co_await common::async::select(Order::random, common::async::finished(set));
                auto& f = std::get<0>(r);
                order.push_back(f.key);
                ok.push_back(f.result.has_value());
            }
        },
        asio::detached);
    run_in_virtual_time(io, clock);
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "fails", "slow"}));
    EXPECT_EQ(ok, (std::vector<bool>{true, false, true}));
}

struct SetOnDestroy {
    bool* flag;
    ~SetOnDestroy() { *flag = true; }
};

asio::awaitable<int> sleeps_long(Clock clock, bool* released) {
    SetOnDestroy guard{released};
    co_await clock.sleep_for(1h);
    co_return 0;
}

TEST(AsyncTaskSet, CancelAllStopsRunningTasksAndDropsTheirEnds) {
    asio::io_context io;
    auto clock = Clock::manual();
    bool released = false;
    TaskSet<int, int> set(io.get_executor());
    set.spawn(7, sleeps_long(clock, &released));
    run_in_virtual_time(io, clock, clock.now() + 1s);
    set.cancel_all();
    EXPECT_TRUE(set.empty());
    io.restart();
    run_in_virtual_time(io, clock, clock.now() + 1s);
    EXPECT_TRUE(released) << "the task's frame must be gone, not left sleeping";
    EXPECT_TRUE(set.empty()) << "an end after cancel_all must not be reported";
    EXPECT_EQ(clock.sleepers(), 0u);

    set.spawn(8, value_after(clock, 1s, 42));
    io.restart();
    run_in_virtual_time(io, clock);
    auto end = set.try_take();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->key, 8);
    EXPECT_EQ(end->result.value(), 42);
}

TEST(AsyncTaskSet, DroppingTheSetStopsItsTasks) {
    asio::io_context io;
    auto clock = Clock::manual();
    bool released = false;
    {
        TaskSet<int, int> set(io.get_executor());
        set.spawn(1, sleeps_long(clock, &released));
        run_in_virtual_time(io, clock, clock.now() + 1s);
    }
    io.restart();
    run_in_virtual_time(io, clock, clock.now() + 1s);
    EXPECT_TRUE(released);
}

// On the owner's strand the cancel reaches a task's pending wait at once: the lock it waited for has no
// waiter left when the owner takes its next step; with a strand per task it would still be queued.
TEST(AsyncTaskSet, SameStrandCancelsBeforeTheOwnersNextStep) {
    asio::io_context io;
    common::async::Mutex mutex;
    auto held = mutex.try_lock_guard();
    std::vector<size_t> waiting;
    asio::co_spawn(
        io,
        [](common::async::Mutex& m, std::vector<size_t>& seen) -> asio::awaitable<void> {
            TaskSet<int, int> set(co_await asio::this_coro::executor, common::async::SameStrand{});
            set.spawn(1, [](common::async::Mutex& mm) -> asio::awaitable<int> {
                auto guard = co_await mm.lock();
                co_return 1;
            }(m));
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            seen.push_back(m.waiting());
            set.cancel_all();
            seen.push_back(m.waiting());
        }(mutex, waiting),
        asio::detached);
    io.run();
    EXPECT_EQ(waiting, (std::vector<size_t>{1, 0}));
}

}  // namespace
