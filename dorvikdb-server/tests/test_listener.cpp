// The listener and the session's limits on what a client may hold: the connection cap, the time for a head, and a
// handler whose client went away.
#include "loopback.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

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

// Connections whose callers showed a key hold their places: the 129th of them is refused. (Silent ones without
// a key give way instead, below.)
TEST(Listener, The129thKeyedConnectionIsClosedWithoutAReply) {
    TestApp t;
    t.app->add_head_check([](const Request&, Context& context) -> boost::asio::awaitable<std::optional<Reply>> {
        context.key_shown = true;
        co_return std::nullopt;
    });
    SessionOptions options;
    options.max_connections = 128;
    ServedApp served(*t.app, options);
    std::vector<std::unique_ptr<Client>> keyed;
    for (int i = 0; i < 128; ++i) {
        keyed.push_back(std::make_unique<Client>(served.port()));
        keyed.back()->send(get_request("/"));
        ASSERT_EQ(keyed.back()->read()->result_int(), 200) << i;
    }

    Client over(served.port());
    over.send(get_request("/"));
    EXPECT_EQ(read_to_end(over), "");

    // A connection that ends gives its place back.
    keyed.front().reset();
    bool served_again = false;
    while (!served_again) {
        Client next(served.port());
        next.send(get_request("/"));
        served_again = next.read().has_value();
    }
    keyed[1]->send(get_request("/"));
    EXPECT_EQ(keyed[1]->read()->result_int(), 200);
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

// Whether a process holds a socket listening on the loopback port: the listening sockets of the port, by inode,
// among the process's descriptors. Another program that took the port since is told apart by its inode.
bool holds_listener(pid_t pid, uint16_t port) {
    std::set<std::string> listening;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state == "0A" && local.ends_with(fmt::format(":{:04X}", port))) listening.insert("socket:[" + inode + "]");
    }
    for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
        std::error_code ec;
        if (listening.contains(std::filesystem::read_symlink(entry.path(), ec).native())) return true;
    }
    return false;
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
    // The child's own descriptors tell, where a probe of the port could meet another test that took it since.
    EXPECT_FALSE(holds_listener(child, port));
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

// Callers showing "X-Key: k" count as keyed; the rest share four places, whatever their address (127.0.0.1
// included), and a silent one gives way at once to a newcomer that speaks.
struct AdmittingApp {
    AdmittingApp() {
        t.app->add_head_check(
            [](const Request& head, Context& context) -> boost::asio::awaitable<std::optional<Reply>> {
                context.key_shown = head.headers.get("x-key") == std::optional<std::string_view>("k");
                co_return std::nullopt;
            });
    }
    static SessionOptions options() {
        SessionOptions options;
        options.max_connections = 4;
        options.kept_connections = 4;
        options.header_timeout = 10min;
        options.idle_timeout = 10min;
        options.http2 = true;
        return options;
    }
    TestApp t;
};

// Idle connections that fill every shared place: HTTP/1 ones that send nothing, and an HTTP/2 one that sends its
// preface and settings only.
std::vector<std::unique_ptr<Client>> fill_with_silent(uint16_t port, std::string_view from, int count) {
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < count; ++i) {
        idle.push_back(std::make_unique<Client>(port, from));
        if (i == 0) idle.back()->send(HTTP2_OPENING);
    }
    return idle;
}

// Waits until the server closes one of `clients` (what it sent first, HTTP/2 settings, is read and dropped).
bool one_closed(std::vector<std::unique_ptr<Client>>& clients) {
    std::vector<pollfd> entries;
    for (auto& client : clients) entries.push_back({.fd = client->socket.native_handle(), .events = POLLIN});
    while (::poll(entries.data(), entries.size(), 30'000) > 0) {
        for (auto& entry : entries) {
            if (entry.revents == 0) continue;
            char chunk[512];
            const auto n = ::recv(entry.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
        }
    }
    return false;
}

TEST(Admission, SilentConnectionsWithoutAKeyGiveWayToCallersThatSpeakFromAnyAddress) {
    // Loopback holds no place by its address: its silent connections give way like any other's. Twelve fill the
    // four shared places and the eight of the waiting room too: the silent address makes room there as well.
    for (const auto& [silent, count] :
         {std::pair{"127.0.0.2", 4}, std::pair{"127.0.0.1", 4}, std::pair{"127.0.0.2", 12}}) {
        for (const auto& [newcomer, extra] : {std::pair{"127.0.0.3", ""}, std::pair{"127.0.0.3", "X-Key: k\r\n"},
                                              std::pair{silent, ""}, std::pair{silent, "X-Key: k\r\n"}}) {
            AdmittingApp a;
            ServedApp served(*a.t.app, AdmittingApp::options());
            auto idle = fill_with_silent(served.port(), silent, count);
            Client speaking(served.port(), newcomer);
            EXPECT_TRUE(answers(speaking, extra)) << silent << " then " << newcomer << " " << extra;
            EXPECT_TRUE(one_closed(idle)) << silent << " then " << newcomer << " " << extra;
        }
    }
}

TEST(Admission, ABurstOfKeyedRequestsFromOneAddressIsServedWholeBeyondTheSharedPlaces) {
    AdmittingApp a;
    auto options = AdmittingApp::options();
    options.kept_connections = 16;
    options.same_address_grace = 10min;  // a burst's connections are never taken for its own later ones
    ServedApp served(*a.t.app, options);
    std::vector<std::unique_ptr<Client>> burst;
    for (int i = 0; i < 20; ++i) {
        burst.push_back(std::make_unique<Client>(served.port(), "127.0.0.2"));
        burst.back()->send(get_request("/", "X-Key: k\r\n"));
    }
    for (std::size_t i = 0; i < burst.size(); ++i) {
        auto reply = burst[i]->read();
        ASSERT_TRUE(reply.has_value()) << i << ": " << reply.error().message();
        EXPECT_EQ(reply->result_int(), 200) << i;
    }
    // All twenty stay open: the sixteen kept places and four shared ones, all keyed. The cap holds from here:
    // a new connection is closed without a byte, and served again once a keyed one ends.
    Client over(served.port(), "127.0.0.3");
    over.send(get_request("/"));
    EXPECT_EQ(read_to_end(over), "");
    burst.front().reset();
    bool served_again = false;
    while (!served_again) {
        Client next(served.port(), "127.0.0.3");
        served_again = answers(next);
    }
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
