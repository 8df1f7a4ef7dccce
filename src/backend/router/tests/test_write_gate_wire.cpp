// The gate behind the hub's security layer on a real socket, as the till's own app reaches it with the secret:
// a split batch, an oversized one, and a client that goes away while its write holds the lock.
#include "gate_support.hpp"

#include "backend/security/security_layer.hpp"

#include <dorvikdb/server/server.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <future>
#include <thread>

namespace tezgaro::backend {
namespace write_gate_wire_test {

using namespace testing;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Puts the gated hub behind a listening socket and runs its handlers on two threads, while the
// test's own thread acts as the client. Members are built in the order they are declared, and that
// order matters: the server needs the hub and the io context, and the endpoint needs the server's
// port. Port 0 lets the system pick a free one.
struct ServedHub {
    ServedHub()
        : gated(dorvikdb::testing::memory_adapter(), {security::security_hook(), write_gate_hook()}),
          server(std::move(*dorvikdb::server::HttpServer::start(io, *gated.hub,
                                                                tcp::endpoint(asio::ip::address_v4::loopback(), 0)))),
          endpoint(asio::ip::address_v4::loopback(), server->port()) {
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    // The server stops first so that the io context can run out of work; clearing the jthreads
    // then joins them. A handler still parked would keep run() from returning and block the join.
    ~ServedHub() {
        server->stop();
        threads.clear();
    }

    GatedServer gated;
    asio::io_context io;
    std::unique_ptr<dorvikdb::server::HttpServer> server;
    tcp::endpoint endpoint;
    std::vector<std::jthread> threads;
};

// A blocking client that gives up after 30 s instead of hanging the suite when a write never completes.
struct Client {
    explicit Client(const tcp::endpoint& endpoint) : socket(io) {
        socket.connect(endpoint);
        const timeval limit{.tv_sec = 30, .tv_usec = 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    void send(std::string_view method, std::string_view target, std::string_view body = {}) {
        const std::string head = std::string(method) + " " + std::string(target) +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pairing-Key: " + std::string(SECRET) +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        boost::system::error_code ec;
        asio::write(socket, asio::buffer(head), ec);
        // A write error is not reported: the server may answer and stop reading before a large
        // body is through, and read() can still find that reply.
        if (!ec && !body.empty()) asio::write(socket, asio::buffer(body), ec);
    }

    std::optional<http::response<http::string_body>> read() {
        http::response_parser<http::string_body> parser;
        parser.body_limit(1u << 24);
        boost::system::error_code ec;
        http::read(socket, buffer, parser, ec);
        if (ec) return std::nullopt;
        return parser.release();
    }

    std::optional<http::response<http::string_body>> call(std::string_view method, std::string_view target,
                                                          std::string_view body = {}) {
        send(method, target, body);
        return read();
    }

    asio::io_context io;
    tcp::socket socket;
    // Kept between reads, since one read may take in bytes beyond the message it parses, and those
    // belong to the next reply on the connection.
    boost::beast::flat_buffer buffer;
};

// Doubled braces are literal in the format, so "A" gives {"_id":"A","masa":4}. The id is not
// escaped.
std::string plain(std::string_view id) { return fmt::format(R"({{"_id":"{}","masa":4}})", id); }

std::vector<std::string> row_ids(std::string_view body) {
    std::vector<std::string> ids;
    const boost::json::value rows = boost::json::parse(body);
    for (const auto& row : rows.as_array()) ids.emplace_back(row.at("id").as_string());
    return ids;
}

int64_t doc_count(Client& client) {
    const auto info = client.call("GET", "/alldata");
    // A lost reply gives -1, which no real count equals.
    if (!info) return -1;
    return boost::json::parse(info->body()).at("doc_count").to_number<int64_t>();
}

constexpr std::string_view O = "business-day-event:o1";
constexpr std::string_view C = "business-day-event:c1";

TEST(WriteGate, OnTheWireASplitBatchIsWrittenInDayOrderAndAnsweredInTheClientsOrder) {
    ServedHub hub;
    Client client(hub.endpoint);
    // Sent as A, O, B, C, D and stored as O, A, B, C, D: the opening event moves ahead of the
    // document before it, and the close stays between B and D. The rows of the reply still follow
    // the order sent.
    const std::string body = "{\"docs\":[" + plain("A") + "," + open_json(O) + "," + plain("B") + "," +
        close_json(C, O) + "," + plain("D") + "]}";
    const auto reply = client.call("POST", "/alldata/_bulk_docs", body);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->result_int(), 201u) << reply->body();
    EXPECT_EQ(row_ids(reply->body()), (std::vector<std::string>{"A", std::string(O), "B", std::string(C), "D"}));
    EXPECT_EQ(hub.gated.changed_ids(), (std::vector<std::string>{std::string(O), "A", "B", std::string(C), "D"}));

    // A close of a day that is not open: its row carries the guard's refusal, the document before it is stored.
    const auto refused = client.call("POST", "/alldata/_bulk_docs",
                                     "{\"docs\":[" + plain("E") + "," + close_json("business-day-event:c2", O) + "]}");
    ASSERT_TRUE(refused);
    // The first batch has already closed this day. The refusal stands in the document's own row,
    // so the batch as a whole still answers 201.
    ASSERT_EQ(refused->result_int(), 201u) << refused->body();
    const boost::json::value rows = boost::json::parse(refused->body());
    EXPECT_EQ(rows.at(0).at("ok"), true);
    EXPECT_EQ(rows.at(1).at("error"), "forbidden");
    EXPECT_EQ(client.call("GET", "/alldata/E")->result_int(), 200u);
}

TEST(WriteGate, OnTheWireAnOversizedBatchIs413AndWritesNothing) {
    ServedHub hub;
    Client client(hub.endpoint);
    // Gives the count at the end a known base: 1 means this document alone.
    ASSERT_EQ(client.call("PUT", "/alldata/first", "{}")->result_int(), 201u);
    const std::string body = R"({"docs":[{"_id":"big","pad":")" + std::string(51u << 20, 'x') + R"("}]})";
    const auto reply = client.call("POST", "/alldata/_bulk_docs", body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 413u);
    EXPECT_EQ(reply->body(), "");
    // The count is asked on a new connection, so it does not depend on the first one staying
    // usable after a refused body.
    Client again(hub.endpoint);
    EXPECT_EQ(doc_count(again), 1);
}

// Waits for `done` for at most `limit`, looking every 10 ms.
template <class F>
bool within(std::chrono::seconds limit, F done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is looked at before the deadline, so it is tested at least once and a success
    // on the last look still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The frame cancels a handler whose client goes away while it runs, and the cancel releases the guard it holds.
TEST(WriteGate, AClientKilledWhileItsWriteHoldsTheLockLetsTheNextWriteThrough) {
    ServedHub hub;
    // Set on a server thread and awaited on the test's. The timer pointer is stored before
    // set_value(), so the test may read it once the future is ready.
    std::promise<void> holding;
    std::shared_ptr<asio::steady_timer> parked;
    // The day event's write stays in the document server until its client goes away.
    hub.gated.before_serve = [&holding, &parked](const Request& request) -> asio::awaitable<void> {
        if (request.path != "/alldata/business-day-event:o1") co_return;
        auto forever = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                            asio::steady_timer::time_point::max());
        parked = forever;
        holding.set_value();
        // Without as_tuple a cancelled wait throws, so the hook does not return normally and the
        // write does not go on as if it had been let through.
        co_await forever->async_wait(asio::use_awaitable);
    };
    const auto all_free = [&hub] {
        return hub.gated.day_lock->available_permits() == pos_guard::BusinessDayLock::PERMITS;
    };
    {
        Client doomed(hub.endpoint);
        doomed.send("PUT", "/alldata/business-day-event:o1", open_json(O));
        // The connection may be cut only once the write is parked under the lock; cut earlier, the
        // test could pass without a guard ever having been held.
        ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_FALSE(all_free());
        ::shutdown(doomed.socket.native_handle(), SHUT_RDWR);
    }
    const bool released = within(std::chrono::seconds(30), all_free);
    EXPECT_TRUE(released) << "the guard outlived its client";
    // The timer belongs to a coroutine on the server's threads, so the cancel is posted there
    // instead of being called from this one. The captured copy keeps the timer alive until it
    // runs.
    if (!released) asio::post(hub.io, [parked] { parked->cancel(); });  // lets the served hub stop
    Client next(hub.endpoint);
    // An ordinary write needs one permit, so it would wait here if the exclusive guard were still
    // held.
    const auto reply = next.call("PUT", "/alldata/next", "{}");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 201u);
}

}  // namespace write_gate_wire_test
}  // namespace tezgaro::backend
