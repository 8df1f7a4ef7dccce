// Clients that send too slowly, or never finish, are cut off by the session's timeouts.
#include "loopback.hpp"
#include "routes/paged_reply.hpp"

#include <common/async/cancel_token.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string_view>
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

// A server of /endless with a short idle time and a long transfer time, and the sign that the reply was dropped.
struct EndlessServer {
    explicit EndlessServer(bool http2) : server(options(http2), testing::alldata_config(), routes(told)) {}
    static SessionOptions options(bool http2) {
        SessionOptions options;
        options.idle_timeout = 300ms;
        options.transfer_timeout = 10min;
        options.http2 = http2;
        return options;
    }
    static std::vector<Route> routes(const std::shared_ptr<std::promise<void>>& told) {
        std::vector<Route> routes;
        routes.push_back(Route{.method = "GET",
                               .pattern = "/endless",
                               .handler = [told](Request&, Context&) { return endless(told); },
                               .streams = true});
        return routes;
    }
    // Waits for the reply to be dropped, as long as a stalled reader could never make it.
    bool reply_dropped() { return ended.wait_for(30s) == std::future_status::ready; }

    std::shared_ptr<std::promise<void>> told = std::make_shared<std::promise<void>>();
    std::future<void> ended = told->get_future();
    LoopbackServer server;
};

// A reader that stops reading a stream is cut off after the idle time, however long a transfer may take: its
// reply, and what the reply's producer holds, are dropped.
TEST(SlowClients, AReaderThatStopsReadingAStreamIsCutOff) {
    EndlessServer endless(false);
    Client stalled(endless.server);
    stalled.socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    stalled.send(get_request("/endless"));
    // Read nothing: the server must give up on its own.
    EXPECT_TRUE(endless.reply_dropped()) << "the stalled reader still holds its reply";
}

// One HTTP/2 frame: its 9-byte header, then the payload.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
    std::string out;
    for (const int shift : {16, 8, 0}) out.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(flags));
    for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((stream >> shift) & 0xff));
    return out.append(payload);
}

// The same over HTTP/2: a client whose stream window is shut (it opens it to nothing and never adds to it) is
// reset after the idle time, and so is its reply.
TEST(SlowClients, AnHttp2ReaderThatOpensNoWindowIsCutOff) {
    EndlessServer endless(true);
    Client stalled(endless.server);
    // Settings with an initial stream window of 0; then GET /endless as literal fields (the static table's
    // :method GET and :scheme http, :path and :authority by name).
    const std::string settings("\x00\x04\x00\x00\x00\x00", 6);
    const std::string head = std::string("\x82\x86\x04\x08") + "/endless" + "\x01\x09" + "127.0.0.1";
    stalled.send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + frame(0x4, 0, 0, settings) +
                 frame(0x1, 0x5, 1, head));
    EXPECT_TRUE(endless.reply_dropped()) << "the stalled reader still holds its reply";
}

}  // namespace
}  // namespace dorvikdb::server
