// Requests the parser refuses get one JSON error and the connection ends; the server keeps serving others.
#include "loopback.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using namespace testing;

TEST(MalformedRequests, AreRefusedWithAJsonErrorAndTheConnectionCloses) {
    SessionOptions options;
    options.header_limit = 4096;
    LoopbackServer server(options);
    struct Case {
        std::string bytes;
        int status;
    };
    const std::vector<Case> cases = {
        {"GARBAGE\r\n\r\n", 400},
        {"GET / HTTP/9.9\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400},
        {"POST /alldata HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX: " + std::string(8000, 'a') + "\r\n\r\n", 431},
        {"POST /alldata HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\nzz\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        Client client(server);
        client.send(c.bytes);
        auto reply = client.read();
        ASSERT_TRUE(reply) << reply.error().message();
        EXPECT_EQ(reply->result_int(), c.status);
        EXPECT_EQ(reply->at(http::field::content_type), "application/json");
        EXPECT_TRUE(client.closed_by_server());
    }
    Client healthy(server);
    healthy.send(get_request("/"));
    EXPECT_EQ(healthy.read()->result_int(), 200);
}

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
    client.send(get_request("/alldata"));
    EXPECT_EQ(body_of_text(client.read()->body()).at("doc_count"), 0);
}

}  // namespace
}  // namespace dorvikdb::server
