// The secured application on a real socket, and a blocking client that speaks raw bytes to it.
#pragma once

#include "security_app.hpp"

#include <dorvikdb/server/server.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tezgaro::backend::security::fixture {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// Serves the secured application on a free port with two threads, and gives tests a blocking
// client for it. The port picked at the bind is read back into `endpoint`, from which a
// `WireClient` connects. `request_text` writes a request, `send` puts its bytes on the socket
// unchanged, and `read` parses one reply or returns the error.
struct ServedSecuredApp {
    explicit ServedSecuredApp(const boost::asio::ip::address& address)
        : server(std::move(*dorvikdb::server::HttpServer::start(io, secured.app, tcp::endpoint(address, 0)))),
          endpoint(address, server->port()) {
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~ServedSecuredApp() {
        // The stop comes first: clearing the vector joins the threads, and they end only when
        // `io.run()` has no work left.
        server->stop();
        threads.clear();
    }

    // Members are built in this order: the server needs the application and `io`, and the endpoint
    // needs the server's port.
    SecuredApp secured;
    boost::asio::io_context io;
    std::unique_ptr<dorvikdb::server::HttpServer> server;
    tcp::endpoint endpoint;
    std::vector<std::jthread> threads;
};

struct WireClient {
    explicit WireClient(const tcp::endpoint& endpoint) : socket(io) { socket.connect(endpoint); }

    boost::system::error_code send(std::string_view bytes) {
        boost::system::error_code ec;
        boost::asio::write(socket, boost::asio::buffer(bytes), ec);
        return ec;
    }

    std::expected<http::response<http::string_body>, boost::system::error_code> read() {
        http::response_parser<http::string_body> parser;
        // A reply body over 1 MiB ends in an error.
        parser.body_limit(1u << 20);
        boost::system::error_code ec;
        // The buffer is a member because a read may take in bytes of the next reply, which must be
        // kept for the next call.
        http::read(socket, buffer, parser, ec);
        if (ec) return std::unexpected(ec);
        return parser.release();
    }

    // Declared before the socket, which is built on it. It is never run, as the calls here are all
    // synchronous.
    boost::asio::io_context io;
    tcp::socket socket;
    boost::beast::flat_buffer buffer;
};

// Each header line passed in must end with its own CRLF, because Content-Length follows directly.
// An empty body is announced as 0.
inline std::string request_text(std::string_view method, std::string_view target, std::string_view headers,
                                std::string_view body = {}) {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: hub\r\n" + std::string(headers) +
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace tezgaro::backend::security::fixture
