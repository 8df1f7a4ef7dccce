/*
 * Checks a coroutine mutex that hands the lock to waiters in the order they came. Releasing it
 * while someone waits passes ownership on directly, so it does not look free in between, and
 * cancelling a waiter works only until that hand-over. The first tests hold the lock, build a
 * queue with drain, then release and look at the result step by step. The last two let coroutines
 * on four threads compete, and use an entry counter to detect two holders at once.
 */
#include "common/async/mutex.hpp"
#include "common/async/task.hpp"

#include "common/testing/coroutines.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace asio = boost::asio;

using common::async::Mutex;
using common::async::MutexGuard;
using common::testing::drain;

namespace {

asio::awaitable<void> take_and_record(Mutex& m, int id, std::vector<int>& order) {
    // The guard lives until the coroutine ends, so finishing is what passes the lock to the next
    // waiter.
    auto guard = co_await m.lock();
    order.push_back(id);
}

TEST(AsyncMutex, TenThousandWaitersAreServedInArrivalOrder) {
    asio::io_context io;
    Mutex m;
    std::vector<int> order;
    auto held = m.try_lock_guard();
    ASSERT_TRUE(held);
    constexpr int n = 10'000;
    for (int i = 0; i < n; ++i) asio::co_spawn(io, take_and_record(m, i, order), asio::detached);
    // Runs each coroutine up to its lock() call. They start in the order they were spawned, so
    // their ids give the order in the queue.
    drain(io);
    ASSERT_EQ(m.waiting(), static_cast<size_t>(n));
    held.reset();
    drain(io);
    ASSERT_EQ(order.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(order[i], i);
    EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, TryLockNeverOvertakesTheQueue) {
    asio::io_context io;
    Mutex m;
    std::vector<int> order;
    auto held = m.try_lock_guard();
    asio::co_spawn(io, take_and_record(m, 1, order), asio::detached);
    drain(io);
    held.reset();
    // The lock went straight to the waiter, before the waiter even ran.
    EXPECT_TRUE(m.is_locked());
    // Ownership has already moved to the waiter although its coroutine has not resumed, so a
    // caller that tries now cannot slip in ahead.
    EXPECT_FALSE(m.try_lock());
    drain(io);
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_TRUE(m.try_lock());
    // try_lock() returns a plain bool and no guard, so the release is up to the caller.
    m.unlock();
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueueAndNeverGetsTheLock) {
    asio::io_context io;
    Mutex m;
    std::vector<int> order;
    auto held = m.try_lock_guard();
    asio::cancellation_signal cancel_second;
    bool second_aborted = false;
    asio::co_spawn(io, take_and_record(m, 1, order), asio::detached);
    m.async_lock(
        asio::bind_cancellation_slot(cancel_second.slot(), asio::bind_executor(io, [&](boost::system::error_code ec) {
                                         second_aborted = ec == asio::error::operation_aborted;
                                         // async_lock hands over the bare lock without a guard. If
                                         // the cancellation came too late and the lock was
                                         // granted, it has to be released here or the third waiter
                                         // would be stuck.
                                         if (!ec) m.unlock();
                                     })));
    asio::co_spawn(io, take_and_record(m, 3, order), asio::detached);
    drain(io);
    ASSERT_EQ(m.waiting(), 3u);
    cancel_second.emit(asio::cancellation_type::terminal);
    // The queue shrinks while the signal is being emitted, before the handler of the cancelled
    // waiter has run.
    EXPECT_EQ(m.waiting(), 2u);
    drain(io);
    EXPECT_TRUE(second_aborted);
    held.reset();
    drain(io);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, CancellingAfterTheGrantKeepsTheLockConsistent) {
    asio::io_context io;
    Mutex m;
    auto held = m.try_lock_guard();
    asio::cancellation_signal sig;
    // Starts as an error, so a cleared code later proves that the handler ran and was given the
    // lock.
    boost::system::error_code result = asio::error::would_block;
    m.async_lock(asio::bind_cancellation_slot(
        sig.slot(), asio::bind_executor(io, [&](boost::system::error_code ec) { result = ec; })));
    held.reset();  // granted; completion is queued but not run yet
    sig.emit(asio::cancellation_type::terminal);
    drain(io);
    // The grant stands: the handler owns the lock and must release it.
    EXPECT_FALSE(result);
    EXPECT_TRUE(m.is_locked());
    m.unlock();
    EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, GuardsReleaseOnMoveAssignmentAndEarlyUnlock) {
    Mutex a;
    Mutex b;
    auto ga = a.try_lock_guard();
    auto gb = b.try_lock_guard();
    ASSERT_TRUE(ga && gb);
    *ga = std::move(*gb);
    // Assigning over a guard first releases the mutex it held. It then takes over the other one,
    // so b stays locked without a gap.
    EXPECT_FALSE(a.is_locked());
    EXPECT_TRUE(b.is_locked());
    ga->unlock();
    EXPECT_FALSE(b.is_locked());
    EXPECT_FALSE(ga->owns_lock());
}

// Many threads of one io_context contend for the lock; the protected counter is a plain int, so a lock that
// lets two holders in shows up as a lost update (and as a race under ThreadSanitizer).
TEST(AsyncMutex, ExcludesHoldersAcrossThreads) {
    asio::io_context io;
    Mutex m;
    int counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    constexpr int tasks = 64;
    constexpr int rounds = 200;
    for (int t = 0; t < tasks; ++t) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                for (int r = 0; r < rounds; ++r) {
                    auto g = co_await m.lock();
                    if (inside.fetch_add(1) != 0) overlap = true;
                    ++counter;
                    // Gives up the thread while holding the lock, so other coroutines get to run
                    // and try for it, and this one may resume on a different thread. Ownership
                    // therefore cannot depend on the thread.
                    if (r % 3 == 0) co_await common::testing::yield();
                    inside.fetch_sub(1);
                }
            },
            asio::detached);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, tasks * rounds);
}

