/*
 * Checks a broadcast channel in which each receiver reads a bounded window of the values sent
 * since it subscribed. A receiver that falls behind first gets an error with the number of values
 * it lost, then goes on with the oldest one still held. The end is reported once the last sender
 * copy is gone and the held values are read, so the tests drop their senders on purpose to let
 * receive loops finish. Coroutines receive on an io_context while sends come from the test's
 * thread or from others.
 */
#include "common/async/broadcast.hpp"

#include "common/testing/coroutines.hpp"

#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;

using common::async::BroadcastReceiver;
using common::async::BroadcastSender;
using common::async::RecvErrc;
using common::async::RecvError;

namespace {

TEST(AsyncBroadcast, ReceiverFarBehindGetsTheLagCountThenTheOldestHeldValue) {
    BroadcastSender<int> tx(1024);
    auto rx = tx.subscribe();
    for (int i = 0; i < 1500; ++i) ASSERT_TRUE(tx.send(i));
    EXPECT_EQ(rx.pending(), 1024u);

    auto first = rx.try_recv();
    ASSERT_FALSE(first);
    // 1500 values were sent and 1024 are held, so 1500 - 1024 = 476 are lost: 0 to 475. The first
    // value still readable is therefore 476.
    EXPECT_EQ(first.error(), (RecvError{RecvErrc::lagged, 476}));
    for (int expected = 476; expected < 1500; ++expected) {
        auto v = rx.try_recv();
        ASSERT_TRUE(v) << expected;
        ASSERT_EQ(*v, expected);
    }
    EXPECT_EQ(rx.try_recv().error().code, RecvErrc::empty);
}

TEST(AsyncBroadcast, EveryReceiverSeesOnlyWhatWasSentAfterItSubscribed) {
    BroadcastSender<std::string> tx(4);
    EXPECT_FALSE(tx.send("nobody listens"));  // not stored
    auto early = tx.subscribe();
    // A successful send returns how many receivers it reached: 1 here, and 2 after the next
    // subscription.
    ASSERT_EQ(tx.send("a").value(), 1u);
    auto late = tx.subscribe();
    ASSERT_EQ(tx.send("b").value(), 2u);
    EXPECT_EQ(early.try_recv().value(), "a");
    EXPECT_EQ(early.try_recv().value(), "b");
    EXPECT_EQ(late.try_recv().value(), "b");
    EXPECT_EQ(late.try_recv().error().code, RecvErrc::empty);
}

TEST(AsyncBroadcast, LastSenderGoneDeliversWhatIsHeldThenTheEnd) {
    asio::io_context io;
    std::optional<BroadcastSender<int>> tx(std::in_place, 8);
    auto copy = std::make_optional(*tx);
    auto rx = tx->subscribe();
    std::vector<int> got;
    // Starts as a code other than closed, so the check made while one sender is alive can tell
    // that the loop has not ended.
    RecvErrc end = RecvErrc::empty;
    asio::co_spawn(
        io,
        [](BroadcastReceiver<int>& r, std::vector<int>& out, RecvErrc& last) -> asio::awaitable<void> {
            for (;;) {
                auto v = co_await r.recv();
                if (!v) {
                    last = v.error().code;
                    co_return;
                }
                out.push_back(*v);
            }
        }(rx, got, end),
        asio::detached);
    common::testing::drain(io);
    tx->send(1);
    tx->send(2);
    tx.reset();
    // Delivers 1 and 2, after which the receiver waits again, because the second sender keeps the
    // channel open.
    common::testing::drain(io);
    EXPECT_EQ(end, RecvErrc::empty) << "one sender is still alive";
    copy->send(3);
    copy.reset();
    common::testing::drain(io);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(end, RecvErrc::closed);
}

TEST(AsyncBroadcast, WaitingReceiverWakesForASendFromAnotherThread) {
    asio::io_context io;
    BroadcastSender<int> tx(16);
    auto rx = tx.subscribe();
    int got = 0;
    asio::co_spawn(
        io,
        [](BroadcastReceiver<int>& r, int& out) -> asio::awaitable<void> { out = (co_await r.recv()).value(); }(rx,
                                                                                                                got),
        asio::detached);
    std::thread sender([&] {
        while (tx.receiver_count() == 0) std::this_thread::yield();
        tx.send(42);
    });
    // The spawned coroutine counts as work, so run() stays until the value has arrived. The
    // receiver subscribed before the thread started, so a send that beats the first recv() is held
    // for it and not lost.
    io.run();
    sender.join();
    EXPECT_EQ(got, 42);
}

// Several threads send while several receivers drain on other threads; every receiver must see every
// value of each sender in that sender's order, or a lag report covering what it missed.
TEST(AsyncBroadcast, ConcurrentSendersKeepPerSenderOrderForEveryReceiver) {
    constexpr int senders = 4;
    constexpr int per_sender = 2000;
    BroadcastSender<int> tx(256);
    std::vector<BroadcastReceiver<int>> rxs;
    for (int i = 0; i < 3; ++i) rxs.push_back(tx.subscribe());
    asio::io_context io;
    // Starting at -1 lets value 0 of sender 0 pass the strictly-greater check below.
    std::vector<std::vector<int>> last(3, std::vector<int>(senders, -1));
    // Holds int and not bool because each coroutine takes an int& to its own element, which
    // vector<bool> cannot give.
    std::vector<int> ordered(3, 1);
    std::vector<uint64_t> seen(3, 0);
    for (int r = 0; r < 3; ++r) {
        asio::co_spawn(
            io,
            [](BroadcastReceiver<int>& rx, std::vector<int>& lastv, int& ok, uint64_t& count) -> asio::awaitable<void> {
                for (;;) {
                    auto v = co_await rx.recv();
                    if (!v) {
                        if (v.error().code == RecvErrc::closed) co_return;
                        // Lost values are added to the count, so received plus skipped must reach
                        // the full 4 * 2000 = 8000 however far the receiver fell behind.
                        count += v.error().skipped;
                        continue;
                    }
                    ++count;
                    // Each sender has its own block of 2000 numbers, so the value names its
                    // sender: 4001 / 2000 is 2, the second value of sender 2. A lag only makes the
                    // numbers jump forward, so the order check holds across gaps.
                    const int who = *v / per_sender;
                    if (*v <= lastv[who]) ok = 0;
                    lastv[who] = *v;
                }
            }(rxs[r], last[r], ordered[r], seen[r]),
            asio::detached);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
    {
        std::vector<std::thread> producers;
        for (int s = 0; s < senders; ++s) {
            producers.emplace_back([tx, s]() mutable {
                for (int i = 0; i < per_sender; ++i) tx.send(s * per_sender + i);
            });
        }
        for (auto& p : producers) p.join();
    }
    { auto gone = std::move(tx); }
    // The runners return once all receivers see closed. That needs every sender gone: the copies
    // in the producers went with their threads, and the block above dropped the original.
    for (auto& t : threads) t.join();
    for (int r = 0; r < 3; ++r) {
        EXPECT_TRUE(ordered[r]);
        EXPECT_EQ(seen[r], static_cast<uint64_t>(senders * per_sender));
    }
}

}  // namespace
