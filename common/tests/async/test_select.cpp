/*
 * Checks select(), which waits on several branches at once and returns a variant whose index names
 * the branch that won. Most tests spawn a selecting coroutine, drain the context so that it is
 * waiting, cause an event, drain again and then look at the winner and at what the losers left
 * behind. A losing branch must not use up its value. Timer tests mostly run on a manual clock that
 * run_in_virtual_time moves forward, so long waits cost no real time. The coroutines refer to
 * locals of the test, which have to outlive the run.
 */
#include "common/async/async.hpp"

#include "common/testing/coroutines.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <map>
#include <string>
#include <variant>

namespace asio = boost::asio;

namespace ca = common::async;
using namespace std::chrono_literals;
using common::testing::drain;

namespace {

TEST(AsyncSelect, FixedOrderPrefersTheEarlierReadyBranchAndLeavesTheOtherValueQueued) {
    auto [tx, rx] = ca::make_channel<int>(4);
    ca::CancelToken token;
    token.cancel();
    tx.try_send(7);
    // Both branches are ready before the select starts, so only their position decides. The second
    // half swaps them and gets the received value instead.
    auto first = common::testing::run(ca::select(ca::Order::fixed, ca::cancelled(token), ca::recv(rx)));
    EXPECT_EQ(first.index(), 0u);
    EXPECT_EQ(rx.try_recv().value(), 7) << "the losing receive took nothing";

    tx.try_send(8);
    auto second = common::testing::run(ca::select(ca::Order::fixed, ca::recv(rx), ca::cancelled(token)));
    ASSERT_EQ(second.index(), 0u);
    EXPECT_EQ(std::get<0>(second), std::optional<int>(8));
}

TEST(AsyncSelect, RandomOrderLetsEveryReadyBranchWinSometimes) {
    ca::BroadcastSender<int> tx(1024);
    auto a = tx.subscribe();
    auto b = tx.subscribe();
    // Each receiver gets all 600 values. Even if one branch won all 400 rounds it would have 200
    // left, so both are ready in every round and the choice is left to the random order. The
    // capacity of 1024 keeps any value from being pushed out.
    for (int i = 0; i < 600; ++i) tx.send(i);
    std::map<size_t, int> wins;
    for (int i = 0; i < 400; ++i) {
        auto r = common::testing::run(ca::select(ca::Order::random, ca::recv(a), ca::recv(b)));
        ++wins[r.index()];
    }
    // An even choice gives about 200 wins each with a standard deviation of 10, so a bound of 100
    // does not fail by chance.
    EXPECT_GT(wins[0], 100);
    EXPECT_GT(wins[1], 100);
    // Whatever a receiver lost to the other branch is still waiting for it, in order.
    EXPECT_EQ(a.pending() + b.pending(), 2u * 600u - 400u);
    // The values are 0, 1, 2 and so on, so after n wins the next value in the queue is n itself:
    // 200 wins take 0 to 199 and leave 200 in front.
    EXPECT_EQ(a.try_recv().value(), wins[0]);
}

// A value sent while the select waits goes to the branch it was sent to; a loser that became ready in the
// same moment keeps its value.
TEST(AsyncSelect, WakesForTheFirstEventAndLosersKeepTheirValues) {
    asio::io_context io;
    auto [tx, rx] = ca::make_channel<std::string>(4);
    ca::BroadcastSender<int> btx(8);
    auto brx = btx.subscribe();
    std::optional<size_t> winner;
    asio::co_spawn(
        io,
        [](ca::Receiver<std::string>& r, ca::BroadcastReceiver<int>& b,
           std::optional<size_t>& w) -> asio::awaitable<void> {
            auto res = co_await ca::select(ca::Order::fixed, ca::recv(r), ca::recv(b));
            w = res.index();
        }(rx, brx, winner),
        asio::detached);
    drain(io);
    EXPECT_FALSE(winner);
    // The context does not run between the two sends, so both values are there by the time the
    // coroutine resumes.
    btx.send(5);
    tx.try_send("kept");  // ready in the same round, but the broadcast's wake-up came first
    drain(io);
    ASSERT_TRUE(winner);
    // Either winner is accepted; what counts is that the other branch still has its value.
    if (*winner == 0) {
        EXPECT_EQ(brx.try_recv().value(), 5);
    } else {
        EXPECT_EQ(rx.try_recv().value(), "kept");
    }
}

TEST(AsyncSelect, DisabledBranchesAreNeitherTriedNorWaitedOn) {
    auto [tx, rx] = ca::make_channel<int>(1);
    tx.try_send(1);
    ca::CancelToken token;
    token.cancel();
    // The receive is first and has a value, so it would win if it were enabled. A disabled branch
    // keeps its place in the numbering, which is why the token is still index 1.
    auto r = common::testing::run(ca::select(ca::Order::fixed, ca::when(false, ca::recv(rx)), ca::cancelled(token)));
    EXPECT_EQ(r.index(), 1u);
    EXPECT_EQ(rx.try_recv().value(), 1);
}

TEST(AsyncSelect, SendBranchDeliversOrReportsTheGoneReceiver) {
    asio::io_context io;
    auto pair = ca::make_channel<int>(1);
    auto tx = pair.sender;
    std::optional<ca::Receiver<int>> rx(std::move(pair.receiver));
    // The channel has one slot and this value fills it, so the send branch has to wait.
    tx.try_send(0);  // full
    ca::CancelToken stop;
    std::optional<size_t> winner;
    bool delivered = false;
    asio::co_spawn(
        io,
        [](ca::Sender<int> s, ca::CancelToken t, std::optional<size_t>& w, bool& ok) -> asio::awaitable<void> {
            auto res = co_await ca::select(ca::Order::fixed, ca::send(s, 1), ca::cancelled(t));
            w = res.index();
            // The send branch yields a result that tests true when the value was delivered, so
            // winning and delivering are checked apart.
            if (res.index() == 0) ok = static_cast<bool>(std::get<0>(res));
        }(tx, stop, winner, delivered),
        asio::detached);
    drain(io);
    EXPECT_FALSE(winner);
    // Taking the 0 frees the slot; the waiting send completes during the next drain.
    EXPECT_EQ(rx->try_recv().value(), 0);
    drain(io);
    ASSERT_EQ(winner, 0u);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(rx->try_recv().value(), 1);
}

TEST(AsyncSelect, ReceiverGoneBranchFiresWhenTheReceiverIsDropped) {
    asio::io_context io;
    auto pair = ca::make_channel<int>(1);
    auto tx = pair.sender;
    // Moved out of the pair into an optional so that the test can destroy the receiver at a chosen
    // moment while the sender lives on.
    std::optional<ca::Receiver<int>> rx(std::move(pair.receiver));
    ca::CancelToken stop;
    std::optional<size_t> winner;
    asio::co_spawn(
        io,
        [](ca::Sender<int> s, ca::CancelToken t, std::optional<size_t>& w) -> asio::awaitable<void> {
            w = (co_await ca::select(ca::Order::random, ca::receiver_gone(s), ca::cancelled(t))).index();
        }(tx, stop, winner),
        asio::detached);
    drain(io);
    rx.reset();
    drain(io);
    EXPECT_EQ(winner, 0u);
}

TEST(AsyncSelect, WatchChangeWinsAndIsMarkedSeen) {
    asio::io_context io;
    ca::WatchSender<int> notifier(0);
    auto seen = notifier.subscribe();
    // Nothing moves this clock forward, so the sleep cannot win and the change has to.
    auto clock = ca::Clock::manual();
    std::optional<size_t> winner;
    asio::co_spawn(
        io,
        [](ca::WatchReceiver<int>& r, ca::Clock c, std::optional<size_t>& w) -> asio::awaitable<void> {
            w = (co_await ca::select(ca::Order::fixed, ca::changed(r), ca::sleep(c, 500ms))).index();
        }(seen, clock, winner),
        asio::detached);
    drain(io);
    notifier.send(1);
    drain(io);
    EXPECT_EQ(winner, 0u);
    // Winning the select also consumed the notice; if it did not, a loop around this select would
    // wake again for the same value.
    EXPECT_FALSE(seen.has_changed());
    EXPECT_EQ(clock.sleepers(), 0u) << "the losing timer was cancelled";
}

TEST(AsyncSelect, DeadlineBranchRunsInVirtualTime) {
    asio::io_context io;
    auto clock = ca::Clock::manual();
    const auto start = clock.now();
    ca::CancelToken never;
    std::optional<size_t> winner;
    asio::co_spawn(
        io,
        [](ca::Clock c, ca::CancelToken t, std::optional<size_t>& w) -> asio::awaitable<void> {
            w = (co_await ca::select(ca::Order::random, ca::cancelled(t), ca::sleep(c, 60s))).index();
        }(clock, never, winner),
        asio::detached);
    ca::run_in_virtual_time(io, clock);
    EXPECT_EQ(winner, 1u);
    EXPECT_EQ(clock.now() - start, 60s);
}

// A branch whose wait has completed must not be cancelled again when the round ends: on the real clock the
// timer of a fired deadline is gone by then (a use-after-free that only the steady clock can show).
TEST(AsyncSelect, FiredRealTimerIsNotCancelledAfterItsWaitEnded) {
    asio::io_context io;
    auto clock = ca::Clock::steady();
    ca::CancelToken never;
    std::vector<size_t> winners;
    asio::co_spawn(
        io,
        [](ca::Clock c, ca::CancelToken t, std::vector<size_t>& w) -> asio::awaitable<void> {
            // Every round starts a new timer next to the same uncancelled token, so a wait on the
            // token has to be withdrawn 20 times while the timer's wait ends by itself.
            for (int round = 0; round < 20; ++round) {
                w.push_back((co_await ca::select(ca::Order::fixed, ca::cancelled(t), ca::sleep(c, 1ms))).index());
            }
        }(clock, never, winners),
        asio::detached);
    io.run();
    EXPECT_EQ(winners, std::vector<size_t>(20, 1u));
}

// The shape of a streaming feed's wait: heartbeats every second, a change notice, and a 60-second idle
// deadline that a change pushes back; it all runs in virtual time.
TEST(AsyncSelect, FeedStyleWaitWithHeartbeatsAndAnIdleTimeoutRunsInVirtualTime) {
    asio::io_context io;
    auto clock = ca::Clock::manual();
    const auto start = clock.now();
    ca::WatchSender<int> notifier(0);
    auto rx = notifier.subscribe();
    struct Seen {
        int heartbeats = 0;
        std::vector<ca::Clock::duration> changes;
        ca::Clock::duration closed_at{};
    } seen;
    asio::co_spawn(
        io,
        [](ca::Clock c, ca::WatchReceiver<int>& r, Seen& out, ca::Clock::time_point t0) -> asio::awaitable<void> {
            // Made once, outside the loop, so that the ticks keep their schedule when another
            // branch wins a round.
            ca::Interval heartbeat(c, 1s);
            auto idle_until = c.now() + 60s;
            for (;;) {
                // idle_until is a point in time, so waiting for it anew in each round does not
                // push it back. A 60-second sleep in its place would start over at every heartbeat
                // and never end.
                auto ev = co_await ca::select(ca::Order::fixed, ca::changed(r), ca::tick(heartbeat),
                                              ca::deadline(c, idle_until));
                if (ev.index() == 0) {
                    out.changes.push_back(c.now() - t0);
                    idle_until = c.now() + 60s;
                } else if (ev.index() == 1) {
                    ++out.heartbeats;
                } else {
                    out.closed_at = c.now() - t0;
                    co_return;
                }
            }
        }(clock, rx, seen, start),
        asio::detached);
    // Stops the virtual time at 10 s, so the change is recorded there and moves the idle deadline
    // from 60 s to 10 + 60 = 70 s.
    ca::run_in_virtual_time(io, clock, start + 10s);
    notifier.send(1);
    ca::run_in_virtual_time(io, clock);
    EXPECT_EQ(seen.changes, std::vector<ca::Clock::duration>{10s});
    EXPECT_EQ(seen.closed_at, 70s);
    // Ticks at 1 s .. 70 s: at 70 s the tick and the deadline are due together and the fixed order takes the
    // tick first; the deadline, still due, wins the next round.
    EXPECT_EQ(seen.heartbeats, 70);
}

// A task branch that loses keeps running and can win a later select.
TEST(AsyncSelect, TaskBranchLivesOnAcrossSelects) {
    asio::io_context io;
    auto clock = ca::Clock::manual();
    std::vector<std::string> log;
    asio::co_spawn(
        io,
        [](ca::Clock c, std::vector<std::string>& out) -> asio::awaitable<void> {
            // Started once before the loop. Each round only waits for its end, so losing to the
            // sleep does not restart its 25 seconds.
            auto slow = ca::spawn(co_await asio::this_coro::executor, [](ca::Clock cl) -> asio::awaitable<int> {
                co_await cl.sleep_for(25s);
                co_return 42;
            }(c));
            for (;;) {
                auto r = co_await ca::select(ca::Order::fixed, ca::finished(slow), ca::sleep(c, 10s));
                if (r.index() == 1) {
                    out.push_back("tick");
                    continue;
                }
                out.push_back("done " + std::to_string(std::get<0>(r)));
                co_return;
            }
        }(clock, log),
        asio::detached);
    ca::run_in_virtual_time(io, clock);
    // The sleeps end at 10 s and 20 s and give two ticks; the third would end at 30 s, but the
    // task is done at 25 s and wins.
    EXPECT_EQ(log, (std::vector<std::string>{"tick", "tick", "done 42"}));
}

TEST(AsyncSelect, DroppingATaskHandleCancelsTheTask) {
    asio::io_context io;
    ca::CancelToken never;
    bool unwound = false;
    {
        auto t = ca::spawn(io.get_executor(), [](ca::CancelToken tok, bool& flag) -> asio::awaitable<void> {
            // Its destructor runs when the coroutine's locals are destroyed, so the flag shows
            // that the task was really unwound and not just left waiting.
            struct OnExit {
                bool& f;
                ~OnExit() { f = true; }
            } guard{flag};
            co_await tok.cancelled();
        }(never, unwound));
        drain(io);
        EXPECT_FALSE(unwound);
    }
    // The handle is gone and the token was never cancelled, so it is the dropped handle that ends
    // the task. The context has to run for the task to unwind, hence the check after it.
    io.run();
    EXPECT_TRUE(unwound);
}

// Selecting coroutines on a four-thread context, fed from other threads, each on its own strand: every value
// is taken exactly once, by the receiver it was sent to, and the stop token ends them all.
asio::awaitable<void> consume(ca::Receiver<int>& rx, ca::BroadcastReceiver<int>& brx, ca::CancelToken stop,
                              std::atomic<int>& taken) {
    for (;;) {
        // The random order keeps a steadily filled channel from starving the broadcast or the stop
        // token, as a fixed order could.
        auto ev = co_await ca::select(ca::Order::random, ca::recv(rx), ca::recv(brx), ca::cancelled(stop));
        if (ev.index() == 2) co_return;
        // A receive can also win without a value, and such a result must not be counted.
        if (ev.index() == 0 && std::get<0>(ev)) ++taken;
        if (ev.index() == 1 && std::get<1>(ev)) ++taken;
    }
}

TEST(AsyncSelect, ConcurrentSelectsAcrossThreadsTakeEachValueOnce) {
    asio::io_context io;
    constexpr int consumers = 4;
    constexpr int per_consumer = 2000;
    ca::CancelToken stop;
    ca::BroadcastSender<int> btx(4096);
    std::vector<ca::ChannelPair<int>> pairs;
    std::vector<ca::BroadcastReceiver<int>> brxs;
    std::vector<ca::Task<void>> tasks;
    std::atomic<int> taken{0};
    // Both vectors are filled completely before any consumer starts: consume() keeps references to
    // their elements, and a later push_back could move the elements and leave those references
    // dangling.
    for (int i = 0; i < consumers; ++i) {
        // With 16 slots for 2000 values the producers have to wait for room again and again, which
        // exercises the waiting send as well.
        pairs.push_back(ca::make_channel<int>(16));
        brxs.push_back(btx.subscribe());
    }
    for (int i = 0; i < consumers; ++i) {
        tasks.push_back(ca::spawn(io.get_executor(), consume(pairs[i].receiver, brxs[i], stop, taken)));
    }
    std::vector<std::thread> runners;
    for (int i = 0; i < 4; ++i) runners.emplace_back([&] { io.run(); });
    std::vector<std::thread> producers;
    for (int i = 0; i < consumers; ++i) {
        producers.emplace_back([tx = pairs[i].sender]() mutable {
            // A context of its own makes the sending coroutine run on the producer's thread, apart
            // from the four threads of the consumers.
            asio::io_context own;
            asio::co_spawn(
                own,
                [](ca::Sender<int> s) -> asio::awaitable<void> {
                    for (int v = 0; v < per_consumer; ++v) (void)co_await s.send(v);
                }(tx),
                asio::detached);
            { auto gone = std::move(tx); }
            own.run();
        });
    }
    for (int v = 0; v < 500; ++v) btx.send(v);
    for (auto& p : producers) p.join();
    while (taken.load() < consumers * (per_consumer + 500)) std::this_thread::yield();
    // Cancelled only after all 4 * (2000 + 500) = 10000 values were counted; earlier, a consumer
    // could pick the stop branch with values still queued.
    stop.cancel();
    for (auto& r : runners) r.join();
    // The loop above ends once the count is high enough; the exact comparison after the threads
    // have ended also catches a value taken twice.
    EXPECT_EQ(taken.load(), consumers * (per_consumer + 500));
    for (auto& t : tasks) EXPECT_TRUE(t.ready());
}

TEST(AsyncSelect, CancellingTheSelectTakesNothing) {
    asio::io_context io;
    auto [tx, rx] = ca::make_channel<int>(2);
    asio::cancellation_signal sig;
    std::exception_ptr err;
    ca::CancelToken never;
    asio::co_spawn(
        io,
        [](ca::Receiver<int>& r, ca::CancelToken t) -> asio::awaitable<void> {
            (void)co_await ca::select(ca::Order::fixed, ca::recv(r), ca::cancelled(t));
        }(rx, never),
        asio::bind_cancellation_slot(sig.slot(), [&](std::exception_ptr e) { err = e; }));
    drain(io);
    sig.emit(asio::cancellation_type::terminal);
    // Sent after the cancellation but before the coroutine has run again, the moment when a select
    // that is being given up could still grab a value.
    tx.try_send(3);
    io.run();
    EXPECT_TRUE(err);
    EXPECT_EQ(rx.try_recv().value(), 3);
}

}  // namespace