// Lockers that give up half way (their task is cancelled while queued) and plain threads using try_lock
// mix with ordinary lockers; the lock must stay exclusive and end free with an empty queue.
struct Contest {
    Mutex m;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::atomic<int> held{0};
    void enter() {
        // The counter was 0 if nobody else is inside. The flag is only ever set, so one overlap at
        // any moment survives to the final check.
        if (inside.fetch_add(1) != 0) overlap = true;
        ++held;
    }
    void leave() { inside.fetch_sub(1); }
};

asio::awaitable<void> hold_once(Contest& c) {
    auto g = co_await c.m.lock();
    // Declared after the guard and so destroyed before it: leave() runs while the lock is still
    // held. The other way round, the next holder could enter before the count dropped and report a
    // false overlap.
    struct Inside {
        Contest& c;
        ~Inside() { c.leave(); }
    } inside{c};
    // Nothing can suspend between creating the object above and this call, so each leave() has a
    // matching enter(), also when the coroutine is cancelled.
    c.enter();
    co_await common::testing::yield();  // a cancellation arriving now unwinds from here, guard and all
}

asio::awaitable<void> lock_and_sometimes_give_up(Contest& c, int rounds) {
    auto ex = co_await asio::this_coro::executor;
    for (int r = 0; r < rounds; ++r) {
        auto t = common::async::spawn(ex, hold_once(c));
        // Depending on timing the task may not have started, may be queued, may hold the lock or
        // may be done, so cancellation hits different stages over the rounds.
        if (r % 3 == 0) continue;  // the handle goes at once: the task is cancelled wherever it is
        co_await t.join();
    }
}

TEST(AsyncMutex, CancelledLockersAndTryLockThreadsKeepTheLockConsistent) {
    asio::io_context io;
    Contest c;
    for (int i = 0; i < 16; ++i) asio::co_spawn(io, lock_and_sometimes_give_up(c, 150), asio::detached);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
    std::vector<std::thread> spinners;
    for (int i = 0; i < 2; ++i) {
        spinners.emplace_back([&] {
            while (!stop) {
                // These threads take the lock without the io_context, so release and hand-over
                // also happen outside the threads that run the coroutines.
                if (c.m.try_lock()) {
                    c.enter();
                    c.leave();
                    c.m.unlock();
                }
                std::this_thread::yield();
            }
        });
    }
    // The spinners are stopped only after the coroutines are done, so they compete for the whole
    // run.
    for (auto& t : threads) t.join();
    stop = true;
    for (auto& t : spinners) t.join();
    EXPECT_FALSE(c.overlap);
    // Of 150 rounds, the 50 divisible by 3 drop their task and 100 wait for it, so 16 * 100 = 1600
    // entries are certain. Passing needs at least one more, from a dropped task that got in or
    // from a spinner.
    EXPECT_GT(c.held.load(), 16 * 100);
    EXPECT_FALSE(c.m.is_locked());
    EXPECT_EQ(c.m.waiting(), 0u);
}

}  // namespace
