// Pairing over real HTTP on loopback: a device the registry does not know yet asks to pair while the primary's
// app (a registration listener) fetches the account's satellite list from the cloud (a stub server) and hands
// it down; the device then pairs, checks in, and the app lists and revokes it.
#include "common/hex.hpp"
#include "common/http_client.hpp"
#include "common/testing/http_stub.hpp"
#include "lan_terminals/terminal_routes.hpp"
#include "testing/temp_folder.hpp"

#include <dorvikdb/server/server.hpp>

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

// Runs the terminal routes behind a real server and calls them with a real client, both on one
// io_context served by two threads. A pairing call for an unknown device triggers the listener,
// which fetches the list from the stub cloud and sends it back into the same server with a PUT
// while the first call is still open. The test thread blocks on each reply, so the steps run in
// order. The registry is shared with the server threads, so the fixture and the test lock the
// slot's mutex once the server is running.
constexpr std::string_view TOKEN = "device-token-of-kasa-2";

class HubOverHttp : public ::testing::Test {
protected:
    void SetUp() override {
        shared->registry = TerminalRegistry::load(folder.path() / FILE_NAME);
        app.routes().add(terminal_routes(shared));
        // Port 0 lets the system pick a free one; url() asks the server which it got.
        auto started = dorvikdb::server::HttpServer::start(io, app, "127.0.0.1", 0);
        ASSERT_TRUE(started.has_value());
        server = std::move(*started);
        client = *http::Client::create(io.get_executor());
        // Started last, when the server and the client exist, because the threads use both.
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    // The threads run on members of this fixture, so they are joined before any of these are
    // destroyed; io.stop() makes run() return even with waits still pending.
    void TearDown() override {
        server->stop();
        work.reset();
        io.stop();
        for (auto& thread : threads) thread.join();
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(server->port()) + std::string(path);
    }

    // Blocks until the reply is in, so it belongs on the test thread: from a handler it would hold
    // up one of the threads that has to produce that reply.
    http::Response send(std::string method, std::string_view path, std::string body = {}, http::Headers headers = {}) {
        http::Request request{
            .method = std::move(method), .url = url(path), .headers = std::move(headers), .body = std::move(body)};
        request.headers.push_back({"Content-Type", "application/json"});
        auto sent = boost::asio::co_spawn(io, client->async_send(std::move(request)), boost::asio::use_future).get();
        EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error().message);
        // A failed send is reported above and yields an empty response, so the caller's own checks
        // fail too instead of reading a missing value.
        return sent.value_or(http::Response{});
    }

    // What the primary's app does when asked: reads the account's list from the cloud and PUTs it down. The
    // listener itself only posts that work.
    void install_app_listener(common::testing::StubServer& cloud) {
        auto listener = [this, &cloud] {
            ++asked;
            // The PUT goes to the server whose pairing call is asking, so waiting for it here
            // would hold up that call. The coroutine keeps a reference to cloud, which has to
            // outlive it.
            boost::asio::co_spawn(
                io,
                [this, &cloud]() -> boost::asio::awaitable<void> {
                    http::Request fetch;
                    fetch.url = cloud.url("/satellites");
                    auto list = co_await client->async_send(std::move(fetch));
                    // Without a list nothing is handed down, and the pairing call ends as if no
                    // answer had come.
                    if (!list) co_return;
                    http::Request put;
                    put.method = "PUT";
                    put.url = url("/_tezgaro/registered-satellites");
                    put.headers = {{"Content-Type", "application/json"}};
                    put.body = list->body;
                    co_await client->async_send(std::move(put));
                },
                boost::asio::detached);
        };
        // The server is already running, so the listener may only be set under the lock.
        std::lock_guard lock(shared->mutex);
        shared->registry.set_registration_listener(std::make_shared<const std::function<void()>>(listener));
    }

    tezgaro::testing::TempFolder folder;
    boost::asio::io_context io;
    // Keeps run() from returning while no request is under way.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::shared_ptr<TerminalRegistrySlot> shared = std::make_shared<TerminalRegistrySlot>();
    dorvikdb::server::App app{50 * 1024 * 1024};
    std::unique_ptr<dorvikdb::server::HttpServer> server;
    http::ClientPtr client;
    std::vector<std::thread> threads;
    // Atomic because the listener runs on an io thread while the test thread reads the count.
    std::atomic<int> asked{0};
};

TEST_F(HubOverHttp, AnUnlistedDevicePairsOnceTheAppHandsDownTheAccountsList) {
    // The cloud knows the device only by the digest of its token; the plain token travels in the
    // pairing call alone.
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
    {
        std::lock_guard lock(shared->mutex);
        EXPECT_EQ(shared->registry.pairing_attempts().count("127.0.0.1"), 2u) << "the call and its retry, by peer";
    }
    const std::string key(boost::json::parse(paired.body).at("pairingKey").as_string());
    ASSERT_EQ(key.size(), 64u);

    EXPECT_EQ(send("POST", "/_tezgaro/terminals", R"({"terminalId":"t1"})", {{"X-Pairing-Key", key}}).body, "{}");
    // Reading the list also empties newlyPaired: the first GET reports t1 and the second finds
    // nothing, so the order of these two lines matters.
    EXPECT_NE(send("GET", "/_tezgaro/terminals").body.find(R"("newlyPaired":[{)"), std::string::npos);
    EXPECT_NE(send("GET", "/_tezgaro/terminals").body.find(R"("newlyPaired":[])"), std::string::npos);
    EXPECT_NE(send("DELETE", "/_tezgaro/terminals/t1").body.find(R"("removed":true)"), std::string::npos);
    // The same call answered {} a moment ago; removing the terminal takes its key away at once.
    EXPECT_EQ(send("POST", "/_tezgaro/terminals", R"({"terminalId":"t1"})", {{"X-Pairing-Key", key}}).status, 401);
    EXPECT_EQ(send("PUT", "/_tezgaro/registered-satellites", "[]").body, R"({"count":0,"ok":true})");

    // Read straight after the PUT's reply, so the save has to be finished before that reply is
    // sent.
    const std::string file = common::read_file(folder.path() / FILE_NAME).value_or("");
    EXPECT_NE(file.find(R"("registered":[])"), std::string::npos) << file;
    EXPECT_EQ(file.find(key), std::string::npos);
    EXPECT_EQ(file.find(TOKEN), std::string::npos);
}

}  // namespace
