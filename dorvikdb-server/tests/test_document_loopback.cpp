// Entity tags over a real socket: the 304 carries no body and keeps the connection usable; HEAD sends headers only.
#include "document_fixture.hpp"
#include "loopback.hpp"

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using namespace testing;

// All requests share one connection on purpose: stray body bytes after a 304 or a HEAD reply would
// be taken for the start of the next reply and make a later read fail.
TEST(DocumentLoopback, NotModifiedAndHeadOnOneConnection) {
    LoopbackServer server;
    const std::string r1 = put_doc(server.t, "doc1", R"({"a":1})");
    // Adding the attachment replaces r1 with a new revision, so the document's tag must be r2 from
    // here on.
    const std::string r2 = put_attachment(server.t, "doc1", "a.txt", r1, "hello", "text/plain");
    Client client(server);

    // The weak form W/"..." must match as well, while the reply gives the tag in its strong form,
    // without the prefix.
    client.send(get_request("/alldata/doc1", "If-None-Match: W/\"" + r2 + "\"\r\n"));
    const auto not_modified = client.read();
    ASSERT_TRUE(not_modified);
    EXPECT_EQ(not_modified->result_int(), 304);
    EXPECT_EQ(not_modified->body(), "");
    EXPECT_EQ((*not_modified)[http::field::etag], "\"" + r2 + "\"");
    EXPECT_EQ(not_modified->count(http::field::content_type), 0u);

    client.send(get_request("/alldata/doc1", "If-None-Match: \"1-other\"\r\n"));
    const auto full = client.read();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->result_int(), 200);
    EXPECT_EQ((*full)[http::field::etag], "\"" + r2 + "\"");
    // Kept for the HEAD request below, which must announce exactly this length without sending the
    // bytes.
    const std::string body = full->body();
    EXPECT_TRUE(body.starts_with(R"({"_attachments":{"a.txt":)")) << body;

    client.send("HEAD /alldata/doc1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto head = client.read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->result_int(), 200);
    EXPECT_EQ((*head)[http::field::content_length], std::to_string(body.size()));
    EXPECT_EQ((*head)[http::field::etag], "\"" + r2 + "\"");

    client.send("HEAD /alldata/doc1/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto head_attachment = client.read(true);
    ASSERT_TRUE(head_attachment);
    EXPECT_EQ(head_attachment->result_int(), 200);
    EXPECT_EQ((*head_attachment)[http::field::content_type], "text/plain");
    // The length of "hello", known although no body is sent.
    EXPECT_EQ((*head_attachment)[http::field::content_length], "5");
    EXPECT_EQ((*head_attachment)["Content-Security-Policy"], "sandbox");

    client.send("HEAD /alldata/doc1/none.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // An error reply to HEAD must leave out its body too, or the next read would start inside it.
    const auto head_missing = client.read(true);
    ASSERT_TRUE(head_missing);
    EXPECT_EQ(head_missing->result_int(), 404);

    // The connection still frames replies correctly after the bodiless ones.
    client.send(get_request("/alldata/doc1/a.txt"));
    const auto bytes = client.read();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->body(), "hello");
    // Sixteen bytes make 24 base64 characters with padding, and the two quotes bring it to 26.
    EXPECT_EQ((*bytes)[http::field::etag].size(), 26u);  // a 16-byte digest in base64, quoted
}

}  // namespace
}  // namespace dorvikdb::server
