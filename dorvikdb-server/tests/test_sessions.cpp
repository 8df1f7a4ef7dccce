// Sessions over loopback: keep-alive, HEAD, the body limit on the wire, and streamed replies.
#include "loopback.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using namespace testing;

// Runs a real server on loopback and checks what goes over the wire: connection reuse, header-only
// replies, the body limit and chunked streams. Each test starts a server, writes raw request text
// through a client and parses the replies in the order they arrive. Several tests send a further
// request on the same connection, which succeeds only if the previous reply ended exactly where
// its framing said. Streams are fed by a small source of fixed pieces, served from a route added
// for the test.
TEST(Sessions, KeepAliveCarriesManyRequests) {
    LoopbackServer server;
    Client client(server);
    for (int i = 0; i < 3; ++i) {
        client.send(get_request("/"));
        auto reply = client.read();
        ASSERT_TRUE(reply) << reply.error().message();
        EXPECT_EQ(reply->result_int(), 200);
        EXPECT_EQ(reply->at("X-Content-Type-Options"), "nosniff");
        EXPECT_TRUE(reply->keep_alive());
    }
    // Two requests in one write are answered in order.
    client.send(get_request("/_uuids?count=2") + get_request("/_uuids/a/b/c"));
    EXPECT_EQ(client.read()->result_int(), 200);
    // The second of the two requests matches no route, which is answered with an ordinary 404 body
    // and does not end the connection.
    EXPECT_EQ(client.read()->body(), R"({"error":"not_found","reason":"Not Found"})");
    client.send(get_request("/", "Connection: close\r\n"));
    EXPECT_EQ(client.read()->result_int(), 200);
    EXPECT_TRUE(client.closed_by_server());
}

TEST(Sessions, HeadSendsTheHeaderOnly) {
    LoopbackServer server;
    Client client(server);
    client.send("HEAD /alldata HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // The flag tells the client to stop after the header. Without it the client would wait for the
    // number of bytes in Content-Length, which never come after a HEAD.
    auto head = client.read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->result_int(), 200);
    EXPECT_GT(std::stoul(std::string(head->at(http::field::content_length))), 100u);
    EXPECT_EQ(head->body(), "");
    // The next reply on the connection starts right after the header: no body was sent.
    client.send(get_request("/_all_dbs"));
    EXPECT_EQ(client.read()->body(), R"(["alldata"])");
}

TEST(Sessions, BodiesOverTheLimitAreRefusedAndTheConnectionEnds) {
    ServerConfig config = alldata_config();
    config.body_limit = 1024;
    LoopbackServer server({}, config);
    {
        Client client(server);
        const std::string body(1025, ' ');
        // Only the header is sent. The declared 1025 bytes exceed the limit of 1024, so the
        // refusal must come without waiting for a body.
        client.send(
            "POST /alldata HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 1025\r\n\r\n");
        auto reply = client.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result_int(), 413);
        EXPECT_EQ(reply->body(), R"({"error":"too_large","reason":"the request entity is too large"})");
        EXPECT_TRUE(client.closed_by_server());
    }
    {
        // Chunked bodies have no length to test first: the reader stops at the limit.
        Client client(server);
        client.send(
            "POST /alldata HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
        // 401 is the chunk size in hex: 4 * 256 + 1 = 1025 bytes, one over the limit.
        client.send("401\r\n" + std::string(1025, ' ') + "\r\n0\r\n\r\n");
        auto reply = client.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result_int(), 413);
    }
    {
        Client client(server);
        // The object is 11 bytes, so with 1014 spaces the text is 1025 long. It is cut to 1024
        // when sent, exactly the limit, and trailing spaces are still valid JSON.
        const std::string body = R"({"_id":"x"})" + std::string(1024 - 10, ' ');
        client.send(
            "POST /alldata HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
            "Content-Length: 1024\r\n\r\n");
        // The interim reply has no body, so only its header is read. The client holds its own body
        // back until this 100 arrives.
        auto go_on = client.read(true);
        ASSERT_TRUE(go_on);
        EXPECT_EQ(go_on->result_int(), 100);
        client.send(body.substr(0, 1024));
        EXPECT_EQ(client.read()->result_int(), 201);
    }
    // Only the third request wrote anything; the two refused bodies never reached the database.
    EXPECT_EQ(server.t.app->state().updates(), 1u);
}

// Hands out its pieces one per call, in order, and then nullopt, which ends the reply. An empty
// piece is not the end.
class Pieces final : public ReplyStream {
public:
    explicit Pieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    boost::asio::awaitable<std::optional<std::string>> next() override {
        if (index_ == pieces_.size()) co_return std::nullopt;
        co_return pieces_[index_++];
    }

private:
    std::vector<std::string> pieces_;
    std::size_t index_ = 0;
};

TEST(Sessions, StreamedRepliesArriveChunked) {
    LoopbackServer server(
        {}, alldata_config(),
        {Route{.method = "GET",
               .pattern = "/_test/stream",
               .handler = [](Request&, Context&) -> boost::asio::awaitable<Reply> {
                   Reply reply = text_reply(200, "");
                   // The middle piece is empty on purpose. A zero-length chunk ends a chunked
                   // body, so writing it out as it stands would cut the reply off after `{"a":`.
                   reply.stream = std::make_shared<Pieces>(std::vector<std::string>{"{\"a\":", "", "1}\n"});
                   co_return reply;
               },
               .streams = true}});
    Client client(server);
    client.send(get_request("/_test/stream"));
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at(http::field::transfer_encoding), "chunked");
    EXPECT_EQ(reply->body(), "{\"a\":1}\n");
    // This works only if the stream's last chunk was written and read, leaving the connection
    // ready for another request.
    client.send(get_request("/_all_dbs"));
    EXPECT_EQ(client.read()->body(), R"(["alldata"])");
}

}  // namespace
}  // namespace dorvikdb::server
