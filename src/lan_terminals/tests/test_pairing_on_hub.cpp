// Pairing on the running hub over loopback HTTP: a device the registry does not know yet asks to pair while the
// primary's app (the listener installed on the LAN server) fetches the account's satellite list from the cloud
// (a stub server) and hands it down with the till's secret; the device then pairs, uses its key, and the app
// lists, revokes and clears.
#include "common/hex.hpp"
#include "common/http_client.hpp"
#include "common/testing/http_stub.hpp"
#include "backend/mod.hpp"
#include "backend/security/security_layer.hpp"
#include "lan_hub/lan_server.hpp"
#include "lan_terminals/records.hpp"
#include "lan_terminals/tests/terminal_hub.hpp"
#include "testing/lanpeer_thread.hpp"
#include "testing/temp_folder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tezgaro::lan_terminals;
namespace http = common::http;

using hub_testing::TOKEN;
// Starts the whole LAN hub with its key check and talks to it as three parties: the satellite with
// its pairing key, the primary's app with the till's secret, and a stub cloud that holds the list.
// The first fixture keeps everybody on loopback, with the client on its own io thread; the second
// binds all interfaces and moves the satellite into another network namespace. In the loopback
// test the listener fetches the list while the pairing call is open; in the LAN test the list is
// put in place beforehand.
constexpr std::string_view SECRET = "secret-of-the-till-0123";

// An empty key adds no header at all, so the call counts as one without a key rather than one with
// a blank key.
http::Request request_of(std::string method, std::string url, std::string body, std::string_view key) {
    http::Request request{.method = std::move(method), .url = std::move(url), .body = std::move(body)};
    request.headers.push_back({"Content-Type", "application/json"});
    if (!key.empty()) request.headers.push_back({"X-Pairing-Key", std::string(key)});
    return request;
}

class PairingOnTheHub : public ::testing::Test {
protected:
    void SetUp() override { start("127.0.0.1"); }
    // Kept apart from SetUp so that a derived fixture can choose another address or skip the
    // start.
    void start(std::string bind_host) {
        const tezgaro::backend::LanHubDeps deps;  // the program's layers: the key check and the gate
        const tezgaro::lan_hub::LanHubStartOptions options{.bind_host = std::move(bind_host),
                                                           .terminal_secret = std::string(SECRET)};
        auto started = tezgaro::backend::start_lan_hub(hub, folder.path(), 0, options, deps);
        ASSERT_TRUE(started.has_value()) << started.error().text();
        // The hub was asked for port 0, so the real port is known only once it has started.
        port = *tezgaro::backend::lan_hub_port(hub);
        client = *http::Client::create(io.get_executor());
        // Started last: a joinable thread tells TearDown that the start went through.
        thread = std::thread([this] { io.run(); });
    }
    // After a skipped or failed start there is neither a hub to stop nor a thread to join.
    // Otherwise the hub stops first, while io still serves the client's open calls; releasing the
    // guard then lets run() finish what is left and return, so the join ends without a forced
    // stop.
    void TearDown() override {
        if (thread.joinable()) tezgaro::backend::stop_lan_hub(hub);
        work.reset();
        if (thread.joinable()) thread.join();
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
    }

