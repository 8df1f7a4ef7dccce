// The live change stream, driven in virtual time on a real store.
#include "dorvikdb/changes/stream.hpp"
#include "dorvikdb/testing/store.hpp"

#include <dorvikdb/facade/database.hpp>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

namespace dorvikdb::changes {
namespace {

using namespace std::chrono_literals;
using common::async::Clock;
using testing::FaultyAdapter;

// A store, an adapter around it that counts and records reads, and a clock that moves when a test
// moves it. No other thread runs io, so a started stream makes progress inside run_until() or
// settle() and stands still between them.
struct LiveStream : ::testing::Test {
    boost::asio::io_context io;
    Clock clock = Clock::manual();
    // Taken from the clock, so it has to be declared after it.
    const Clock::time_point t0 = clock.now();
    std::shared_ptr<TlvdAdapter> store = testing::memory_adapter();
    // Streams read through this wrapper while the tests write to the store underneath, so the
    // counters show the stream's reads alone.
    std::shared_ptr<FaultyAdapter> adapter = std::make_shared<FaultyAdapter>(store);

    ChangeStream start(ChangesOptions options = {}) { return start_stream(io.get_executor(), adapter, options, clock); }
    // Runs every ready handler, moving virtual time on up to `at`.
    void run_until(Clock::time_point at) {
        common::async::run_in_virtual_time(io, clock, at);
        // Puts the clock at the asked time even if no timer was due that late, so the next step
        // counts from there.
        clock.advance_to(at);
        // An io_context that ran out of work is stopped, and running it again would return at once
        // without this.
        io.restart();
    }
    // Runs what is ready without letting time pass, so a stream waiting for a later moment stays
    // asleep.
    void settle() { run_until(clock.now()); }
    // Takes what is in the channel now. It ends both on an empty and on a closed channel, so tests
    // that care which one it was call try_recv() afterwards.
    std::vector<ChangeRow> take(common::async::Receiver<ChangeRow>& rx) {
        std::vector<ChangeRow> rows;
        while (auto row = rx.try_recv()) rows.push_back(std::move(*row));
        return rows;
    }
    void write_one(int n) { testing::write_docs(*store, 1, n); }
};

TEST_F(LiveStream, BurstOfTenCommitsCausesExactlyOneRead) {
    auto stream = start(ChangesOptions{.include_docs = true});
    settle();
    EXPECT_EQ(adapter->changes_calls, 1);
    // The stream does not run between these commits, so their ten notices are all waiting when
    // settle() wakes it, and a single read picks up the lot.
    for (int i = 0; i < 10; ++i) write_one(i);
    settle();
    EXPECT_EQ(adapter->changes_calls, 2);
    auto rows = take(stream.receiver);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.front().id, "d000");
    EXPECT_EQ(rows.back().seq, Seq(10));
    ASSERT_TRUE(rows.back().doc);
    EXPECT_EQ(rows.back().doc->as_object().at("n"), 9);
    run_until(t0 + 10s);
    EXPECT_EQ(adapter->changes_calls, 2) << "a stream on a broadcasting store does not poll";
    // Cancelling is just a request: the task needs one more run to notice it and finish before the
    // fixture is torn down.
    stream.token.cancel();
    settle();
}

// A stream that read a moment ago waits out its spacing, so a burst of commits costs one read; one woken
// after a quiet spell reads at once, so spacing delays nothing that is not part of a burst.
TEST_F(LiveStream, ReadSpacingGathersCommitsOfABurstIntoOneReadAndDelaysNoLoneCommit) {
    // The timeline is a read at 0 ms, a lone commit read at 50 ms because the last read is more
    // than 10 ms old, then three commits at 50 ms that are held back and read together at 60 ms.
    auto stream = start(ChangesOptions{.read_spacing = 10ms});
    settle();
    EXPECT_EQ(adapter->changes_calls, 1);
    run_until(t0 + 50ms);
    write_one(0);
    settle();
    EXPECT_EQ(adapter->changes_calls, 2) << "a lone commit is read at once";
    EXPECT_EQ(take(stream.receiver).size(), 1u);
    for (int i = 1; i < 4; ++i) {
        write_one(i);
        settle();
    }
    EXPECT_EQ(adapter->changes_calls, 2) << "commits right after a read wait for the spacing";
    EXPECT_TRUE(take(stream.receiver).empty());
    run_until(t0 + 60ms);
    EXPECT_EQ(adapter->changes_calls, 3);
    EXPECT_EQ(take(stream.receiver).size(), 3u) << "and are read together";
    // The read at 60 ms holds this commit back until 70 ms. The cancel comes first and time does
    // not move, so the count stays at 3.
    write_one(4);
    stream.token.cancel();
    settle();
    EXPECT_EQ(adapter->changes_calls, 3) << "a cancelled stream stops waiting out the spacing";
}

// The members a consumer names reach the adapter, except where a filter needs the whole document.
TEST_F(LiveStream, NamedMembersReachTheAdapterOnlyWithoutAFilter) {
    const std::vector<std::string> names{"db_name"};
    auto plain = start(ChangesOptions{.doc_members = names, .include_docs = true});
    settle();
    ASSERT_EQ(adapter->queries.size(), 1u);
    EXPECT_EQ(adapter->queries[0].doc_members, names);
    plain.token.cancel();
    auto filtered = start(ChangesOptions{.selector = testing::J(R"({"kind":1})"), .doc_members = names});
    settle();
    ASSERT_EQ(adapter->queries.size(), 2u);
    // The filter may look at members the consumer did not name, so the adapter is asked for whole
    // documents.
    EXPECT_EQ(adapter->queries[1].doc_members, std::nullopt);
    filtered.token.cancel();
    settle();
}

TEST_F(LiveStream, WithoutSubscribeTheStreamPollsEvery250ms) {
    adapter->hide_subscribe = true;
    auto stream = start();
    settle();
    EXPECT_EQ(adapter->changes_calls, 1) << "the first read is made at once";
    run_until(t0 + 249ms);
    EXPECT_EQ(adapter->changes_calls, 1);
    run_until(t0 + 250ms);
    EXPECT_EQ(adapter->changes_calls, 2);
    write_one(0);
    // Reads fall at 0, 250, 500, 750 and 1000 ms, five in all. The document written at 250 ms is
    // delivered once, since later polls start after it.
    run_until(t0 + 1000ms);
    EXPECT_EQ(adapter->changes_calls, 5);
    EXPECT_EQ(take(stream.receiver).size(), 1u);
    stream.token.cancel();
    settle();
}

TEST_F(LiveStream, FailedReadsBackOffByDoublingAndASuccessResetsTheBackOff) {
    // The reads at 0, 0.5 and 1.5 s fail and the one at 3.5 s succeeds. The pairs below look one
    // millisecond before and exactly at each retry.
    adapter->fail_changes = 3;
    auto stream = start();
    settle();
    EXPECT_EQ(adapter->changes_calls, 1);
    // Retries 0.5 s, 1 s and 2 s after each failure.
    for (auto [at, calls] : {std::pair{t0 + 499ms, 1},
                             {t0 + 500ms, 2},
                             {t0 + 1499ms, 2},
                             {t0 + 1500ms, 3},
                             {t0 + 3499ms, 3},
                             {t0 + 3500ms, 4}}) {
        run_until(at);
        EXPECT_EQ(adapter->changes_calls, calls) << (at - t0).count();
    }
    // A fourth failure in a row would wait 4 s. After the success the count starts again, so the
    // retry comes after 500 ms.
    adapter->fail_changes = 1;
    write_one(0);
    settle();
    EXPECT_EQ(adapter->changes_calls, 5) << "back on the broadcast after the success";
    run_until(clock.now() + 499ms);
    EXPECT_EQ(adapter->changes_calls, 5);
    run_until(clock.now() + 1ms);
    EXPECT_EQ(adapter->changes_calls, 6);
    EXPECT_EQ(take(stream.receiver).size(), 1u) << "the retry asks for the same changes";
    stream.token.cancel();
    settle();
}

// The delay is the base doubled once per failure and cut at a minute: 250 ms gives 32 s after 7
// failures, and after 8 the 64 s become 60 s. The huge count checks that the doubling does not run
// out of range.
TEST(LiveStreamBackOff, DoublesUpToEightTimesAndNeverPassesAMinute) {
    const Duration base = 250ms;
    struct Case {
        std::uint32_t failures;
        Duration delay;
    } cases[] = {{1, 500ms}, {2, 1s}, {3, 2s}, {7, 32s}, {8, 60s}, {9, 60s}, {4294967295u, 60s}};
    for (const auto& c : cases) EXPECT_EQ(backoff_delay(base, c.failures), c.delay) << c.failures;
    // 10 ms times 2^8 is 2560 ms, below the minute, so the cut does not hide the eighth doubling.
    EXPECT_EQ(backoff_delay(10ms, 8), 2560ms);
    EXPECT_EQ(backoff_delay(Duration::max() / 2, 3), MAX_BACKOFF) << "an overflowing product counts as the largest";
}

// Positions are compared by their leading number. When the numbers are equal but the texts differ,
// as in 12-b against 12-a or 7-x against the number 7, the last one counts as later. An identical
// position does not.
TEST(LiveStreamPosition, ALaterLastSeqMovesSinceOnByNumberOrNumericPrefix) {
    struct Case {
        Seq last, since;
        bool later;
    } cases[] = {
        {Seq(9), Seq(5), true},
        {Seq(4), Seq(5), false},
        {Seq(5), Seq(5), false},
        {Seq(std::string("12-b")), Seq(std::string("12-a")), true},
        {Seq(std::string("11-b")), Seq(std::string("12-a")), false},
        {Seq(std::string("12-a")), Seq(std::string("12-a")), false},
        {Seq(std::string("7-x")), Seq(7), true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_later_seq(c.last, c.since), c.later) << c.last.to_string();
}

TEST_F(LiveStream, LimitCompletesTheStreamAndAskTheAdapterForWhatIsLeft) {
    testing::write_docs(*store, 5);
    auto none = start(ChangesOptions{.limit = 0});
    settle();
    EXPECT_EQ(adapter->changes_calls, 0) << "limit 0 completes before the first read";
    // Closed, not empty: the stream is over and will send nothing more.
    EXPECT_EQ(none.receiver.try_recv().error(), common::async::TryRecvErrc::closed);

    auto three = start(ChangesOptions{.limit = 3});
    settle();
    ASSERT_EQ(adapter->queries.size(), 1u);
    // The limit of the stream is passed on to the read, so the adapter does not fetch the two rows
    // beyond it. The stream then closes by itself, with no cancel needed.
    EXPECT_EQ(adapter->queries[0].limit, 3u);
    EXPECT_EQ(take(three.receiver).size(), 3u);
    EXPECT_EQ(three.receiver.try_recv().error(), common::async::TryRecvErrc::closed);
}

TEST_F(LiveStream, IdleTimeoutMakesOneFinalReadThenEndsAndAChangeRestartsTheIdlePeriod) {
    // The change at 3 s restarts the 5 s of idling, so the end comes at 8 s and not at 5 s. The
    // heartbeats in between must not count as activity.
    auto stream = start(ChangesOptions{.timeout = 5s, .heartbeat = 1s});
    settle();
    run_until(t0 + 3s);
    write_one(0);
    settle();
    EXPECT_EQ(take(stream.receiver).size(), 1u);
    const int reads = adapter->changes_calls;
    run_until(t0 + 7999ms);
    EXPECT_EQ(adapter->changes_calls, reads) << "heartbeats reach nobody and read nothing";
    EXPECT_EQ(stream.receiver.try_recv().error(), common::async::TryRecvErrc::empty);
    // The last read catches a change whose notice might have been missed. It finds none here, so
    // the channel closes.
    run_until(t0 + 8s);
    EXPECT_EQ(adapter->changes_calls, reads + 1);
    EXPECT_EQ(stream.receiver.try_recv().error(), common::async::TryRecvErrc::closed);
}

TEST_F(LiveStream, ReceiverDroppedWhileQuietEndsTheTaskAndReleasesTheAdapter) {
    {
        auto stream = start();
        settle();
        // The running task holds its own reference to the adapter, which is what the count below
        // can show being released.
        EXPECT_GT(adapter.use_count(), 1);
    }
    // The token was not cancelled, so losing the receiver has to be enough to wake the waiting
    // task. A count of 1 is the fixture's own pointer, and no sleeper means no timer was left
    // behind.
    settle();
    EXPECT_EQ(adapter.use_count(), 1) << "the task ended without waiting for the next change";
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(LiveStream, CancelledTokenEndsTheStreamWhileItWaitsForRoom) {
    testing::write_docs(*store, 100);
    auto stream = start();
    settle();
    // Nobody receives, so the 100 rows fill the channel and the task is left waiting to send the
    // next one.
    EXPECT_EQ(stream.receiver.size(), STREAM_CHANNEL_CAPACITY);
    stream.token.cancel();
    settle();
    // Rows that were in the channel before the cancel can still be received, and the close shows
    // after them.
    EXPECT_EQ(take(stream.receiver).size(), STREAM_CHANNEL_CAPACITY);
    EXPECT_EQ(stream.receiver.try_recv().error(), common::async::TryRecvErrc::closed);
    EXPECT_EQ(adapter.use_count(), 1);
}

TEST_F(LiveStream, LaggingSubscriptionSkipsMessagesButLosesNoChange) {
    auto stream = start();
    settle();
    constexpr int COMMITS = 1100;  // more than the broadcast holds
    // The stream does not run during these writes, so the broadcast overflows and notices are
    // lost. The rows still arrive because the stream reads the log from its own position and does
    // not take changes from the notices.
    for (int i = 0; i < COMMITS; ++i) write_one(i);
    int seen = 0;
    // A consumer has to run beside the stream: the channel holds far fewer than 1100 rows, and the
    // stream would otherwise stop at a full one.
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            while (seen < COMMITS) {
                // A channel that closes early ends the loop, so the count below comes up short
                // instead of the test hanging.
                if (!co_await stream.receiver.recv()) co_return;
                ++seen;
            }
        },
        boost::asio::detached);
    settle();
    EXPECT_EQ(seen, COMMITS);
    stream.token.cancel();
    settle();
}

}  // namespace
}  // namespace dorvikdb::changes

