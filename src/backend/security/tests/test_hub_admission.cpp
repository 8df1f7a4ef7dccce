// The hub's serve task against a LAN device that only opens connections (inside src/testing/lanpeer.sh: the hub
// here at 198.18.0.1, the device at 198.18.0.2): the till's own app over loopback and a keyed terminal are
// answered while the device holds as many idle HTTP/1 and HTTP/2 connections as it can and reopens every one the
// hub closes.
#include "backend/serve.hpp"
#include "hub_fixture.hpp"
#include "testing/lanpeer_thread.hpp"
#include "testing/loopback_socket.hpp"

#include <common/async/runtime.hpp>

#include <dorvikdb/testing/forwarding_adapter.hpp>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace tezgaro::backend::security::fixture;
using namespace std::string_view_literals;

// The preface and an empty SETTINGS frame, and nothing after: an idle HTTP/2 client.
constexpr std::string_view HTTP2_OPENING = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\x00\x00\x00\x04\x00\x00\x00\x00\x00"sv;
constexpr int IDLE_HTTP1 = 200;
constexpr int IDLE_HTTP2 = 140;

// Whether the hub has closed the connection; what it sent meanwhile (HTTP/2 settings) is read and dropped.
bool closed_by_hub(int fd) {
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&entry, 1, 0) != 1) return false;
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

int open_idle(uint16_t port, bool http2) {
    const int fd = tezgaro::testing::connect_ipv4("198.18.0.1", port);
    if (fd >= 0 && http2) ::send(fd, HTTP2_OPENING.data(), HTTP2_OPENING.size(), MSG_NOSIGNAL);
    return fd;
}

// The device: opens its connections, then reopens every one the hub closes until told to stop.
void flood(uint16_t port, std::atomic<bool>& opened, const std::atomic<bool>& stop) {
    std::vector<std::pair<int, bool>> held;
    for (int i = 0; i < IDLE_HTTP1 + IDLE_HTTP2; ++i) {
        const bool http2 = i >= IDLE_HTTP1;
        held.emplace_back(open_idle(port, http2), http2);
    }
    opened = true;
    while (!stop) {
        for (auto& [fd, http2] : held) {
            if (fd >= 0 && !closed_by_hub(fd)) continue;
            if (fd >= 0) ::close(fd);
            fd = open_idle(port, http2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& [fd, http2] : held) {
        if (fd >= 0) ::close(fd);
    }
}

int status_on_a_new_connection(const tcp::endpoint& endpoint, const std::string& key) {
    WireClient client(endpoint);
    // A bounded wait: a hub that shut the caller out closes the connection or never answers.
    const timeval guard{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(client.socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    if (client.send(request_text("GET", "/alldata", "X-Pairing-Key: " + key + "\r\n"))) return -1;
    auto reply = client.read();
    return reply ? static_cast<int>(reply->result_int()) : -1;
}

TEST(HubAdmission, AnIdleKeylessPeerCannotLockOutLoopbackOrAKeyedPeer) {
    if (!tezgaro::testing::lanpeer_namespace()) GTEST_SKIP() << "runs inside src/testing/lanpeer.sh";
    tezgaro::backend::HubRouterInputs inputs = hub_inputs();
    common::async::Runtime runtime(2);
    auto task = tezgaro::backend::ServeTask::start(
        "0.0.0.0", 0, inputs.local_db, secured_hub(inputs), [](tezgaro::backend::HubLogStream, std::string_view) {},
        runtime.executor());
    ASSERT_TRUE(task) << task.error();
    const uint16_t port = (*task)->port();

    std::atomic<bool> opened = false, stop = false;
    std::optional<std::string> failure;
    std::jthread device([&] {
        failure = tezgaro::testing::run_in_lanpeer_namespace([&] { flood(port, opened, stop); });
        opened = true;
    });
    while (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const tcp::endpoint loopback(boost::asio::ip::make_address("127.0.0.1"), port);
    // From this namespace's LAN address: a terminal of its own, not the device.
    const tcp::endpoint lan(boost::asio::ip::make_address("198.18.0.1"), port);
    std::chrono::steady_clock::duration slowest{};
    // Past the first-request time, so the device's connections are closed and reopened meanwhile too.
    const auto until = std::chrono::steady_clock::now() + tezgaro::backend::HUB_FIRST_REQUEST_TIMEOUT * 3 / 2;
    for (int round = 0; round < 20 || std::chrono::steady_clock::now() < until; ++round) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(status_on_a_new_connection(loopback, std::string(SECRET)), 200) << "loopback, round " << round;
        EXPECT_EQ(status_on_a_new_connection(lan, std::string(KEY)), 200) << "keyed peer, round " << round;
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    }
    stop = true;
    device.join();
    ASSERT_FALSE(failure.has_value()) << *failure;
    RecordProperty("slowest_round_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
}

// Its first changes read waits until the test lets it go: the selector index's warm-up at the server's start.
class HeldFirstChanges final : public dorvikdb::testing::ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;
    dorvikdb::DbResult<dorvikdb::ChangesResponse> changes(dorvikdb::ChangesQuery query) override {
        if (!held.exchange(true)) {
            entered.set_value();
            release.get_future().wait();
        }
        return inner->changes(std::move(query));
    }
    std::atomic<bool> held = false;
    std::promise<void> entered;
    std::promise<void> release;
};

TEST(HubStop, EndsOnlyOnceTheSelectorIndexWarmUpHasComeBack) {
    auto store = std::make_shared<HeldFirstChanges>(dorvikdb::testing::memory_adapter());
    auto entered = store->entered.get_future();
    tezgaro::backend::HubRouterInputs inputs = hub_inputs();
    inputs.local_db = dorvikdb::Database(store);
    common::async::Runtime runtime(2);
    auto router = secured_hub(inputs);
    const std::weak_ptr<const tezgaro::backend::HubRouter> served = router;
    auto task = tezgaro::backend::ServeTask::start(
        "127.0.0.1", 0, inputs.local_db, std::move(router), [](tezgaro::backend::HubLogStream, std::string_view) {},
        runtime.executor());
    ASSERT_TRUE(task) << task.error();
    entered.wait();

    std::promise<void> ended;
    auto stopped = ended.get_future();
    (*task)->abort([&] { ended.set_value(); });
    // The server lets go of the router when its listener and connections are gone; the stop is not over then
    // while the warm-up, whose last step runs on the runtime, still reads. (A stop that wrongly ends does so at
    // once; the second given here only bounds how long a sound one is watched.)
    while (!served.expired()) std::this_thread::yield();
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(1)), std::future_status::timeout)
        << "the stop ended with the warm-up still out: a runtime torn down now is handed its last step";
    store->release.set_value();
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
