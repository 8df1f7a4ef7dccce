// One HTTP/1.1 connection: the socket, its buffer and parser, the timeouts and keep-alive. It knows no route:
// every request goes through the application's begin, head checks and chain.
#pragma once

#include "dorvikdb/server/server.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace dorvikdb::server {

class ConnectionPlace;

// How long a head may take, from the connection's opening or the end of the last reply to its last byte.
inline std::chrono::milliseconds head_deadline(const SessionOptions& options) {
    if (options.header_timeout.count() <= 0) return options.idle_timeout;
    return std::min(options.idle_timeout, options.header_timeout);
}

// The first head's deadline: the head's own, or the shorter first-request time.
inline std::chrono::milliseconds first_head_deadline(const SessionOptions& options) {
    const auto head = head_deadline(options);
    if (options.first_request_timeout.count() <= 0) return head;
    return std::min(head, options.first_request_timeout);
}

// Serves requests until the client closes, falls silent or the server stops. `buffer` holds bytes already read
// from the socket; the caller has set the deadline of the first head.
boost::asio::awaitable<void> serve_http1(std::shared_ptr<boost::beast::tcp_stream> stream,
                                         boost::beast::flat_buffer buffer, const App& app,
                                         const SessionOptions& options,
                                         std::optional<boost::asio::ip::tcp::endpoint> peer,
                                         ConnectionPlace& place);

}  // namespace dorvikdb::server
