// Clients that send too slowly, or never finish, are cut off by the session's timeouts.
#include "loopback.hpp"
#include "routes/paged_reply.hpp"

#include <common/async/cancel_token.hpp>

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace dorvikdb::server {
namespace {

using namespace testing;
using namespace std::chrono_literals;

SessionOptions short_timeouts() {
    SessionOptions options;
    options.idle_timeout = 200ms;
    options.transfer_timeout = 200ms;
    return options;
}

TEST(SlowClients, AnIdleConnectionIsClosed) {
    LoopbackServer server(short_timeouts());
    Client silent(server);
    EXPECT_TRUE(silent.closed_by_server());
    Client kept(server);
    kept.send(get_request("/"));
    ASSERT_EQ(kept.read()->result_int(), 200);
    EXPECT_TRUE(kept.closed_by_server());
}

TEST(SlowClients, AHeaderOrBodyThatNeverEndsIsCutOff) {
    LoopbackServer server(short_timeouts());
    Client header(server);
    header.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_TRUE(header.closed_by_server());
    Client body(server);
    body.send("POST /alldata HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{");
    EXPECT_TRUE(body.closed_by_server());
    EXPECT_EQ(server.t.app->state().updates(), 0u);
}

// A reply that never ends, whose producer tells when the server dropped it.
struct Dropped {
    explicit Dropped(std::shared_ptr<std::promise<void>> told) : told(std::move(told)) {}
    Dropped(const Dropped&) = delete;
    ~Dropped() { told->set_value(); }
    std::shared_ptr<std::promise<void>> told;
};
class EndlessPieces {
public:
    explicit EndlessPieces(std::shared_ptr<Dropped> dropped) : dropped_(std::move(dropped)) {}
    boost::asio::awaitable<std::optional<std::string>> next() { co_return std::string(64 * 1024, 'x'); }
    common::async::CancelToken gone() const { return gone_; }

private:
    std::shared_ptr<Dropped> dropped_;
    common::async::CancelToken gone_;
};
boost::asio::awaitable<Reply> endless(std::shared_ptr<std::promise<void>> told) {
    co_return routes::paged_reply("text/plain", EndlessPieces(std::make_shared<Dropped>(std::move(told))));
}

// A reader that stops reading a stream is cut off after the idle time, however long a transfer may take: its
// reply, and what the reply's producer holds, are dropped.
TEST(SlowClients, AReaderThatStopsReadingAStreamIsCutOff) {
    SessionOptions options;
    options.idle_timeout = 300ms;
    options.transfer_timeout = 10min;
    auto told = std::make_shared<std::promise<void>>();
    std::future<void> ended = told->get_future();
    std::vector<Route> routes;
    routes.push_back(Route{.method = "GET",
                           .pattern = "/endless",
                           .handler = [told](Request&, Context&) { return endless(told); },
                           .streams = true});
    LoopbackServer server(options, testing::alldata_config(), std::move(routes));
    Client stalled(server);
    stalled.socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    stalled.send(get_request("/endless"));
    // Read nothing: the server must give up on its own.
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready) << "the stalled reader still holds its reply";
}

}  // namespace
}  // namespace dorvikdb::server