    // Waits on the test thread while the io thread does the work; calling it from that thread
    // would wait for ever, as no other thread runs io.
    http::Response send(std::string method, std::string_view path, std::string body = {}, std::string_view key = {}) {
        http::Request request = request_of(std::move(method), url(path), std::move(body), key);
        auto sent = boost::asio::co_spawn(io, client->async_send(std::move(request)), boost::asio::use_future).get();
        EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error().message);
        return sent.value_or(http::Response{});
    }

    // The secret goes in the same header as a pairing key; its value alone marks the caller as the
    // till.
    http::Response till(std::string method, std::string_view path, std::string body = {}) {
        return send(std::move(method), path, std::move(body), SECRET);
    }

    // What the primary's app does when asked: reads the account's list from the cloud and PUTs it down with the
    // till's secret. The listener itself only posts that work.
    void install_app_listener(common::testing::StubServer& cloud) {
        auto listener = [this, &cloud] {
            ++asked;
            // The listener returns at once and the exchange runs on the client's io, so the hub's
            // pairing call is free to wait for the list. cloud is held by reference and has to
            // outlive the exchange.
            boost::asio::co_spawn(
                io,
                [this, &cloud]() -> boost::asio::awaitable<void> {
                    http::Request fetch;
                    fetch.url = cloud.url("/satellites");
                    auto list = co_await client->async_send(std::move(fetch));
                    // If the cloud can't be read, no PUT follows and the pairing call gets no new
                    // list.
                    if (!list) co_return;
                    http::Request put;
                    put.method = "PUT";
                    put.url = url("/_tezgaro/registered-satellites");
                    // The PUT passes the hub's key check like any other call, so it needs the
                    // till's secret.
                    put.headers = {{"Content-Type", "application/json"}, {"X-Pairing-Key", std::string(SECRET)}};
                    put.body = list->body;
                    co_await client->async_send(std::move(put));
                },
                boost::asio::detached);
        };
        // Installed through the LAN server, so the fixture needs no access to the registry or its
        // lock.
        hub.set_registration_listener(listener);
    }

    tezgaro::testing::TempFolder folder;
    tezgaro::lan_hub::LanServer hub;
    uint16_t port = 0;
    boost::asio::io_context io;  // the app's and the satellite's side
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    http::ClientPtr client;
    std::thread thread;
    // Raised by the listener and read by the test thread, hence atomic.
    std::atomic<int> asked{0};
};

// The pairing call carries no key, as the satellite has none yet; it succeeds only if the list
// arrives while the call is held open. One call to the listener and one line at the cloud show
// that the wait does not ask again.
TEST_F(PairingOnTheHub, AnUnlistedDevicePairsOnceTheAppHandsDownTheAccountsList) {
    common::testing::StubServer cloud([](const common::testing::StubRequest&) {
        return common::testing::StubReply{.body = R"([{"deviceId":"device-2","name":"Kasa 2","tokenHash":")" +
                                              common::sha256_hex(TOKEN) + R"("}])"};
    });
    install_app_listener(cloud);

    const http::Response paired =
        send("POST", "/_tezgaro/pair", R"({"terminalId":"t1","deviceToken":")" + std::string(TOKEN) + R"("})");
    ASSERT_EQ(paired.status, 200) << paired.body;
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(cloud.lines(), std::vector<std::string>{"GET /satellites"});
    const std::string key(boost::json::parse(paired.body).at("pairingKey").as_string());
    ASSERT_EQ(key.size(), 64u);

    // The fresh key opens the data at once, with no restart of the hub in between.
    EXPECT_EQ(send("GET", "/alldata", {}, key).status, 200);
    EXPECT_EQ(send("POST", "/_tezgaro/terminals", R"({"terminalId":"t1"})", key).body, "{}");
    // The first read reports the new pairing and clears it, so the second has to come back empty.
    EXPECT_NE(till("GET", "/_tezgaro/terminals").body.find(R"("newlyPaired":[{)"), std::string::npos);
    EXPECT_NE(till("GET", "/_tezgaro/terminals").body.find(R"("newlyPaired":[])"), std::string::npos);
    EXPECT_NE(till("DELETE", "/_tezgaro/terminals/t1").body.find(R"("removed":true)"), std::string::npos);
    // This call worked before the DELETE; 401 now shows that the key went with the record.
    EXPECT_EQ(send("POST", "/_tezgaro/terminals", R"({"terminalId":"t1"})", key).status, 401);
    // An empty list is a valid one: it replaces the former entries, and the file must then show
    // none.
    EXPECT_EQ(till("PUT", "/_tezgaro/registered-satellites", "[]").body, R"({"count":0,"ok":true})");

    tezgaro::backend::stop_lan_hub(hub);  // the file is written off the network threads; a stop waits for it
    const std::string file = common::read_file(folder.path() / FILE_NAME).value_or("");
    EXPECT_NE(file.find(R"("registered":[])"), std::string::npos) << file;
    EXPECT_EQ(file.find(key), std::string::npos);
    EXPECT_EQ(file.find(TOKEN), std::string::npos);
}

}  // namespace

