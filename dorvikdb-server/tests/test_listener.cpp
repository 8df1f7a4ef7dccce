// The listener and the session's limits on what a client may hold: the connection cap, the time for a head, and a
// handler whose client went away.
#include "loopback.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <csignal>

#include <future>

namespace dorvikdb::server {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using boost::asio::awaitable;

// Reads what the server sends until it closes: the bytes, or none. A server that never closes fails the read
// at the guard instead of hanging the test.
std::string read_to_end(Client& client) {
    const timeval guard{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(client.socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    std::string out;
    char chunk[512];
    boost::system::error_code ec;
    while (!ec) out.append(chunk, client.socket.read_some(boost::asio::buffer(chunk), ec));
    EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
    return out;
}

TEST(Listener, The129thConnectionIsClosedWithoutAReply) {
    TestApp t;
    SessionOptions options;
    options.max_connections = 128;
    ServedApp served(*t.app, options);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 128; ++i) idle.push_back(std::make_unique<Client>(served.port()));
    // Accepted in order: the first 128 are served, so one of them answers only once all are in.
    idle.back()->send(get_request("/"));
    ASSERT_EQ(idle.back()->read()->result_int(), 200);

    Client over(served.port());
    over.send(get_request("/"));
    EXPECT_EQ(read_to_end(over), "");

    // A connection that ends gives its place back.
    idle.front().reset();
    bool served_again = false;
    while (!served_again) {
        Client next(served.port());
        next.send(get_request("/"));
        served_again = next.read().has_value();
    }
    idle[1]->send(get_request("/"));
    EXPECT_EQ(idle[1]->read()->result_int(), 200);
}

TEST(Listener, AHeadUnfinishedInTimeEndsTheConnection) {
    TestApp t;
    SessionOptions options;
    options.header_timeout = 300ms;
    options.idle_timeout = 10min;
    ServedApp served(*t.app, options);

    // A field every few milliseconds keeps each read short; the head as a whole never ends.
    Client trickling(served.port());
    trickling.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    std::jthread trickle([&](std::stop_token stop) {
        boost::system::error_code ec;
        while (!stop.stop_requested() && !ec) {
            boost::asio::write(trickling.socket, boost::asio::buffer(std::string_view("X-A: b\r\n")), ec);
            std::this_thread::sleep_for(20ms);
        }
    });
    EXPECT_EQ(read_to_end(trickling), "");
    trickle.request_stop();

    // After a reply the time starts again: a kept-alive connection is served, then ends when it says nothing.
    Client kept(served.port());
    kept.send(get_request("/"));
    ASSERT_EQ(kept.read()->result_int(), 200);
    kept.send(get_request("/"));
    ASSERT_EQ(kept.read()->result_int(), 200);
    EXPECT_TRUE(kept.closed_by_server());
}

// Holds its caller until cancelled; says when it started and when its frame let go of what it held. A pause
// answers after a moment.
struct Holding {
    std::promise<void> started;
    std::promise<void> released;

    Route route() {
        return Route{.method = "GET", .pattern = "/_hold", .handler = [this](Request&, Context&) -> awaitable<Reply> {
                         struct Release {
                             std::promise<void>& p;
                             ~Release() { p.set_value(); }
                         } release{released};
                         started.set_value();
                         boost::asio::steady_timer hour(co_await boost::asio::this_coro::executor, 1h);
                         co_await hour.async_wait(boost::asio::use_awaitable);
                         co_return text_reply(200, "late");
                     }};
    }
    static Route pause() {
        return Route{.method = "GET", .pattern = "/_pause", .handler = [](Request&, Context&) -> awaitable<Reply> {
                         boost::asio::steady_timer moment(co_await boost::asio::this_coro::executor, 50ms);
                         co_await moment.async_wait(boost::asio::use_awaitable);
                         co_return text_reply(200, "paused");
                     }};
    }
};

TEST(Listener, AClientThatLeavesCancelsItsHandler) {
    Holding holding;
    LoopbackServer server({}, alldata_config(), {holding.route(), Holding::pause()});
    {
        Client leaving(server);
        leaving.send(get_request("/_hold"));
        holding.started.get_future().wait();
    }
    EXPECT_EQ(holding.released.get_future().wait_for(60s), std::future_status::ready);
    // A client that sends its next request while the handler runs has not left.
    Client pipelining(server);
    pipelining.send(get_request("/_pause") + get_request("/"));
    EXPECT_EQ(pipelining.read()->body(), "paused");
    EXPECT_EQ(pipelining.read()->result_int(), 200);
}

TEST(Listener, AProgramStartedWhileItServesHoldsNeitherThePortNorAConnection) {
    TestApp t;
    auto served = std::make_unique<ServedApp>(*t.app);
    const uint16_t port = served->port();
    Client client(port);
    client.send(get_request("/"));
    ASSERT_EQ(client.read()->result_int(), 200);

    pid_t child = 0;
    char program[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&child, program, nullptr, nullptr, argv, environ), 0);
    served.reset();

    // Inherited, the port would still take connections for the child, and the client would never see its end.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    EXPECT_EQ(ec, boost::asio::error::connection_refused);
    EXPECT_EQ(read_to_end(client), "");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace dorvikdb::server

namespace dorvikdb::server {
namespace {

using namespace testing;
using namespace std::chrono_literals;

using namespace std::string_view_literals;
// The preface and an empty SETTINGS frame: all an idle HTTP/2 client sends.
constexpr std::string_view HTTP2_OPENING = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\x00\x00\x00\x04\x00\x00\x00\x00\x00"sv;

// Served: it answers a request; refused: the server closed it without a byte.
bool answers(Client& client, std::string_view extra = "") {
    const timeval guard{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(client.socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    boost::system::error_code ec;
    boost::asio::write(client.socket, boost::asio::buffer(get_request("/", extra)), ec);
    return !ec && client.read().has_value();
}

// Callers showing "X-Key: k" count as keyed; 127.0.0.1 is trusted; the rest share two places, two per address.
struct AdmittingApp {
    AdmittingApp() {
        t.app->add_head_check([](const Request& head, Context& context) -> boost::asio::awaitable<std::optional<Reply>> {
            context.key_shown = head.headers.get("x-key") == std::optional<std::string_view>("k");
            co_return std::nullopt;
        });
    }
    static SessionOptions options() {
        SessionOptions options;
        options.max_connections = 4;
        options.per_address_connections = 2;
        options.kept_connections = 4;
        options.header_timeout = 10min;
        options.idle_timeout = 10min;
        options.http2 = true;
        options.trusted_peer = [](const boost::asio::ip::address& a) { return a.to_string() == "127.0.0.1"; };
        return options;
    }
    TestApp t;
};

TEST(Admission, AnIdleKeylessPeerCannotLockOutTrustedOrKeyedCallers) {
    AdmittingApp a;
    ServedApp served(*a.t.app, AdmittingApp::options());
    const uint16_t port = served.port();
    // A keyed caller's connection leaves the shared places once it showed its key.
    Client keyed(port, "127.0.0.9");
    ASSERT_TRUE(answers(keyed, "X-Key: k\r\n"));

    // One address holds two places, whatever it opens; the next address gets its own.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 2; ++i) idle.push_back(std::make_unique<Client>(port, "127.0.0.2"));
    Client third_from_one(port, "127.0.0.2");
    EXPECT_FALSE(answers(third_from_one));
    EXPECT_TRUE(answers(*idle.back()));
    for (int i = 0; i < 2; ++i) idle.push_back(std::make_unique<Client>(port, "127.0.0.3"));
    EXPECT_TRUE(answers(*idle.back()));

    // The shared places are all taken: a new keyless address is refused, the trusted peer and the keyed
    // connection are still served.
    Client fresh(port, "127.0.0.4");
    EXPECT_FALSE(answers(fresh));
    for (int i = 0; i < 3; ++i) {
        Client trusted(port);
        EXPECT_TRUE(answers(trusted, "X-Key: k\r\n")) << i;
    }
    EXPECT_TRUE(answers(keyed, "X-Key: k\r\n"));
}

TEST(Admission, AConnectionWithoutAWholeFirstHeadInTimeIsClosedOverHttp1AndHttp2) {
    AdmittingApp a;
    auto options = AdmittingApp::options();
    options.first_request_timeout = 200ms;
    ServedApp served(*a.t.app, options);
    for (const std::string_view opening : {std::string_view(), std::string_view("GET / HTTP/1.1\r\n"), HTTP2_OPENING}) {
        Client quiet(served.port(), "127.0.0.2");
        if (!opening.empty()) quiet.send(opening);
        const std::string rest = read_to_end(quiet);
        EXPECT_TRUE(rest.empty() || opening == HTTP2_OPENING) << opening;  // HTTP/2 says its settings first
    }
    // A connection whose first head came in time keeps going past that time.
    Client served_once(served.port(), "127.0.0.2");
    ASSERT_TRUE(answers(served_once));
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(answers(served_once));
}

TEST(Admission, AConnectionClosedBeforeItsFirstRequestGivesItsPlaceBack) {
    TestApp t;
    SessionOptions options;
    options.max_connections = 2;
    options.header_timeout = 10min;
    options.idle_timeout = 10min;
    options.http2 = true;
    ServedApp served(*t.app, options);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::unique_ptr<Client>> left;
        for (int i = 0; i < 2; ++i) left.push_back(std::make_unique<Client>(served.port()));
        left.clear();
        // The server learns of the close when it reads: wait for the place rather than for a time.
        bool served_again = false;
        for (int attempt = 0; attempt < 10000 && !served_again; ++attempt) {
            Client next(served.port());
            served_again = answers(next);
            if (!served_again) std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(served_again) << round;
    }
}

}  // namespace
}  // namespace dorvikdb::server
