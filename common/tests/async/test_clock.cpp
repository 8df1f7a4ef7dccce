/*
 * Checks timed waits on a manual clock, whose time moves only when told to, and briefly on the
 * real steady clock. A wait registers a sleeper with the clock; moving the time to its deadline
 * makes it due, and the io_context then has to run for the coroutine to resume. That is why each
 * advance is followed by a drain. run_in_virtual_time does both, moving from deadline to deadline
 * until no work is left or a limit is reached.
 */
#include "common/async/clock.hpp"

#include "common/testing/coroutines.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace asio = boost::asio;

using common::async::Clock;
using common::async::run_in_virtual_time;
using namespace std::chrono_literals;

namespace {

asio::awaitable<void> sleeper(Clock c, Clock::duration d, std::string name, std::vector<std::string>& log) {
    co_await c.sleep_for(d);
    // Logs the requested length in whole seconds, rounded down, and not the time on the clock:
    // 500ms gives "@0". The order of the entries is what shows when each sleeper woke.
    log.push_back(name + "@" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
}

TEST(AsyncClock, MinutesOfSleepingPassInVirtualTimeInDeadlineOrder) {
    asio::io_context io;
    auto clock = Clock::manual();
    const auto start = clock.now();
    std::vector<std::string> log;
    asio::co_spawn(io, sleeper(clock, 60s, "feed-timeout", log), asio::detached);
    asio::co_spawn(io, sleeper(clock, 25s, "long-poll", log), asio::detached);
    asio::co_spawn(io, sleeper(clock, 500ms, "idle-read", log), asio::detached);
    // Real time is measured beside virtual time, to show that the 60 seconds were skipped and not
    // slept.
    const auto wall = std::chrono::steady_clock::now();
    run_in_virtual_time(io, clock);
    EXPECT_LT(std::chrono::steady_clock::now() - wall, 5s);
    EXPECT_EQ(log, (std::vector<std::string>{"idle-read@0", "long-poll@25", "feed-timeout@60"}));
    // The sleeps overlap, so the clock ends at the latest deadline, 60s, and not at their sum.
    EXPECT_EQ(clock.now() - start, 60s);
}

TEST(AsyncClock, ManualAdvanceWakesOnlyDueSleepersAndRunStopsAtItsLimit) {
    asio::io_context io;
    auto clock = Clock::manual();
    const auto start = clock.now();
    std::vector<std::string> log;
    asio::co_spawn(io, sleeper(clock, 10s, "a", log), asio::detached);
    asio::co_spawn(io, sleeper(clock, 20s, "b", log), asio::detached);
    common::testing::drain(io);
    clock.advance(9s);
    common::testing::drain(io);
    EXPECT_TRUE(log.empty());
    // 9s + 1s lands exactly on the first deadline, and a deadline equal to the current time counts
    // as reached.
    clock.advance(1s);
    common::testing::drain(io);
    EXPECT_EQ(log, std::vector<std::string>{"a@10"});
    // The next sleeper is due at 20s, past the limit of 15s, so the clock stops at the limit and
    // the sleeper stays for the later run.
    run_in_virtual_time(io, clock, start + 15s);
    EXPECT_EQ(clock.now() - start, 15s);
    EXPECT_EQ(log.size(), 1u);
    run_in_virtual_time(io, clock);
    EXPECT_EQ(log, (std::vector<std::string>{"a@10", "b@20"}));
}

TEST(AsyncClock, CancelledVirtualSleepLeavesNoSleeperBehind) {
    asio::io_context io;
    auto clock = Clock::manual();
    asio::cancellation_signal sig;
    boost::system::error_code result;
    clock.async_wait_until(
        clock.now() + 1h,
        asio::bind_cancellation_slot(sig.slot(), asio::bind_executor(io, [&](auto ec) { result = ec; })));
    EXPECT_EQ(clock.sleepers(), 1u);
    sig.emit(asio::cancellation_type::terminal);
    // The sleeper is gone as soon as the signal is emitted; the handler itself still waits for
    // io.run().
    EXPECT_EQ(clock.sleepers(), 0u);
    io.run();
    EXPECT_EQ(result, asio::error::operation_aborted);
}

// A start plus a wait past the end of the clock's range wrapped to the past: the wait was over at once, and an
// interval of that period ticked on every look.
TEST(AsyncClock, WaitsPastTheEndOfTheRangeStayAtItsEnd) {
    using common::async::saturating_add;
    // One hour before the last time point the clock can hold, so 2h goes past the end while 30min
    // still fits.
    const auto late = Clock::time_point::max() - 1h;
    EXPECT_EQ(saturating_add(late, 2h), Clock::time_point::max());
    EXPECT_EQ(saturating_add(late, Clock::duration::max()), Clock::time_point::max());
    EXPECT_EQ(saturating_add(late, 30min), late + 30min);
    EXPECT_EQ(saturating_add(Clock::time_point::min() + 1h, -2h), Clock::time_point::min());

    auto clock = Clock::manual(late);
    common::async::Interval beats(clock, Clock::duration::max());
    EXPECT_EQ(beats.next_tick(), Clock::time_point::max());
    // The end of the range stands for a tick that does not come, even with the clock standing on
    // it. A plain sleep differs: the one below is cut to the same point and does wake there.
    clock.advance_to(Clock::time_point::max());
    EXPECT_FALSE(beats.try_tick()) << "a tick at the end of the range never comes";
    common::async::Interval near(Clock::manual(late), 40min);
    EXPECT_EQ(near.next_tick(), late + 40min);

    asio::io_context io;
    const auto sleeping = Clock::manual(late);
    std::vector<std::string> log;
    asio::co_spawn(io, sleeper(sleeping, 2h, "past-the-end", log), asio::detached);
    common::testing::drain(io);
    EXPECT_TRUE(log.empty());
    sleeping.advance_to(Clock::time_point::max());
    common::testing::drain(io);
    EXPECT_EQ(log, std::vector<std::string>{"past-the-end@7200"});
}

TEST(AsyncClock, DeadlineInThePastCompletesAtOnce) {
    auto clock = Clock::manual();
    common::testing::run([](Clock c) -> asio::awaitable<void> { co_await c.sleep_until(c.now() - 1s); }(clock));
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(AsyncInterval, TicksOnItsOwnScheduleAndDeliversMissedTicksOneByOne) {
    auto clock = Clock::manual();
    const auto start = clock.now();
    common::async::Interval heartbeat(clock, 1s);
    EXPECT_FALSE(heartbeat.try_tick());
    clock.advance(3500ms);  // busy for three and a half periods
    int due = 0;
    while (heartbeat.try_tick()) ++due;
    // Ticks fell due at 1s, 2s and 3s. The half period left over is not lost, as the next tick
    // stays at 4s.
    EXPECT_EQ(due, 3);
    EXPECT_EQ(heartbeat.next_tick() - start, 4s) << "the schedule is never reset";

    asio::io_context io;
    std::vector<Clock::duration> at;
    asio::co_spawn(
        io,
        [](common::async::Interval& iv, std::vector<Clock::duration>& out,
           Clock::time_point t0) -> asio::awaitable<void> {
            for (int i = 0; i < 2; ++i) {
                co_await iv.tick();
                out.push_back(iv.clock().now() - t0);
            }
        }(heartbeat, at, start),
        asio::detached);
    run_in_virtual_time(io, clock);
    // The clock stood at 3.5s, so the first wait lasts half a second, up to the planned 4s, and
    // the second a full period.
    EXPECT_EQ(at, (std::vector<Clock::duration>{4s, 5s}));
}

TEST(AsyncClock, SteadyClockSleepsForReal) {
    auto clock = Clock::steady();
    EXPECT_FALSE(clock.is_virtual());
    const auto before = std::chrono::steady_clock::now();
    common::testing::run([](Clock c) -> asio::awaitable<void> { co_await c.sleep_for(20ms); }(clock));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
}

}  // namespace
