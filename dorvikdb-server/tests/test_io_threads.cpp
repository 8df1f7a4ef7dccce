// Connections spread over loops of their own: each keeps its requests in order, and the loops end once the
// listener stops and they are released.
#include "loopback.hpp"

#include <dorvikdb/server/io_threads.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace dorvikdb::server {
namespace {

using testing::get_request;
using testing::tcp;
namespace http = testing::http;

TEST(IoThreads, ConnectionsOnSeveralLoopsAndACleanEnd) {
    testing::TestApp t;
    IoThreads loops(3);
    SessionOptions options;
    options.session_executors = loops.executors();
    auto server = std::move(*HttpServer::start(loops.primary(), *t.app, "127.0.0.1", 0, options));
    std::jthread runner([&] { loops.run(); });

    for (int round = 0; round < 2; ++round) {
        std::vector<std::jthread> clients;
        for (int c = 0; c < 4; ++c) {
            clients.emplace_back([&] {
                boost::asio::io_context io;
                tcp::socket socket(io);
                socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server->port()));
                boost::beast::flat_buffer buffer;
                for (int i = 0; i < 5; ++i) {
                    boost::asio::write(socket, boost::asio::buffer(get_request("/_uuids?count=" + std::to_string(i))));
                    http::response<http::string_body> reply;
                    http::read(socket, buffer, reply);
                    EXPECT_EQ(reply.result_int(), 200);
                    EXPECT_EQ(testing::body_of_text(reply.body()).at("uuids").as_array().size(),
                              static_cast<std::size_t>(i));
                }
            });
        }
    }
    server->stop();
    loops.release();
    runner.join();  // returns only because every loop ran dry
}

}  // namespace
}  // namespace dorvikdb::server
