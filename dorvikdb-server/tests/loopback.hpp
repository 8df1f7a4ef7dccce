// A server on 127.0.0.1, port 0, run by two threads, and plain blocking clients that speak raw bytes.
#pragma once

#include "support.hpp"

#include <dorvikdb/server/server.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <thread>
#include <vector>

namespace dorvikdb::server::testing {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// Any application served on 127.0.0.1, port 0; the application must outlive it.
struct ServedApp {
    explicit ServedApp(const App& app, SessionOptions options = {})
        : server(std::move(*HttpServer::start(io, app, "127.0.0.1", 0, options))) {
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~ServedApp() {
        server->stop();
        threads.clear();
    }
    uint16_t port() const { return server->port(); }

    boost::asio::io_context io;
    std::unique_ptr<HttpServer> server;
    std::vector<std::jthread> threads;
};

struct LoopbackServer {
    // Extra routes go in before the server starts, so no request ever meets a table being changed.
    explicit LoopbackServer(SessionOptions options = {}, ServerConfig config = alldata_config(),
                            std::vector<Route> extra_routes = {})
        : t(config) {
        t.app->routes().add(std::move(extra_routes));
        server = std::move(*HttpServer::start(io, *t.app, "127.0.0.1", 0, options));
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~LoopbackServer() {
        server->stop();
        threads.clear();
    }

    TestApp t;
    boost::asio::io_context io;
    std::unique_ptr<HttpServer> server;
    std::vector<std::jthread> threads;
};

// One connection of a blocking client.
struct Client {
    explicit Client(const LoopbackServer& server) : Client(server.server->port()) {}
    explicit Client(uint16_t port) : socket(io) {
        socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }
    // From another loopback address (every 127.x.y.z is this machine's): a peer the server tells apart.
    Client(uint16_t port, std::string_view from) : socket(io) {
        socket.open(tcp::v4());
        socket.bind(tcp::endpoint(boost::asio::ip::make_address(from), 0));
        socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }

    void send(std::string_view bytes) { boost::asio::write(socket, boost::asio::buffer(bytes)); }

    // The next response, or the error that ended the connection first.
    std::expected<http::response<http::string_body>, boost::system::error_code> read(bool head = false) {
        http::response_parser<http::string_body> parser;
        parser.skip(head);
        parser.body_limit(1u << 30);
        boost::system::error_code ec;
        http::read(socket, buffer, parser, ec);
        if (ec) return std::unexpected(ec);
        return parser.release();
    }

    // True when the server closed the connection (reading gives end of file).
    bool closed_by_server() {
        char byte;
        boost::system::error_code ec;
        socket.read_some(boost::asio::buffer(&byte, 1), ec);
        return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
    }

    boost::asio::io_context io;
    tcp::socket socket;
    boost::beast::flat_buffer buffer;
};

inline std::string get_request(std::string_view target, std::string_view extra = "") {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) + "\r\n";
}

}  // namespace dorvikdb::server::testing