// Under lanpeer.sh: the hub binds every interface of the first namespace; the satellite is the one HTTP client
// on a thread in the second, so the hub sees it as a LAN peer.
class PairingOnTheLan : public PairingOnTheHub {
protected:
    void SetUp() override {
        // Without the second namespace the satellite could not appear as a LAN peer, so the test
        // is skipped and start never runs; TearDown copes with that.
        if (!tezgaro::testing::lanpeer_namespace()) GTEST_SKIP() << "runs under lanpeer.sh";
        // Binding to loopback alone would leave the hub out of reach from the other namespace.
        start("0.0.0.0");
    }
};

// The satellite makes four calls in a row with one key. Three succeed; the fourth goes to the path
// of the third but with GET, and is refused because listing terminals is kept for the till.
TEST_F(PairingOnTheLan, ASatelliteUsesItsKeyOnlyOnItsSurface) {
    const std::string listed =
        R"([{"deviceId":"device-2","name":"Kasa 2","tokenHash":")" + common::sha256_hex(TOKEN) + R"("}])";
    // Sent from the hub's own side with the secret before the satellite calls; no listener is
    // installed here, so the device has to be known already.
    ASSERT_EQ(till("PUT", "/_tezgaro/registered-satellites", listed).status, 200);

    std::vector<std::pair<uint16_t, std::string>> replies;
    const std::string hub_url = "http://198.18.0.1:" + std::to_string(port);
    // The calls are only recorded in there, as status and body in order, and judged back on the
    // test thread.
    auto failure = tezgaro::testing::run_in_lanpeer_namespace([&] {
        // On Linux a socket belongs to the network namespace of the thread that opens it. The
        // fixture's client runs on a thread in the first one, so the satellite needs its own
        // context and client here.
        boost::asio::io_context device_io;
        auto device = *http::Client::create(device_io.get_executor());
        auto call = [&](std::string method, std::string path, std::string body,
                        std::string key) -> boost::asio::awaitable<void> {
            auto reply =
                co_await device->async_send(request_of(std::move(method), hub_url + path, std::move(body), key));
            // A failed send is kept as status 0 with its error text, so the checks below can print
            // the cause.
            replies.emplace_back(reply ? reply->status : 0, reply ? reply->body : reply.error().message);
        };
        boost::asio::co_spawn(
            device_io,
            [&]() -> boost::asio::awaitable<void> {
                co_await call("POST", "/_tezgaro/pair",
                              R"({"terminalId":"t1","deviceToken":")" + std::string(TOKEN) + R"("})", "");
                // Without a key the other calls mean nothing; the size check then finds one reply
                // instead of four and prints its body.
                if (replies.back().first != 200) co_return;
                const std::string key(boost::json::parse(replies.back().second).at("pairingKey").as_string());
                co_await call("GET", "/alldata", "", key);
                co_await call("POST", "/_tezgaro/terminals", R"({"terminalId":"t1"})", key);
                co_await call("GET", "/_tezgaro/terminals", "", key);
            },
            boost::asio::detached);
        // Returns once the coroutine is done; the pending calls keep it going, so no work guard is
        // needed.
        device_io.run();
    });
    ASSERT_FALSE(failure.has_value()) << *failure;
    ASSERT_EQ(replies.size(), 4u) << (replies.empty() ? "" : replies[0].second);
    EXPECT_EQ(replies[0].first, 200) << replies[0].second;
    EXPECT_EQ(replies[1].first, 200) << "the key opens alldata: " << replies[1].second;
    EXPECT_EQ(replies[2], (std::pair<uint16_t, std::string>{200, "{}"}));
    EXPECT_EQ(replies[3].first, 403) << "the list is the till's own: " << replies[3].second;
}
