// Feeds waiting on one database after one commit: one store read answers them all, with the bytes each would
// have read alone, and a later commit is read afresh.
#include "dorvikdb/changes/shared_reads.hpp"
#include "feed_support.hpp"

namespace dorvikdb::changes {
namespace {

using namespace std::chrono_literals;

// Runs several feeds against the fixture's store and compares two things: how often the store was
// read, and the bytes each client got. Feeds are started with or without a common SharedReads
// object, and a lone feed without it serves as the measure for the others. Each test settles after
// starting feeds or writing, and only then looks at counters and clients. The last test asks
// SharedReads directly, without feeds.
constexpr int WAITING_FEEDS = 4;

struct SharedFeeds : FeedFixture {
    // Handed to each feed through its context at the start; replacing it affects only feeds
    // started later.
    std::shared_ptr<SharedReads> reads = std::make_shared<SharedReads>();

    ChangesContext shared_context() const {
        ChangesContext out = context();
        out.shared_reads = reads;
        return out;
    }
    // Starts a feed on the shared reads (or not) that `client` pulls.
    void start(const ChangesRequest& request, RecordingClient& client, bool shared) {
        auto answer = testing::run(respond_changes(request, shared ? shared_context() : context()));
        ASSERT_TRUE(answer) << answer.error().message();
        auto* streamed = std::get_if<StreamedReply>(&*answer);
        // Only a streamed reply leaves a feed to pull. A failed assertion here returns from
        // start() alone, and the calling test runs on.
        ASSERT_NE(streamed, nullptr) << "a direct reply";
        // Must be taken before the next line moves the feed away; the tests end the feed through
        // it.
        client.client_gone = streamed->feed.gone();
        boost::asio::co_spawn(io, pull(std::move(streamed->feed), client, ended), boost::asio::detached);
    }
    bool ended = false;
};

struct Case {
    const char* what;
    FeedMode feed;
    ChangesParams params;
};

TEST_F(SharedFeeds, FeedsWokenByOneCommitReadItOnceAndSendWhatAFeedOfItsOwnSends) {
    const Case cases[] = {
        {"longpoll with documents", FeedMode::longpoll, {.include_docs = true}},
        {"continuous, every leaf", FeedMode::continuous, {.style = "all_docs"}},
        {"continuous with documents", FeedMode::continuous, {.include_docs = true, .conflicts = true}},
    };
    int first = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChangesParams params = c.params;
        // Starting from "now" leaves nothing to send at first, so the feeds wait and the commit
        // below is what they all answer.
        params.since = "now";
        const auto asked = request(c.feed, params);
        RecordingClient alone;
        // Created at full size before any feed starts: the running feeds write into these clients,
        // so the vector must not grow and move them.
        std::vector<RecordingClient> shared(WAITING_FEEDS);
        int calls = adapter->changes_calls;
        start(asked, alone, false);
        for (auto& client : shared) start(asked, client, true);
        settle();
        // Five feeds, two reads: one for the lone feed and one that the four others share.
        EXPECT_EQ(adapter->changes_calls, calls + 2) << "the lone feed's first read, and one for the others";

        calls = adapter->changes_calls;
        write(2, first);
        settle();
        ASSERT_FALSE(alone.pieces.empty());
        for (const auto& client : shared) EXPECT_EQ(client.bytes(), alone.bytes());
        EXPECT_EQ(adapter->changes_calls, calls + 2) << "one read for the lone feed, one for the shared ones";
        // The shared object's own count over both rounds: the first read and the one after the
        // commit.
        EXPECT_EQ(reads->reads(), 2u);

        // Only a continuous feed goes on after its first answer, so a second commit is tried on
        // those cases alone.
        if (c.feed == FeedMode::continuous) {
            // The next commit is news to the feeds that were answered from the last read.
            write(1, first + 2);
            settle();
            for (const auto& client : shared) EXPECT_EQ(client.bytes(), alone.bytes());
            // Two rows from the first commit and one from the second.
            EXPECT_EQ(alone.pieces.size(), 3u) << "one piece per row";
            EXPECT_EQ(reads->reads(), 3u);
        }
        // The clients die at the end of this round, so their feeds are ended and settled first.
        for (auto& client : shared) client.client_gone.cancel();
        alone.client_gone.cancel();
        settle();
        // Each case uses up to three document numbers, two in the first commit and one in the
        // second, so the next case writes new documents: 0 to 2, then 3 to 5, then 6 to 8.
        first += 3;
        // A new object starts its count at zero, which the fixed numbers expected of reads() rely
        // on.
        reads = std::make_shared<SharedReads>();
    }
}

TEST_F(SharedFeeds, AStoreThatAnnouncesNoChangesIsReadByEveryFeed) {
    adapter->hide_subscribe = true;
    std::vector<RecordingClient> clients(WAITING_FEEDS);
    const auto asked = request(FeedMode::longpoll, {.since = "now"});
    const int calls = adapter->changes_calls;
    for (auto& client : clients) start(asked, client, true);
    settle();
    // Without announcements nothing tells when a shared answer has gone stale, so the four feeds
    // make four reads here and four more after the write, eight in all.
    EXPECT_EQ(adapter->changes_calls, calls + WAITING_FEEDS);
    write(1, 0);
    notify();
    settle();
    for (const auto& client : clients) EXPECT_NE(client.bytes().find("\"d000\""), std::string::npos);
    EXPECT_EQ(adapter->changes_calls, calls + 2 * WAITING_FEEDS);
}

TEST_F(SharedFeeds, AReadIsSharedUntilTheStoreAnnouncesTheNextChange) {
    write(1, 0);
    ChangesQuery query;
    query.include_docs = true;
    const AdapterPtr store_adapter = adapter;
    auto ids = [&] {
        // Each call runs to its end before the next starts, so this covers the reuse of a finished
        // read, not feeds joining one still under way.
        auto batch = testing::run(reads->adapter_changes(store_adapter, query));
        EXPECT_TRUE(batch);
        std::vector<std::string> out;
        for (const auto& row : batch->results) out.push_back(row.id);
        return out;
    };
    EXPECT_EQ(ids(), std::vector<std::string>{"d000"});
    EXPECT_EQ(ids(), std::vector<std::string>{"d000"});
    EXPECT_EQ(reads->reads(), 1u) << "nothing announced between the two";
    write(1, 1);
    EXPECT_EQ(ids(), (std::vector<std::string>{"d000", "d001"})) << "the same question after a commit is read again";
    EXPECT_EQ(reads->reads(), 2u);
    // A local document is written to the store without a change being announced, so the read count
    // must stay at 2 while the same two rows come back.
    ASSERT_TRUE(testing::run(store->put_local("checkpoint", J(R"({"seq":2})"))));
    EXPECT_EQ(ids().size(), 2u);
    EXPECT_EQ(reads->reads(), 2u) << "a checkpoint is no change";
}

}  // namespace
}  // namespace dorvikdb::changes
