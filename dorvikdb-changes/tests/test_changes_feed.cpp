// Streamed feeds in virtual time: framing, waking, heartbeats, limits, timeouts and clients that go away.
#include "dorvikdb/changes/rows.hpp"
#include "feed_support.hpp"

namespace dorvikdb::changes {
namespace {

using namespace std::chrono_literals;

// Adds one recording client to the feed fixture, along with the text that a row is expected to
// have.
struct StreamedFeed : FeedFixture {
    using FeedFixture::FeedFixture;
    RecordingClient client;
    // Documents count from 0 and positions from 1, so the first write is line(0, 1). The revision
    // is looked up at the time of the call, so the document must already exist.
    std::string line(int n, int seq) const {
        return fmt::format(R"({{"seq":{},"id":"d{:03}","changes":[{{"rev":"{}"}}]}})", seq, n, rev_of(n)) + "\n";
    }
    // Settling runs all work that is ready without moving the clock, so the first batch has been
    // pulled when this returns.
    void start(ChangesRequest request) {
        stream(respond(std::move(request)), client);
        settle();
    }
};

// The two checks sit 1 ms apart, at 59,999 ms and 60 s, to pin the exact moment of closing.
TEST_F(StreamedFeed, ContinuousSendsTheRowsThenClosesAMinuteAfterTheLastRow) {
    write(3, 0);
    start(request(FeedMode::continuous));
    EXPECT_EQ(client.bytes(), line(0, 1) + line(1, 2) + line(2, 3));
    EXPECT_EQ(client.pieces.size(), 3u) << "one piece per row";
    run_until(t0 + 59999ms);
    EXPECT_FALSE(finished);
    run_until(t0 + 60s);
    EXPECT_TRUE(finished);
    EXPECT_EQ(client.pieces.back(), "{\"last_seq\":3,\"pending\":0}\n");
    EXPECT_EQ(notifier->receiver_count(), 0u) << "the subscription is released with the feed";
}

TEST_F(StreamedFeed, EventSourceSendsEventsAndEndsSilentlyAtTheTimeout) {
    write(2, 0);
    start(request(FeedMode::eventsource));
    // The row's own newline is cut off, because the event format adds its line ends around the
    // data and the id.
    EXPECT_EQ(client.bytes(),
              "data: " + line(0, 1).substr(0, line(0, 1).size() - 1) + "\nid: 1\n\n" +
                  "data: " + line(1, 2).substr(0, line(1, 2).size() - 1) + "\nid: 2\n\n");
    const auto sent = client.pieces.size();
    run_until(t0 + 60s);
    EXPECT_TRUE(finished);
    EXPECT_EQ(client.pieces.size(), sent) << "no closing line on an event stream";
}

// Reads are counted, not just rows, because a needless wake-up would send nothing and go unnoticed
// in the output.
TEST_F(StreamedFeed, AStoreWriteWakesAWaitingFeedWithoutAnHttpWriteAndOnlyOnce) {
    start(request(FeedMode::continuous));
    run_until(t0 + 100ms);
    // Taken once the feed is waiting, so that its opening read is not counted.
    const int reads = adapter->changes_calls;
    write(1, 0);
    settle();
    EXPECT_EQ(client.bytes(), line(0, 1)) << "a worker's write reaches the feed without the fallback timer";
    EXPECT_EQ(adapter->changes_calls, reads + 1);
    notify();
    settle();
    EXPECT_EQ(adapter->changes_calls, reads + 1) << "the server counting the same write wakes nothing more";
    ASSERT_TRUE(testing::run(store->put_local("checkpoint", J(R"({"seq":1})"))));
    // One millisecond short of the 500 ms fallback timer, whose own read would otherwise blur the
    // count.
    run_until(clock.now() + 499ms);
    EXPECT_EQ(adapter->changes_calls, reads + 1) << "a checkpoint write wakes no feed";
    EXPECT_EQ(client.pieces.size(), 1u);
}

// A wake-up's read is short enough for the store to answer on the feed's own thread; a burst longer than that
// still comes out whole, in order, with no wait between its reads.
TEST_F(StreamedFeed, AWakeUpReadsAShortPageAndABurstComesOutWholeAtOnce) {
    start(request(FeedMode::continuous));
    run_until(t0 + 100ms);
    // The opening read is left out of the limit check; only reads made after waking use the short
    // page.
    const auto first_live_read = adapter->queries.size();
    // Two full pages plus 50 rows need at least three reads.
    const int burst = static_cast<int>(2 * LIVE_READ_ROWS + 50);
    write(burst, 0);
    // Virtual time stands still here, so any timed wait between the pages would leave the output
    // incomplete.
    settle();
    std::string expected;
    for (int n = 0; n < burst; ++n) expected += line(n, n + 1);
    EXPECT_EQ(client.bytes(), expected);
    ASSERT_GE(adapter->queries.size(), first_live_read + 3);
    for (auto i = first_live_read; i < adapter->queries.size(); ++i)
        EXPECT_EQ(adapter->queries[i].limit, LIVE_READ_ROWS) << "read " << i;
}

TEST_F(StreamedFeed, ANotifiedWriteShowsUpAtOnceAndAQuietOneWithin500ms) {
    // Has to be set before the feed starts, which is when it would subscribe.
    adapter->hide_subscribe = true;  // a store without change messages
    start(request(FeedMode::continuous));
    run_until(t0 + 100ms);
    write(1, 0);
    notify();
    settle();
    EXPECT_EQ(client.bytes(), line(0, 1)) << "no wait for the fallback timer";
    // Written without notify(), so only the fallback timer can find it: nothing after 499 ms, the
    // row at 500 ms.
    write(1, 1);
    run_until(clock.now() + 499ms);
    EXPECT_EQ(client.pieces.size(), 1u);
    run_until(clock.now() + 1ms);
    EXPECT_EQ(client.bytes(), line(0, 1) + line(1, 2));
}

TEST_F(StreamedFeed, LimitCountsRowsOverTheWholeStream) {
    write(2, 0);
    auto request = this->request(FeedMode::continuous);
    request.limit = 5;
    start(request);
    // Seven documents now exist, but the limit of 5 leaves room for three more after the first
    // two, so d005 and d006 are not sent.
    write(5, 2);
    notify();
    settle();
    ASSERT_EQ(adapter->queries.size(), 2u);
    EXPECT_EQ(adapter->queries[1].limit, 3u) << "the next batch asks for what is left";
    EXPECT_TRUE(finished);
    EXPECT_EQ(client.bytes(),
              line(0, 1) + line(1, 2) + line(2, 3) + line(3, 4) + line(4, 5) + "{\"last_seq\":5,\"pending\":0}\n");

    RecordingClient zero;
    request.limit = 0;
    // The flag belongs to the fixture and is shared by its streams, so it is cleared before each
    // new one.
    finished = false;
    stream(respond(request), zero);
    settle();
    EXPECT_TRUE(finished) << "limit 0 closes right after the first batch";
    // The position stays at 0 although the store holds rows, because none was sent.
    EXPECT_EQ(zero.bytes(), "{\"last_seq\":0,\"pending\":0}\n");
}

TEST_F(StreamedFeed, HeartbeatsKeepTheFeedOpenAndTheFallbackTimerFromRunningOut) {
    adapter->hide_subscribe = true;  // a store without change messages: only the notifier and the timer wake
    auto request = this->request(FeedMode::continuous);
    request.heartbeat = 300ms;
    // Without this the timeout could end the feed before the heartbeats are counted.
    request.timeout.reset();
    start(request);
    run_until(t0 + 299ms);
    EXPECT_TRUE(client.pieces.empty());
    run_until(t0 + 300ms);
    EXPECT_EQ(client.pieces, std::vector<std::string>{"\n"});
    write(1, 0);
    run_until(t0 + 3s);
    // 3 s at one heartbeat per 300 ms makes 10. The row written at 300 ms stays unseen, as no
    // notification announced it.
    EXPECT_EQ(std::count(client.pieces.begin(), client.pieces.end(), "\n"), 10);
    EXPECT_EQ(client.bytes().find('{'), std::string::npos) << "a heartbeat under 500 ms restarts the fallback timer";
    notify();
    settle();
    EXPECT_EQ(client.pieces.back(), line(0, 1));
    EXPECT_FALSE(finished) << "a heartbeat feed never times out";

    RecordingClient events;
    request.feed = FeedMode::eventsource;
    stream(respond(request), events);
    // The row comes first, so a further 300 ms is needed for the last piece to be a heartbeat.
    run_until(clock.now() + 300ms);
    ASSERT_FALSE(events.pieces.empty());
    EXPECT_EQ(events.pieces.back(), EVENTSOURCE_HEARTBEAT);
    // Neither feed has a timeout, so both clients must leave for the feeds to end.
    client.client_gone.cancel();
    events.client_gone.cancel();
    settle();
}

// Two hours before the end of the clock's range: a start plus a wait that counts past it must stay at the end.
struct FeedNearTheClocksEnd : StreamedFeed {
    // The clock starts 2 h before its end, so a 3 h wait (10,800,000 ms) overruns it, while the
    // few minutes the test itself advances still fit.
    FeedNearTheClocksEnd()
        : StreamedFeed(common::async::Clock::manual(common::async::Clock::time_point::max() - std::chrono::hours(2))) {}
};

TEST_F(FeedNearTheClocksEnd, HugeHeartbeatsAndTimeoutsWaitInsteadOfFloodingOrEndingAtOnce) {
    const std::string most = "18446744073709551615";
    struct Case {
        std::string heartbeat;
        std::optional<std::uint64_t> timeout;
    };
    // 3 h lies past the clock's range from here; the largest values past any clock's.
    const std::vector<Case> cases = {{most, {}}, {{}, std::stoull(most)}, {"10800000", {}}, {{}, 10'800'000}};
    // The cases share one store and one clock; each uses two of the 120 minutes left.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.heartbeat + " / " + std::to_string(c.timeout.value_or(0)));
        ChangesParams params;
        // Starting from now hides the documents written by earlier cases, so a piece seen during
        // the wait can only be a heartbeat or an early end.
        params.since = "now";
        if (!c.heartbeat.empty()) params.heartbeat = c.heartbeat;
        params.timeout = c.timeout;
        RecordingClient waiting;
        finished = false;
        stream(respond(request(FeedMode::continuous, params)), waiting);
        // Past the default heartbeat and timeout: twice the minute either would wait.
        run_until(clock.now() + std::chrono::minutes(2));
        EXPECT_TRUE(waiting.pieces.empty()) << waiting.pieces.size() << " heartbeats";
        EXPECT_FALSE(finished) << "the feed ended before its wait";
        // The case index gives every round a new document.
        write(1, static_cast<int>(i));
        notify();
        settle();
        EXPECT_EQ(waiting.pieces.size(), 1u) << "the feed still follows the writes";
        // The wait would outlast the test, so the client leaves to end the feed before its frame
        // refers to a client that is gone.
        waiting.client_gone.cancel();
        settle();
        EXPECT_TRUE(finished);
    }
}

// The timeout applies to waiting only, so rows already in the store are still sent before the
// closing line.
TEST_F(StreamedFeed, ZeroTimeoutClosesAtTheFirstWait) {
    write(1, 0);
    auto request = this->request(FeedMode::continuous);
    request.timeout = 0ms;
    start(request);
    EXPECT_TRUE(finished);
    EXPECT_EQ(client.bytes(), line(0, 1) + "{\"last_seq\":1,\"pending\":0}\n");
}

TEST_F(StreamedFeed, LongpollWaitsForItsFirstChangeOrAnswersEmptyAtTheTimeout) {
    write(2, 0);
    auto request = this->request(FeedMode::longpoll);
    // Both writes lie at or before position 2, so the request finds nothing and has to wait.
    request.since = Seq(2);
    request.timeout = 1s;
    start(request);
    run_until(t0 + 1s);
    EXPECT_TRUE(finished);
    EXPECT_EQ(client.bytes(), R"({"last_seq":2,"pending":0,"results":[]})");

    RecordingClient waiting;
    finished = false;
    request.heartbeat = 500ms;
    request.timeout.reset();
    stream(respond(request), waiting);
    // Heartbeats fall at 500 ms and 1000 ms, so the reply to the write is the third piece.
    run_until(clock.now() + 1200ms);
    write(1, 2);
    notify();
    settle();
    EXPECT_TRUE(finished);
    ASSERT_EQ(waiting.pieces.size(), 3u);
    EXPECT_EQ(waiting.pieces[0], "\n");
    EXPECT_EQ(
        waiting.pieces[2],
        fmt::format(R"({{"last_seq":3,"pending":0,"results":[{{"changes":[{{"rev":"{}"}}],"id":"d002","seq":3}}]}})",
                    rev_of(2)));
}

TEST_F(StreamedFeed, LongpollWhoseReadFailsStillAnswersAWellFormedReply) {
    auto request = this->request(FeedMode::longpoll);
    start(request);
    // Armed after the start, so the opening read succeeds and the read woken by the write is the
    // one that fails.
    adapter->fail_changes = 1;
    write(1, 0);
    settle();
    EXPECT_TRUE(finished);
    // Headers and heartbeats may already be out by now, so the failure shows only as an empty
    // result at the starting position.
    EXPECT_EQ(client.bytes(), R"({"last_seq":0,"pending":0,"results":[]})");
}

TEST_F(StreamedFeed, ContinuousWhoseReadFailsClosesWithTheLastGoodPosition) {
    write(1, 0);
    start(request(FeedMode::continuous));
    adapter->fail_changes = 1;
    write(1, 1);
    settle();
    EXPECT_TRUE(finished);
    // The second write has position 2, but its read failed; reporting 1 lets a client resume
    // without missing it.
    EXPECT_EQ(client.pieces.back(), "{\"last_seq\":1,\"pending\":0}\n");
}

// Checks each thing a waiting feed could leave behind: its notifier receiver, its timer and its
// hold on the adapter.
TEST_F(StreamedFeed, ClientGoingAwayWhileTheFeedWaitsEndsItAtOnceAndReleasesItsReceiver) {
    start(request(FeedMode::continuous));
    EXPECT_EQ(notifier->receiver_count(), 1u);
    client.client_gone.cancel();
    settle();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(client.pieces.empty()) << "not even the closing line";
    EXPECT_EQ(notifier->receiver_count(), 0u);
    EXPECT_EQ(clock.sleepers(), 0u);
    // The fixture's own pointer is the only one left.
    EXPECT_EQ(adapter.use_count(), 1);
}

// Pulls by hand instead of through the recording client, so that the test decides when the feed
// may run.
TEST_F(StreamedFeed, AClientThatStopsPullingHoldsTheFeedBackInsteadOfQueueingRows) {
    write(2, 0);
    auto answer = respond(request(FeedMode::continuous));
    auto& feed = std::get<StreamedReply>(answer).feed;
    // Call it only when a piece is ready at the current virtual time: the coroutine writes into
    // this call's local and must finish within settle().
    auto pull_one = [&] {
        std::optional<std::string> piece;
        boost::asio::co_spawn(
            io, [&]() -> boost::asio::awaitable<void> { piece = co_await feed.next(); }, boost::asio::detached);
        settle();
        return piece;
    };
    EXPECT_EQ(pull_one(), line(0, 1));
    const int reads = adapter->changes_calls;
    write(3, 2);
    notify();
    // Five seconds is ten times the fallback interval, so a timer working between pulls would show
    // up as extra reads.
    run_until(t0 + 5s);
    EXPECT_EQ(adapter->changes_calls, reads) << "read while nobody asked for a piece";
    EXPECT_EQ(clock.sleepers(), 0u) << "a timer left running between pulls";
    // This row was already in the first batch, so handing it out costs no read.
    EXPECT_EQ(pull_one(), line(1, 2));
    EXPECT_EQ(pull_one(), line(2, 3)) << "the held-back write is read at the next pull";
    EXPECT_EQ(adapter->changes_calls, reads + 1);
}

TEST_F(StreamedFeed, DeletedDatabaseClosesContinuousAndAnswersLongpollEmpty) {
    start(request(FeedMode::continuous));
    RecordingClient longpoll;
    stream(respond(request(FeedMode::longpoll)), longpoll);
    settle();
    const int reads = adapter->changes_calls;
    // Set before notify(), since the wake-up is what makes the waiting feeds look at the flag.
    deleted->store(true);
    notify();
    settle();
    EXPECT_EQ(adapter->changes_calls, reads) << "nothing is read of a deleted database";
    // Each mode ends in its own format, at the position it had reached: a closing line here, a
    // complete empty result for longpoll.
    EXPECT_EQ(client.bytes(), "{\"last_seq\":0,\"pending\":0}\n");
    EXPECT_EQ(longpoll.bytes(), R"({"last_seq":0,"pending":0,"results":[]})");
}

}  // namespace
}  // namespace dorvikdb::changes
