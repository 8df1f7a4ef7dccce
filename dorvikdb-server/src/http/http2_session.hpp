// One HTTP/2 connection with prior knowledge, over the library's sans-I/O session: every stream is one request
// through the application's begin, head checks and chain, as an HTTP/1 request is. A stream's window opens only
// once its head checks passed, so a refused stream's body is never kept.
#pragma once

#include "dorvikdb/server/server.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace dorvikdb::server {

class ConnectionPlace;

inline constexpr std::size_t HTTP2_MAX_STREAMS = 100;

// `buffer` holds the bytes read so far, the client's preface first.
boost::asio::awaitable<void> serve_http2(std::shared_ptr<boost::beast::tcp_stream> stream,
                                         boost::beast::flat_buffer buffer, const App& app,
                                         const SessionOptions& options,
                                         std::optional<boost::asio::ip::tcp::endpoint> peer,
                                         ConnectionPlace& place);

}  // namespace dorvikdb::server
