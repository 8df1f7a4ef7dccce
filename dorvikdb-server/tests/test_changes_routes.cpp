// The _changes routes over loopback: reply bytes of every feed, waking by a write, heartbeats, clients that go
// away mid-feed, and read-only POSTs that must not wake the feeds.
#include "loopback.hpp"

#include <boost/beast/http/read.hpp>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace dorvikdb::server {
namespace {

using namespace testing;

// Reads a streamed reply as it comes: the header first, then body bytes until a condition or the end.
struct FeedReader {
    explicit FeedReader(Client& client) : client(client) {
        parser.body_limit(boost::none);
        http::read_header(client.socket, client.buffer, parser);
    }
    const std::string& until(const std::function<bool(const std::string&)>& done) {
        while (!done(parser.get().body()) && !parser.is_done()) http::read_some(client.socket, client.buffer, parser);
        return parser.get().body();
    }
    const std::string& to_end() {
        return until([](const std::string&) { return false; });
    }
    unsigned status() const { return parser.get().result_int(); }
    std::string content_type() const { return std::string(parser.get()[http::field::content_type]); }

    Client& client;
    http::response_parser<http::string_body> parser;
};

std::function<bool(const std::string&)> holds(std::string_view text) {
    return [text](const std::string& body) { return body.find(text) != std::string::npos; };
}

// Writes a document through the same application the server runs; its revision.
std::string write_doc(const LoopbackServer& server, std::string_view id) {
    const Reply reply = server.t.send("POST", "/alldata", fmt::format(R"({{"_id":"{}"}})", id));
    EXPECT_EQ(reply.status, 201) << reply.body;
    return std::string(body_of(reply).at("rev").as_string());
}

std::string row(uint64_t seq, std::string_view id, std::string_view rev) {
    return fmt::format(R"({{"seq":{},"id":"{}","changes":[{{"rev":"{}"}}]}})", seq, id, rev);
}
std::string sorted_row(uint64_t seq, std::string_view id, std::string_view rev) {
    return fmt::format(R"({{"changes":[{{"rev":"{}"}}],"id":"{}","seq":{}}})", rev, id, seq);
}

TEST(ChangesRoutes, NormalFeedAnswersOneSortedObject) {
    LoopbackServer server;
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
    const std::vector<Case> cases = {
        {"GET", "/nope/_changes", "", "", 404, "not_found: Database does not exist."},
        {"GET", "/alldata/_changes?feed=bogus", "", "", 400,
         "bad_request: Supported `feed` types: normal, continuous, live, longpoll, eventsource"},
        {"POST", "/nope/_changes", "text/plain", "{}", 415, "bad_content_type: Content-Type must be application/json"},
        {"POST", "/nope/_changes", "application/json", "{}", 404, "not_found: Database does not exist."},
    };
    for (const auto& c : cases) {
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
    const std::string a = write_doc(server, "a");
    EXPECT_EQ(feed.to_end(), fmt::format(R"({{"last_seq":1,"pending":0,"results":[{}]}})", sorted_row(1, "a", a)));
}

TEST(ChangesRoutes, StreamedFeedsFrameRowsAndContinuousEndsWithTheClosingLine) {
    LoopbackServer server;
    const std::string a = write_doc(server, "a");
    Client events(server);
    events.send(get_request("/alldata/_changes?feed=eventsource"));
    FeedReader event_feed(events);
    EXPECT_EQ(event_feed.content_type(), "text/event-stream");
    EXPECT_EQ(event_feed.until(holds("\n\n")), "data: " + row(1, "a", a) + "\nid: 1\n\n");

    Client lines(server);
    lines.send(get_request("/alldata/_changes?feed=continuous&limit=2"));
    FeedReader line_feed(lines);
    EXPECT_EQ(line_feed.content_type(), "application/json");
    EXPECT_EQ(line_feed.until(holds("\n")), row(1, "a", a) + "\n");
    const std::string b = write_doc(server, "b");
    EXPECT_EQ(line_feed.to_end(), row(1, "a", a) + "\n" + row(2, "b", b) + "\n" + "{\"last_seq\":2,\"pending\":0}\n");
}

TEST(ChangesRoutes, IdleFeedsSendTheirHeartbeatBytes) {
    LoopbackServer server;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"eventsource", "event: heartbeat\ndata: \n\nevent: heartbeat\ndata: \n\n"},
        {"continuous", "\n\n"},
    };
    for (const auto& [mode, two_beats] : cases) {
        Client client(server);
        client.send(get_request("/alldata/_changes?heartbeat=10&feed=" + mode));
        FeedReader feed(client);
        const std::size_t size = two_beats.size();
        const std::string& body = feed.until([size](const std::string& b) { return b.size() >= size; });
        EXPECT_EQ(body.substr(0, size), two_beats) << mode;
    }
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
    server.server->stop();
    while (notifier->receiver_count() != before) std::this_thread::yield();
}

TEST(ChangesRoutes, ReadOnlyPostsDoNotWakeTheFeeds) {
    auto ok = [](Request&, Context&) -> boost::asio::awaitable<Reply> { co_return json_text_reply(200, "{}"); };
    TestApp t;
    t.app->routes().add(Route{.method = "POST", .pattern = "/{db}/_reads", .handler = ok, .read_only = true});
    t.app->routes().add(Route{.method = "POST", .pattern = "/{db}/_writes", .handler = ok});
    const ServerState& state = t.app->state();

    EXPECT_EQ(t.send("POST", "/alldata/_changes", "{}").status, 200);
    EXPECT_EQ(t.send("POST", "/alldata/_reads", "{}").status, 200);
    EXPECT_EQ(state.updates(), 0u);
    EXPECT_EQ(t.send("POST", "/alldata/_writes", "{}").status, 200);
    EXPECT_EQ(state.updates(), 1u);
}

}  // namespace
}  // namespace dorvikdb::server