namespace dorvikdb::changes {
namespace {

TEST_F(LiveStream, SelectorReadsDocumentsForTheFilterAndHandsOutOnlyMatches) {
    Database db(store);
    // The kinds alternate, so d1, d3, d5 and d7 match the first selector and d0, d2, d4 and d6 the
    // second.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(testing::run(db.put(fmt::format("d{}", i), testing::J(fmt::format(R"({{"kind":{}}})", i % 2)))));
    auto stream = start(ChangesOptions{.limit = 3, .selector = testing::J(R"({"kind":1})")});
    settle();
    ASSERT_FALSE(adapter->queries.empty());
    EXPECT_FALSE(adapter->queries[0].limit) << "the adapter cannot know what the filter keeps";
    EXPECT_TRUE(adapter->queries[0].include_docs);
    auto rows = take(stream.receiver);
    // The limit counts matches and not rows read: the third match is d5, and the stream closes
    // there although d7 matches too.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].id, "d5");
    EXPECT_FALSE(rows[0].doc) << "documents fetched only for the selector are removed";
    EXPECT_EQ(stream.receiver.try_recv().error(), common::async::TryRecvErrc::closed);

    // Documents asked for by the consumer stay on the rows. There is no limit, so this stream
    // stays open after its four matches until it is cancelled.
    auto with_docs = start(ChangesOptions{.selector = testing::J(R"({"kind":0})"), .include_docs = true});
    settle();
    rows = take(with_docs.receiver);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].doc->as_object().at("kind"), 0);
    with_docs.token.cancel();

    auto never = start(ChangesOptions{.selector = testing::J("[1]")});
    settle();
    EXPECT_TRUE(take(never.receiver).empty()) << "a selector that does not parse delivers nothing";
    EXPECT_EQ(never.receiver.try_recv().error(), common::async::TryRecvErrc::empty) << "and the stream keeps running";
    never.token.cancel();
    settle();
}

}  // namespace
}  // namespace dorvikdb::changes
