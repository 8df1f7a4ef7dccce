// Clients that go away mid-request, mid-reply or while a stream runs leave the server serving others, and a
// stopped server closes what stays open.
#include "loopback.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace dorvikdb::server {
namespace {

using namespace testing;

// Pieces until the client is gone; counts how often it was asked and notes when it was dropped.
class Endless final : public ReplyStream {
public:
    explicit Endless(std::shared_ptr<std::promise<void>> dropped) : dropped_(std::move(dropped)) {}
    ~Endless() override { dropped_->set_value(); }
    boost::asio::awaitable<std::optional<std::string>> next() override { co_return std::string(16384, 'x'); }

private:
    std::shared_ptr<std::promise<void>> dropped_;
};

TEST(Disconnects, ClientsThatLeaveEarlyDoNotDisturbOthers) {
    LoopbackServer server;
    {
        Client half(server);
        half.send("GET / HTT");
    }
    {
        Client body_missing(server);
        body_missing.send("POST /alldata HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{");
    }
    for (int i = 0; i < 20; ++i) {
        Client gone(server);
        gone.send(get_request("/_uuids?count=1000"));
    }
    Client healthy(server);
    healthy.send(get_request("/"));
    EXPECT_EQ(healthy.read()->result_int(), 200);
    EXPECT_EQ(server.t.app->state().updates(), 0u);
}

TEST(Disconnects, AStreamEndsWhenItsClientGoesAway) {
    auto dropped = std::make_shared<std::promise<void>>();
    auto released = dropped->get_future();
    LoopbackServer server({}, alldata_config(),
                          {Route{.method = "GET",
                                 .pattern = "/_test/endless",
                                 .handler = [dropped](Request&, Context&) -> boost::asio::awaitable<Reply> {
                                     Reply reply = text_reply(200, "");
                                     reply.stream = std::make_shared<Endless>(dropped);
                                     co_return reply;
                                 },
                                 .streams = true}});
    {
        Client client(server);
        client.send(get_request("/_test/endless"));
        char buf[4096];
        boost::asio::read(client.socket, boost::asio::buffer(buf));
    }
    released.wait();  // the session dropped the stream
    Client healthy(server);
    healthy.send(get_request("/"));
    EXPECT_EQ(healthy.read()->result_int(), 200);
}

TEST(Disconnects, StopClosesOpenConnections) {
    LoopbackServer server;
    Client idle(server);
    idle.send(get_request("/"));
    ASSERT_EQ(idle.read()->result_int(), 200);
    server.server->stop();
    EXPECT_TRUE(idle.closed_by_server());
}

}  // namespace
}  // namespace dorvikdb::server
