// The head of a whole reply: status line, the reply's fields in order, and the connection and length fields.
#include "http/reply_head.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

// Two fields besides the computed ones, so that the expected heads also pin down their order.
Reply sample(uint16_t status, std::string body) {
    Reply reply = text_reply(status, std::move(body), "application/json");
    reply.headers.add("X-Content-Type-Options", "nosniff");
    return reply;
}

TEST(ReplyHead, FramingTable) {
    struct Case {
        Reply reply;
        ReplyFraming framing;
        std::string head;
        bool body;
    };
    // The reply claims 99 bytes but holds 2. The head must show one Content-Length, counted from
    // the body.
    Reply stated = sample(200, "{}");
    stated.headers.add("Content-Length", "99");
    // Connection is written only where it departs from the version's default: "close" on 1.1,
    // "keep-alive" on 1.0, nothing in the other two cases. A 304 has neither a length nor a body.
    const std::vector<Case> cases = {
        {sample(200, "{}"),
         {},
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Content-Type-Options: nosniff\r\n"
         "Content-Length: 2\r\n\r\n",
         true},
        {sample(200, "{}"),
         {.head = true},
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Content-Type-Options: nosniff\r\n"
         "Content-Length: 2\r\n\r\n",
         false},
        {sample(404, ""),
         {.keep_alive = false},
         "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nX-Content-Type-Options: nosniff\r\n"
         "Connection: close\r\nContent-Length: 0\r\n\r\n",
         true},
        {sample(201, "x"),
         {.version = 10},
         "HTTP/1.0 201 Created\r\nContent-Type: application/json\r\nX-Content-Type-Options: nosniff\r\n"
         "Connection: keep-alive\r\nContent-Length: 1\r\n\r\n",
         true},
        {sample(200, ""),
         {.version = 10, .keep_alive = false},
         "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nX-Content-Type-Options: nosniff\r\n"
         "Content-Length: 0\r\n\r\n",
         true},
        {sample(304, ""),
         {},
         "HTTP/1.1 304 Not Modified\r\nContent-Type: application/json\r\nX-Content-Type-Options: nosniff\r\n\r\n",
         false},
        {stated,
         {},
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Content-Type-Options: nosniff\r\n"
         "Content-Length: 2\r\n\r\n",
         true},
        {sample(299, ""), {}, "HTTP/1.1 299 <unknown-status>\r\n", true},
    };
    for (const auto& c : cases) {
        const std::string head = reply_head(c.reply, c.framing);
        // For a status without a known reason phrase just the status line is compared, so this row
        // says nothing about the fields after it.
        if (c.reply.status == 299) {
            EXPECT_TRUE(head.starts_with(c.head)) << head;
        } else {
            EXPECT_EQ(head, c.head);
        }
        // Whether a body goes out is separate from its length: HEAD announces 2 bytes and sends
        // none, while the empty 404 still counts as sending its body of 0 bytes.
        EXPECT_EQ(sends_body(c.reply, c.framing), c.body) << c.head;
    }
}

}  // namespace
}  // namespace dorvikdb::server
