// Serves an application over HTTP/1.1 (and HTTP/2 when asked): a listener accepts, one session per connection owns the
// socket, its buffer and parser, the timeouts and keep-alive, and knows no route. A client that goes away while its
// handler runs cancels the handler's coroutine, so that it releases what it holds.
#pragma once

#include "dorvikdb/server/router.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace dorvikdb::server {

struct SessionOptions {
    // How long a kept-alive connection may wait for its next request, and a request for its header; and how long
    // the reader of a streamed reply may take none of its bytes before it is taken to have stopped reading.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
    // A shorter time for the whole head, from the connection's opening or the end of the last reply to the
    // head's last byte (0: the idle timeout alone): a client that trickles a head cannot hold the connection.
    std::chrono::milliseconds header_timeout{0};
    // A shorter time for the first head, from the connection's opening (0: the head's own time): a client that
    // opens a connection and sends nothing, over HTTP/1 or HTTP/2, cannot hold its place.
    std::chrono::milliseconds first_request_timeout{0};
    // The most connections open at once (0: no cap) besides the kept places below. Every new connection takes
    // one of these places until its caller shows a valid key (`Context::key_shown`). When they are full, a new
    // connection that has sent bytes takes the place of one that waits silently for a head; one that has sent
    // nothing waits for a place to come free, at most its first head's time. Only when every place is held by
    // a keyed caller is a new connection closed at once, without a byte.
    std::size_t max_connections = 0;
    // Places of their own, outside `max_connections`, for connections whose caller showed a valid key; 0: none.
    std::size_t kept_connections = 0;
    // How long a connection without a key that waits silently for a head keeps its place against a newcomer
    // that spoke, from another address and from its own (a burst of one caller's requests must not close its
    // own connections before their heads are read).
    std::chrono::milliseconds unkeyed_grace{0};
    std::chrono::milliseconds same_address_grace{0};
    // Also HTTP/2 with prior knowledge: a connection that opens with its preface is served as HTTP/2, at most
    // 100 streams at once.
    bool http2 = false;
    // How long reading one body or writing one whole (not streamed) reply may take.
    std::chrono::milliseconds transfer_timeout = std::chrono::seconds(300);
    std::size_t header_limit = 64 * 1024;
    // Where connections run, in turn (the loops of `IoThreads`); empty: strands of the accepting context.
    std::vector<boost::asio::any_io_executor> session_executors;
};

class HttpServer {
public:
    // Binds host:port (port 0: any free port) and starts accepting on `io`.
    static std::expected<std::unique_ptr<HttpServer>, std::error_code> start(boost::asio::io_context& io,
                                                                             const App& app, const std::string& host,
                                                                             uint16_t port,
                                                                             SessionOptions options = {});
    static std::expected<std::unique_ptr<HttpServer>, std::error_code> start(
        boost::asio::io_context& io, const App& app, const boost::asio::ip::tcp::endpoint& endpoint,
        SessionOptions options = {});
    // On a runtime the server shares with others: the listener and the connections on strands of `executor`.
    static std::expected<std::unique_ptr<HttpServer>, std::error_code> start(
        const boost::asio::any_io_executor& executor, const App& app, const boost::asio::ip::tcp::endpoint& endpoint,
        SessionOptions options = {});
    ~HttpServer();

    uint16_t port() const;
    // The address and port bound (port 0 resolved).
    boost::asio::ip::tcp::endpoint local_endpoint() const;
    // Stops accepting and closes every open connection; the sessions end on their own executors.
    void stop();
    // The same; `ended` is called once, when the listener and the last connection have ended and this object is
    // gone (on the thread that ended last): on a shared runtime, the sign that nothing uses `app` any more.
    void stop(std::function<void()> ended);

    struct Impl;

private:
    explicit HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace dorvikdb::server
