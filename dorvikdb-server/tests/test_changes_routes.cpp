// The _changes routes over loopback: reply bytes of every feed, waking by a write, heartbeats, clients that go
// away mid-feed, and read-only POSTs that must not wake the feeds.
#include "loopback.hpp"

#include <dorvikdb/changes/shared_reads.hpp>

#include <boost/beast/http/read.hpp>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

namespace dorvikdb::server {
namespace {

using namespace testing;

// Reads a streamed reply as it comes: the header first, then body bytes until a condition or the end.
struct FeedReader {
    // Blocks until the whole reply header has arrived, so a test that has built a reader knows the
    // server has already answered. A feed's header comes out once it is subscribed, and the tests
    // below write documents only after this point.
    explicit FeedReader(Client& client) : client(client) {
        // A feed has no fixed length, and the parser's default body limit would make a long stream
        // fail with an error.
        parser.body_limit(boost::none);
        http::read_header(client.socket, client.buffer, parser);
    }
    // The condition is checked before each read and sees the whole body so far, starting with an
    // empty string. One read may bring more than was waited for, so the result can run past the
    // match. A feed that ends first also returns, so callers must still check the text.
    const std::string& until(const std::function<bool(const std::string&)>& done) {
        while (!done(parser.get().body()) && !parser.is_done()) http::read_some(client.socket, client.buffer, parser);
        return parser.get().body();
    }
    // The condition is never met, so only the end of the reply stops the loop. Use it on feeds
    // that finish by themselves, such as a longpoll or one with a limit; on an endless feed it
    // keeps reading.
    const std::string& to_end() {
        return until([](const std::string&) { return false; });
    }
    unsigned status() const { return parser.get().result_int(); }
    std::string content_type() const { return std::string(parser.get()[http::field::content_type]); }

    // Held by reference, so the client must outlive the reader. Its buffer may already hold body
    // bytes that came in with the header, which is why later reads must go through the same
    // buffer.
    Client& client;
    http::response_parser<http::string_body> parser;
};

// Returns the text before each newline, keeping empty lines and dropping an unfinished tail:
// "a\n\nb" gives "a" and "".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The returned function keeps a view, not a copy, so the text must live as long as the function is
// used. A string literal or a named local will do.
std::function<bool(const std::string&)> holds(std::string_view text) {
    return [text](const std::string& body) { return body.find(text) != std::string::npos; };
}

// Writes a document through the same application the server runs; its revision.
std::string write_doc(const LoopbackServer& server, std::string_view id) {
    // Doubled braces are literal ones to fmt, so id "a" sends {"_id":"a"}. The id is not escaped
    // for JSON.
    const Reply reply = server.t.send("POST", "/alldata", fmt::format(R"({{"_id":"{}"}})", id));
    EXPECT_EQ(reply.status, 201) << reply.body;
    return std::string(body_of(reply).at("rev").as_string());
}

// Rows of the streamed feeds, with seq first. The bytes are compared exactly, so key order
// matters.
std::string row(uint64_t seq, std::string_view id, std::string_view rev) {
    return fmt::format(R"({{"seq":{},"id":"{}","changes":[{{"rev":"{}"}}]}})", seq, id, rev);
}
// The same row with its keys in alphabetical order, as the normal and longpoll feeds send it
// inside their single object.
std::string sorted_row(uint64_t seq, std::string_view id, std::string_view rev) {
    return fmt::format(R"({{"changes":[{{"rev":"{}"}}],"id":"{}","seq":{}}})", rev, id, seq);
}

TEST(ChangesRoutes, NormalFeedAnswersOneSortedObject) {
    LoopbackServer server;
    // The order of the two writes fixes the sequences: a gets 1 and b gets 2.
    const std::string a = write_doc(server, "a");
    const std::string b = write_doc(server, "b");
    Client client(server);
    client.send(get_request("/alldata/_changes"));
    auto all = client.read();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->result_int(), 200);
    EXPECT_EQ((*all)[http::field::content_type], "application/json");
    EXPECT_EQ(
        all->body(),
        fmt::format(R"({{"last_seq":2,"pending":0,"results":[{},{}]}})", sorted_row(1, "a", a), sorted_row(2, "b", b)));

