// A small HTTP server on 127.0.0.1 (port 0) that answers what the test tells it and records every request:
// the stand-in for a remote server in client tests. It runs on a thread of its own and stops with the object.
#pragma once

#include <common/http_client.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common::testing {

struct StubRequest {
    std::string method;
    std::string target;  // path and query as sent
    common::http::Headers headers;
    std::string body;

    std::optional<std::string_view> header(std::string_view name) const {
        return common::http::find_header(headers, name);
    }
};

struct StubReply {
    uint16_t status = 200;
    common::http::Headers headers = {{"Content-Type", "application/json"}};
    std::string body;
    // Never answer: hold the connection until the client goes away.
    bool hang = false;
    // Sent as Content-Length instead of the body's own size; when the body is shorter the connection is
    // closed after it, as a server that dies mid-reply does.
    std::optional<std::size_t> declared_length;
    // Sent chunked instead of `body`, one chunk per piece, each written to the socket on its own.
    std::vector<std::string> chunks;

    // A reply that declares `length` but sends `body`.
    static StubReply declaring(std::size_t length, std::string body, uint16_t status = 200) {
        StubReply reply{.status = status, .body = std::move(body)};
        reply.declared_length = length;
        return reply;
    }
    static StubReply chunked(std::vector<std::string> pieces) {
        StubReply reply;
        reply.chunks = std::move(pieces);
        return reply;
    }
};

class StubServer {
public:
    using Handler = std::function<StubReply(const StubRequest&)>;

    explicit StubServer(Handler handler);
    ~StubServer();
    StubServer(const StubServer&) = delete;
    StubServer& operator=(const StubServer&) = delete;

    uint16_t port() const;
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "") const;

    std::vector<StubRequest> requests() const;
    // The request lines, "GET /db/_changes?since=0" and so on, in arrival order.
    std::vector<std::string> lines() const;
    size_t connections() const;
    // Waits until `count` connections have been closed by their clients.
    void wait_for_disconnects(size_t count) const;
    // Waits until `count` requests have arrived.
    void wait_for_requests(size_t count) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace common::testing
