// Requests the parser refuses get one JSON error and the connection ends; the server keeps serving others.
#include "loopback.hpp"

#include <boost/asio/read.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using namespace testing;

// The bytes of a request the parser refuses, and the status of the answer.
struct RefusedRequest {
    std::string bytes;
    int status;
};

// Lowers the limit to 4096 bytes so that the 8000-byte header in the cases below exceeds it and
// draws a 431.
SessionOptions small_header_limit() {
    SessionOptions options;
    options.header_limit = 4096;
    return options;
}

// Each case gets its own connection, because the server ends it after the error. The reply must be
// complete and readable before the close.
TEST(MalformedRequests, AreRefusedWithAJsonErrorAndTheConnectionCloses) {
    LoopbackServer server(small_header_limit());
    // The first five fail in the request head. The last has a valid head and fails later, while
    // the body is read, since "zz" is not a hexadecimal chunk size; it must still get the same
    // kind of answer.
    const std::vector<RefusedRequest> cases = {
        {"GARBAGE\r\n\r\n", 400},
        {"GET / HTTP/9.9\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400},
        {"POST /alldata HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX: " + std::string(8000, 'a') + "\r\n\r\n", 431},
        {"POST /alldata HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\nzz\r\n", 400},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters so that a failure does not print the 8000-byte header.
        SCOPED_TRACE(c.bytes.substr(0, 40));
        Client client(server);
        client.send(c.bytes);
        auto reply = client.read();
        ASSERT_TRUE(reply) << reply.error().message();
        EXPECT_EQ(reply->result_int(), c.status);
        EXPECT_EQ(reply->at(http::field::content_type), "application/json");
        EXPECT_EQ(reply->at("X-Content-Type-Options"), "nosniff") << "the headers of every error reply";
        EXPECT_TRUE(client.closed_by_server());
    }
    // A new connection after all the refusals shows that they ended their own connections and not
    // the server.
    Client healthy(server);
    healthy.send(get_request("/"));
    EXPECT_EQ(healthy.read()->result_int(), 200);
}

// Everything the server sends on the connection until it closes it.
std::string bytes_until_closed(Client& client) {
    std::string out;
    boost::system::error_code ec;
    // The read goes on until an error, which here is the expected end of stream, so `ec` is left
    // unchecked. It returns only once the server closes, which makes the close part of what is
    // tested.
    boost::asio::read(client.socket, boost::asio::dynamic_buffer(out), ec);
    return out;
}

// An answer to HEAD must not carry a body, even when the request was refused before it was fully
// parsed. The raw bytes are read because a client parser could hide stray bytes after the head.
TEST(MalformedRequests, ARefusedHeadRequestGetsItsErrorWithoutABody) {
    LoopbackServer server(small_header_limit());
    const std::vector<RefusedRequest> cases = {
        {"HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nNoColon\r\n\r\n", 400},
        {"HEAD / HTTP/9.9\r\n\r\n", 400},
        {"HEAD / HTTP/1.1\r\nX: " + std::string(8000, 'a') + "\r\n\r\n", 431},
        {"HEAD /alldata HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        Client client(server);
        client.send(c.bytes);
        const std::string reply = bytes_until_closed(client);
        // The blank line ends the head; adding 4 steps over its "\r\n\r\n", and whatever follows
        // would be a body.
        const auto end_of_head = reply.find("\r\n\r\n");
        ASSERT_NE(end_of_head, std::string::npos) << reply;
        EXPECT_EQ(reply.substr(end_of_head + 4), "") << "a body after the head";
        http::response_parser<http::empty_body> head;
        // Tells the parser that the message ends with its head whatever Content-Length announces,
        // which is how a reply to HEAD is framed.
        head.skip(true);
        boost::system::error_code ec;
        head.put(boost::asio::buffer(reply), ec);
        ASSERT_FALSE(ec) << ec.message() << ": " << reply;
        EXPECT_EQ(head.get().result_int(), c.status);
        EXPECT_EQ(head.get()[http::field::content_type], "application/json");
        EXPECT_EQ(head.get()["X-Content-Type-Options"], "nosniff");
        EXPECT_NE(head.get()[http::field::content_length], "0") << "the length of the error it would carry";
    }
}

// Here the HTTP is valid and Content-Length matches the text sent; only the JSON is cut short. The
// refusal therefore comes from the route and not from the parser.
TEST(MalformedRequests, BadBodiesChangeNothing) {
    LoopbackServer server;
    Client client(server);
    const std::string broken = R"({"_id":"a","x":)";
    client.send("POST /alldata HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(broken.size()) + "\r\n\r\n" + broken);
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 400);
    EXPECT_EQ(reply->body(), R"({"error":"bad_request","reason":"invalid UTF-8 JSON"})");
    // Sent on the same connection: unlike a request the parser refuses, a bad body leaves it open.
    // The count of 0 shows that nothing was stored.
    client.send(get_request("/alldata"));
    EXPECT_EQ(body_of_text(client.read()->body()).at("doc_count"), 0);
}

}  // namespace
}  // namespace dorvikdb::server