    // The filter drops the row of a, while last_seq stays 2 because b holds the last sequence.
    // This goes over the same connection, so the first reply must have been framed correctly.
    const std::string body = R"({"doc_ids":["b"]})";
    client.send(
        fmt::format("POST /alldata/_changes?filter=_doc_ids HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                    body.size(), body));
    auto only_b = client.read();
    ASSERT_TRUE(only_b);
    EXPECT_EQ(only_b->body(), fmt::format(R"({{"last_seq":2,"pending":0,"results":[{}]}})", sorted_row(2, "b", b)));
}

TEST(ChangesRoutes, RefusalsComeAsJsonErrorsInTheirOrder) {
    TestApp t;
    struct Case {
        std::string method, target, content_type, body;
        uint16_t status;
        std::string error;
    };
    // The last two cases differ only in content type. Text for a missing database gives 415 and
    // JSON gives 404, so the content type is checked before the database is looked up.
    const std::vector<Case> cases = {
        {"GET", "/nope/_changes", "", "", 404, "not_found: Database does not exist."},
        {"GET", "/alldata/_changes?feed=bogus", "", "", 400,
         "bad_request: Supported `feed` types: normal, continuous, live, longpoll, eventsource"},
        {"POST", "/nope/_changes", "text/plain", "{}", 415, "bad_content_type: Content-Type must be application/json"},
        {"POST", "/nope/_changes", "application/json", "{}", 404, "not_found: Database does not exist."},
    };
    for (const auto& c : cases) {
        // An empty content type in the table means that the request is made without that header.
        const Reply reply = c.content_type.empty()
            ? t.call(c.method, c.target, c.body)
            : t.call(c.method, c.target, c.body, {{"Content-Type", c.content_type}});
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(error_of(reply), c.error) << c.method << " " << c.target;
    }
}

TEST(ChangesRoutes, LongpollIsAnsweredByTheNextWrite) {
    LoopbackServer server;
    Client client(server);
    client.send(get_request("/alldata/_changes?feed=longpoll&since=now"));
    FeedReader feed(client);  // the header is out: the feed is subscribed and waiting
    EXPECT_EQ(feed.status(), 200u);
    // The write must come after the reader is built. With since=now, a document written before the
    // feed subscribed would count as already seen and the longpoll would go on waiting.
    const std::string a = write_doc(server, "a");
    EXPECT_EQ(feed.to_end(), fmt::format(R"({{"last_seq":1,"pending":0,"results":[{}]}})", sorted_row(1, "a", a)));
}

// A replication checkpoint is no change: it moves no sequence and wakes no feed, and the next document write
// answers every waiting satellite from one read, each with the bytes of the longpoll above.
TEST(ChangesRoutes, CheckpointsWakeNoFeedAndOneReadAnswersEveryWaitingLongpoll) {
    LoopbackServer server;
    const auto& reads = *server.t.app->state().shared_reads();
    constexpr int SATELLITES = 4;
    // Pointers keep each client at a fixed address while the vector grows, since the readers refer
    // to them. The readers are declared second so that they are destroyed first.
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::unique_ptr<FeedReader>> feeds;
    for (int i = 0; i < SATELLITES; ++i) {
        clients.push_back(std::make_unique<Client>(server));
        clients.back()->send(get_request("/alldata/_changes?feed=longpoll&since=now&include_docs=true"));
        feeds.push_back(std::make_unique<FeedReader>(*clients.back()));
    }
    // The baseline is taken once all four headers are in, so reads made while opening the feeds
    // are not counted.
    const auto waiting = reads.reads();
    const Reply checkpoint = server.t.send("PUT", "/alldata/_local/checkpoint-s1", R"({"last_seq":0})");
    EXPECT_EQ(checkpoint.status, 201) << checkpoint.body;
    EXPECT_EQ(server.t.app->state().updates(), 0u) << "the server counts no write";
    // A read that the checkpoint set off a little later would still be caught, because the final
    // count allows exactly one more than this baseline.
    EXPECT_EQ(reads.reads(), waiting) << "no feed read after the checkpoint";

    const std::string a = write_doc(server, "a");
    // The document sits between changes and id because the keys are sorted. The revision appears
    // twice, once in the change and once in the document.
    const std::string expected = fmt::format(
        R"({{"last_seq":1,"pending":0,"results":[{{"changes":[{{"rev":"{}"}}],"doc":{{"_id":"a","_rev":"{}"}},"id":"a","seq":1}}]}})",
        a, a);
    for (auto& feed : feeds) EXPECT_EQ(feed->to_end(), expected);
    EXPECT_EQ(reads.reads(), waiting + 1) << "one read for every waiting feed";
}

TEST(ChangesRoutes, StreamedFeedsFrameRowsAndContinuousEndsWithTheClosingLine) {
    LoopbackServer server;
    const std::string a = write_doc(server, "a");
    Client events(server);
    events.send(get_request("/alldata/_changes?feed=eventsource"));
    FeedReader event_feed(events);
    EXPECT_EQ(event_feed.content_type(), "text/event-stream");
    // An event ends with an empty line, so the wait stops at the first double newline. The id line
    // repeats the sequence of the row.
    EXPECT_EQ(event_feed.until(holds("\n\n")), "data: " + row(1, "a", a) + "\nid: 1\n\n");

    Client lines(server);
    // The limit makes this feed finite: the existing row is the first of two, and the next write
    // supplies the second and ends it.
    lines.send(get_request("/alldata/_changes?feed=continuous&limit=2"));
    FeedReader line_feed(lines);
    EXPECT_EQ(line_feed.content_type(), "application/json");
    // Waiting for the first row before writing b shows that it was sent at once and not held back
    // until the limit was reached.
    EXPECT_EQ(line_feed.until(holds("\n")), row(1, "a", a) + "\n");
    const std::string b = write_doc(server, "b");
    // The reader's body is cumulative, so the first row is expected again here.
    EXPECT_EQ(line_feed.to_end(), row(1, "a", a) + "\n" + row(2, "b", b) + "\n" + "{\"last_seq\":2,\"pending\":0}\n");
}

TEST(ChangesRoutes, IdleFeedsSendTheirHeartbeatBytes) {
    LoopbackServer server;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"eventsource", "event: heartbeat\ndata: \n\nevent: heartbeat\ndata: \n\n"},
        {"continuous", "\n\n"},
    };
    // The database is empty, so the body holds nothing but heartbeats: a named event for
    // eventsource, a bare newline for continuous.
    for (const auto& [mode, two_beats] : cases) {
        Client client(server);
        client.send(get_request("/alldata/_changes?heartbeat=10&feed=" + mode));
        FeedReader feed(client);
        const std::size_t size = two_beats.size();
        const std::string& body = feed.until([size](const std::string& b) { return b.size() >= size; });
        // More than two beats may have arrived in one read, so only the leading bytes are
        // compared.
        EXPECT_EQ(body.substr(0, size), two_beats) << mode;
    }
}

// The largest waits a client can ask for: their deadlines stay at the end of the clock instead of wrapping to the
// past, where the heartbeat fired without a pause and the timeout ended the feed at once.
TEST(ChangesRoutes, TheLargestHeartbeatAndTimeoutWaitInsteadOfFloodingOrEnding) {
    LoopbackServer server;
    const std::string most = "18446744073709551615";
    Client beating(server), waiting(server), reference(server);
    beating.send(get_request("/alldata/_changes?feed=continuous&since=now&heartbeat=" + most));
    waiting.send(get_request("/alldata/_changes?feed=continuous&since=now&timeout=" + most));
    reference.send(get_request("/alldata/_changes?feed=continuous&since=now&heartbeat=10"));
    // All three headers are read before the write, so with since=now the row is new to both feeds
    // under test.
    FeedReader beating_feed(beating), waiting_feed(waiting), reference_feed(reference);
    // The window: twenty beats of a 10 ms heartbeat on the same server.
    reference_feed.until([](const std::string& body) { return body.size() >= 20; });
    const std::string a = write_doc(server, "a");
    const std::string first_row = row(1, "a", a) + "\n";
    // The body must equal the row alone. A continuous heartbeat is a newline, so even a single
    // early one would stand before the row and break the comparison.
    EXPECT_EQ(beating_feed.until(holds(first_row)), first_row) << "heartbeats before the row";
    // A feed that had timed out would stop the wait without the row, and the comparison would
    // fail.
    EXPECT_EQ(waiting_feed.until(holds(first_row)), first_row) << "the feed ended before its timeout";
}

// Writers on their own connections and continuous feeds at the same time: a wake-up lost between a feed's read
// and its next wait would leave a feed short of a change. Every feed must reach the last write.
TEST(ChangesRoutes, EveryContinuousFeedSeesEveryWriteOfConcurrentWriters) {
    LoopbackServer server;
    constexpr int WRITERS = 4, WRITES = 50, FEEDS = 6;
    std::vector<std::unique_ptr<Client>> feed_clients;
    std::vector<std::unique_ptr<FeedReader>> feeds;
    // Every feed is open before the first writer starts, so each one is due all 4 * 50 = 200
    // changes.
    for (int i = 0; i < FEEDS; ++i) {
        feed_clients.push_back(std::make_unique<Client>(server));
        auto& client = *feed_clients.back();
        // Only a hang guard: a feed that misses a change and stops would otherwise block this test for good.
        const timeval guard{.tv_sec = 120, .tv_usec = 0};
        ::setsockopt(client.socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        client.send(get_request("/alldata/_changes?feed=continuous&since=now&heartbeat=60000"));
        feeds.push_back(std::make_unique<FeedReader>(client));
    }
    {
        // The threads join when this block closes, so all writes have been answered before the
        // feeds are checked.
        std::vector<std::jthread> writers;
        for (int w = 0; w < WRITERS; ++w) {
            // The writer number is copied because the loop variable changes while threads run. The
            // server may be a reference, since it outlives the block.
            writers.emplace_back([&server, w] {
                Client client(server);
                for (int n = 0; n < WRITES; ++n) {
                    const std::string body = fmt::format(R"({{"_id":"w{}-{}"}})", w, n);
                    client.send(
                        fmt::format("POST /alldata HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                    "application/json\r\nContent-Length: {}\r\n\r\n{}",
                                    body.size(), body));
                    auto reply = client.read();
                    // A failed assertion returns from this lambda only: that writer stops, the
                    // others carry on.
                    ASSERT_TRUE(reply && reply->result_int() == 201) << body;
                }
            });
        }
    }
    // Gives {"seq":200, with the comma included, so that a longer number starting with 200 cannot
    // match.
    const std::string last = fmt::format(R"({{"seq":{},)", WRITERS * WRITES);
    for (auto& feed : feeds) {
        // The trailing newline ensures the last row is complete before it is parsed. The search
        // comes first so that back() is not called on an empty body.
        const std::string& body = feed->until(
            [&last](const std::string& b) { return b.find(last) != std::string::npos && b.back() == '\n'; });
        // A set, so a change delivered twice cannot hide one that is missing: 200 different ids
        // are needed.
        std::set<std::string> ids;
        for (const auto& line : split_lines(body)) {
            if (line.empty()) continue;  // a heartbeat
            ids.insert(std::string(boost::json::parse(line).at("id").as_string()));
        }
        EXPECT_EQ(ids.size(), static_cast<std::size_t>(WRITERS * WRITES));
        EXPECT_NE(body.find(last), std::string::npos) << "the feed ended before the last write";
    }
}

TEST(ChangesRoutes, AHeadRequestForAFeedGetsItsHeaderAlone) {
    LoopbackServer server;
    const auto notifier = server.t.app->state().update_notifier();
    // Compared against a baseline rather than zero, so the test does not depend on receivers that
    // exist without a feed.
    const std::size_t before = notifier->receiver_count();
    Client client(server);
    client.send("HEAD /alldata/_changes?feed=continuous&heartbeat=10 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto head = client.read(true);
    ASSERT_TRUE(head) << head.error().message();
    EXPECT_EQ(head->result_int(), 200);
    EXPECT_EQ((*head)[http::field::content_type], "application/json");
    // Body bytes after the header would be read as the next reply.
    client.send(get_request("/"));
    auto next = client.read();
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(next->result_int(), 200);
    EXPECT_NE(next->body().find("Welcome"), std::string::npos) << next->body();
    while (notifier->receiver_count() != before) std::this_thread::yield();  // the feed was released
}

TEST(ChangesRoutes, AClientThatGoesAwayMidFeedReleasesItsReceiver) {
    LoopbackServer server;
    const auto notifier = server.t.app->state().update_notifier();
    const std::size_t before = notifier->receiver_count();
    {
        Client client(server);
        // A heartbeat ten minutes away: only noticing the closed socket can end this feed in time.
        client.send(get_request("/alldata/_changes?feed=continuous&heartbeat=600000"));
        FeedReader feed(client);
        // The header has been read, so the feed already holds its receiver. Without this check the
        // wait below could succeed before there was anything to release.
        EXPECT_EQ(notifier->receiver_count(), before + 1);
    }
    while (notifier->receiver_count() != before) std::this_thread::yield();
    Client healthy(server);
    healthy.send(get_request("/alldata/_changes"));
    EXPECT_EQ(healthy.read()->result_int(), 200);
}

TEST(ChangesRoutes, StoppingTheServerEndsAWaitingFeedAtOnce) {
    LoopbackServer server;
    const auto notifier = server.t.app->state().update_notifier();
    const std::size_t before = notifier->receiver_count();
    Client client(server);
    // Neither a heartbeat nor the feed's own timeout comes within ten minutes: only the stop can end it.
    client.send(get_request("/alldata/_changes?feed=continuous&heartbeat=600000&timeout=600000"));
    FeedReader feed(client);
    EXPECT_EQ(notifier->receiver_count(), before + 1);
    // The client is still connected here, so the release cannot come from a closed socket.
    server.server->stop();
    while (notifier->receiver_count() != before) std::this_thread::yield();
}

TEST(ChangesRoutes, ReadOnlyPostsDoNotWakeTheFeeds) {
    auto ok = [](Request&, Context&) -> boost::asio::awaitable<Reply> { co_return json_text_reply(200, "{}"); };
    TestApp t;
    // The two added routes share one handler and differ only in the read_only flag, so the flag
    // alone explains a difference in the count.
    t.app->routes().add(Route{.method = "POST", .pattern = "/{db}/_reads", .handler = ok, .read_only = true});
    t.app->routes().add(Route{.method = "POST", .pattern = "/{db}/_writes", .handler = ok});
    const ServerState& state = t.app->state();

    EXPECT_EQ(t.send("POST", "/alldata/_changes", "{}").status, 200);
    EXPECT_EQ(t.send("POST", "/alldata/_reads", "{}").status, 200);
    // Still zero after two successful POSTs: the method and the 200 status do not make a request
    // count as a write.
    EXPECT_EQ(state.updates(), 0u);
    EXPECT_EQ(t.send("POST", "/alldata/_writes", "{}").status, 200);
    EXPECT_EQ(state.updates(), 1u);
}

}  // namespace
}  // namespace dorvikdb::server
