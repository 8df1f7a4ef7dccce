// The hub's serve task against devices that only open connections, and against one terminal's burst (inside
// src/testing/lanpeer.sh with LANPEER_PEERS=9: the hub here at 198.18.0.1, eight devices at 198.18.0.2-9, a keyed
// terminal at 198.18.0.10). A device holds idle HTTP/1 and HTTP/2 connections and reopens every one the hub
// closes; the till's own app over loopback and the terminal must still be answered, the terminal's new
// connections at once.
#include "backend/serve.hpp"
#include "hub_fixture.hpp"
#include "testing/lanpeer_thread.hpp"
#include "testing/loopback_socket.hpp"

#include <common/async/runtime.hpp>

#include <dorvikdb/testing/forwarding_adapter.hpp>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace tezgaro::backend::security::fixture;
using namespace std::string_view_literals;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t PEERS = 9;  // eight devices and the terminal

// The preface and an empty SETTINGS frame, and nothing after: an idle HTTP/2 client.
constexpr std::string_view HTTP2_OPENING = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\x00\x00\x00\x04\x00\x00\x00\x00\x00"sv;

struct Device {
    const char* hub;  // the address it reaches the hub at
    int http1;        // idle connections of each kind it holds
    int http2;
};

int open_idle(const Device& device, uint16_t port, bool http2) {
    const int fd = tezgaro::testing::connect_ipv4(device.hub, port);
    if (fd >= 0 && http2) ::send(fd, HTTP2_OPENING.data(), HTTP2_OPENING.size(), MSG_NOSIGNAL);
    return fd;
}

// Opens its connections, then reopens every one the hub closes until told to stop. One wait for all of them: the
// device must not take the machine's time from the hub it floods.
void flood(const Device& device, uint16_t port, std::atomic<int>& opened, const std::atomic<bool>& stop) {
    std::vector<pollfd> held;
    std::vector<bool> http2;
    for (int i = 0; i < device.http1 + device.http2; ++i) {
        http2.push_back(i >= device.http1);
        held.push_back({.fd = open_idle(device, port, http2.back()), .events = POLLIN, .revents = 0});
    }
    ++opened;
    while (!stop) {
        ::poll(held.data(), held.size(), 5);
        for (std::size_t i = 0; i < held.size(); ++i) {
            auto& entry = held[i];
            if (entry.fd >= 0 && entry.revents == 0) continue;
            // What the hub sent before it closed (HTTP/2 settings) is read and dropped.
            char buffer[512];
            const ssize_t n = entry.fd >= 0 ? ::recv(entry.fd, buffer, sizeof buffer, MSG_DONTWAIT) : 0;
            if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
            if (entry.fd >= 0) ::close(entry.fd);
            entry.fd = open_idle(device, port, http2[i]);
        }
    }
    for (const auto& entry : held) {
        if (entry.fd >= 0) ::close(entry.fd);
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

// The hub on the process's runtime, bound to every interface; a log line is kept for the failure message.
struct Hub {
    Hub() {
        auto started = tezgaro::backend::ServeTask::start(
            "0.0.0.0", 0, inputs.local_db, secured_hub(inputs), [](tezgaro::backend::HubLogStream, std::string_view) {},
            runtime.executor());
        if (started) task = std::move(*started);
    }
    uint16_t port() const { return task->port(); }

    tezgaro::backend::HubRouterInputs inputs = hub_inputs();
    common::async::Runtime runtime{2};
    std::unique_ptr<tezgaro::backend::ServeTask> task;
};

// Runs the devices, each on a thread of its own (in its namespace, when it has one), until the returned stop.
class Devices {
public:
    Devices(const std::vector<std::pair<std::optional<std::string>, Device>>& devices, uint16_t port) {
        for (const auto& [name, device] : devices) {
            threads_.emplace_back([this, name, device, port] {
                const auto run = [&] { flood(device, port, opened_, stop_); };
                auto failure =
                    name ? tezgaro::testing::run_in_namespace(*name, run) : (run(), std::optional<std::string>());
                if (failure) {
                    std::lock_guard lock(m_);
                    failures_.push_back(*failure);
                    ++opened_;
                }
            });
        }
        while (opened_ < static_cast<int>(devices.size())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The failures to enter a namespace, once every device has stopped.
    std::vector<std::string> stop() {
        stop_ = true;
        threads_.clear();
        return failures_;
    }
    ~Devices() { stop(); }

private:
    std::atomic<int> opened_ = 0;
    std::atomic<bool> stop_ = false;
    std::mutex m_;
    std::vector<std::string> failures_;
    std::vector<std::jthread> threads_;
};

// How long a new keyed connection takes to be answered; -1 ms for a caller shut out.
std::chrono::milliseconds answer_time(const tcp::endpoint& endpoint, const std::string& key) {
    const auto asked = Clock::now();
    if (status_on_a_new_connection(endpoint, key) != 200) return -1ms;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
}

// The terminal's new connections, each timed, for at least `rounds` and until `until`.
std::vector<std::chrono::milliseconds> terminal_rounds(const tcp::endpoint& hub, int rounds, Clock::time_point until) {
    std::vector<std::chrono::milliseconds> times;
    auto failure = tezgaro::testing::run_in_namespace(tezgaro::testing::lanpeer_namespaces()[PEERS - 1], [&] {
        for (int round = 0; round < rounds || Clock::now() < until; ++round)
            times.push_back(answer_time(hub, std::string(KEY)));
    });
    EXPECT_FALSE(failure.has_value()) << *failure;
    return times;
}

bool under_nine_peers() { return tezgaro::testing::lanpeer_namespaces().size() >= PEERS; }

TEST(HubAdmission, KeylessDevicesOnTheLanCannotLockOutTheTillOrDelayAKeyedTerminal) {
    if (!under_nine_peers()) GTEST_SKIP() << "runs inside src/testing/lanpeer.sh with LANPEER_PEERS=9";
    const auto names = tezgaro::testing::lanpeer_namespaces();
    struct Case {
        const char* name;
        std::vector<std::pair<std::optional<std::string>, Device>> devices;
        std::chrono::milliseconds within;  // the most a new connection of the terminal may take
    };
    std::vector<Case> cases;
    // Eight source addresses, sixteen idle connections each: together all the shared places.
    cases.push_back({"eight addresses", {}, 100ms});
    for (std::size_t i = 0; i < 8; ++i) cases.back().devices.push_back({names[i], Device{"198.18.0.1", 12, 4}});
    // One address holding more connections than there are places, shared and kept, HTTP/2 ones among them whose
    // prefaces count as bytes sent: they take each other's places, so the terminal waits at times for the churn
    // (tens of milliseconds here, a hundred and more on a loaded machine), never for a place to come free.
    cases.push_back(
        {"one address",
         {{names[0], Device{"198.18.0.1", 200, 140}}},
         std::chrono::duration_cast<std::chrono::milliseconds>(tezgaro::backend::HUB_FIRST_REQUEST_TIMEOUT / 2)});

    for (const auto& c : cases) {
        Hub hub;
        ASSERT_TRUE(hub.task) << c.name;
        const tcp::endpoint loopback(boost::asio::ip::make_address("127.0.0.1"), hub.port());
        const tcp::endpoint lan(boost::asio::ip::make_address("198.18.0.1"), hub.port());
        // The same run's figure without devices: the time a new connection takes here and now.
        const auto idle = terminal_rounds(lan, 40, Clock::now());
        ASSERT_TRUE(std::ranges::none_of(idle, [](auto t) { return t < 0ms; })) << c.name;
        const auto idle_slowest = std::ranges::max(idle);

        Devices devices(c.devices, hub.port());
        // Past the first-request time, so the devices' connections are closed and reopened meanwhile too.
        const auto until = Clock::now() + tezgaro::backend::HUB_FIRST_REQUEST_TIMEOUT * 3 / 2;
        for (int round = 0; round < 10; ++round) {
            EXPECT_EQ(status_on_a_new_connection(loopback, std::string(SECRET)), 200) << c.name << ", round " << round;
        }
        const auto flooded = terminal_rounds(lan, 40, until);
        const auto failures = devices.stop();
        ASSERT_TRUE(failures.empty()) << failures.front();

        // Each answered in time; on a machine so loaded that a new connection already takes longer alone, within
        // twice that time.
        const auto bound = std::max(c.within, 2 * idle_slowest);
        for (std::size_t i = 0; i < flooded.size(); ++i) {
            EXPECT_GE(flooded[i], 0ms) << c.name << ": the terminal was shut out, round " << i;
            EXPECT_LE(flooded[i], bound) << c.name << ", round " << i << " (alone: " << idle_slowest.count()
                                         << " ms at most)";
        }
        RecordProperty(std::string(c.name) == "one address" ? "one_address_slowest_ms" : "eight_addresses_slowest_ms",
                       static_cast<int>(std::ranges::max(flooded).count()));
    }
}

TEST(HubAdmission, AKeylessProcessOnTheTillCannotLockOutItsOwnApp) {
    if (!under_nine_peers()) GTEST_SKIP() << "runs inside src/testing/lanpeer.sh with LANPEER_PEERS=9";
    Hub hub;
    ASSERT_TRUE(hub.task);
    const tcp::endpoint loopback(boost::asio::ip::make_address("127.0.0.1"), hub.port());
    Devices devices({{std::nullopt, Device{"127.0.0.1", 200, 0}}}, hub.port());
    const auto until = Clock::now() + tezgaro::backend::HUB_FIRST_REQUEST_TIMEOUT * 3 / 2;
    std::chrono::milliseconds slowest{};
    for (int round = 0; round < 20 || Clock::now() < until; ++round) {
        const auto took = answer_time(loopback, std::string(SECRET));
        EXPECT_GE(took, 0ms) << "the till's own app was shut out, round " << round;
        slowest = std::max(slowest, took);
    }
    EXPECT_TRUE(devices.stop().empty());
    RecordProperty("slowest_ms", static_cast<int>(slowest.count()));
}

TEST(HubAdmission, TwoHundredLongpollsAtOnceFromOneTerminalAreAllAnswered) {
    if (!under_nine_peers()) GTEST_SKIP() << "runs inside src/testing/lanpeer.sh with LANPEER_PEERS=9";
    Hub hub;
    ASSERT_TRUE(hub.task);
    const tcp::endpoint loopback(boost::asio::ip::make_address("127.0.0.1"), hub.port());
    const tcp::endpoint lan(boost::asio::ip::make_address("198.18.0.1"), hub.port());
    constexpr int LONGPOLLS = 200;
    // Each waits for a change after the store's sequence now; one written once all are sent answers them (a
    // longpoll the hub reads after the write answers at once).
    std::string since;
    {
        WireClient till(loopback);
        ASSERT_FALSE(till.send(request_text("GET", "/alldata", "X-Pairing-Key: " + std::string(SECRET) + "\r\n")));
        auto info = till.read();
        ASSERT_TRUE(info.has_value());
        since = boost::json::serialize(boost::json::parse(info->body()).at("update_seq"));
        if (since.starts_with('"')) since = since.substr(1, since.size() - 2);
    }
    std::promise<void> sent;
    std::vector<int> statuses;
    std::jthread terminal([&] {
        auto failure = tezgaro::testing::run_in_namespace(tezgaro::testing::lanpeer_namespaces()[PEERS - 1], [&] {
            std::vector<std::unique_ptr<WireClient>> polls;
            for (int i = 0; i < LONGPOLLS; ++i) {
                polls.push_back(std::make_unique<WireClient>(lan));
                const timeval guard{.tv_sec = 30, .tv_usec = 0};
                ::setsockopt(polls.back()->socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
                polls.back()->send(request_text("GET", "/alldata/_changes?feed=longpoll&timeout=60000&since=" + since,
                                                "X-Pairing-Key: " + std::string(KEY) + "\r\n"));
            }
            sent.set_value();
            for (auto& poll : polls) {
                auto reply = poll->read();
                statuses.push_back(reply ? static_cast<int>(reply->result_int()) : -1);
            }
        });
        if (failure) {
            ADD_FAILURE() << *failure;
            sent.set_value();
        }
    });
    sent.get_future().wait();
    {
        WireClient till(loopback);
        ASSERT_FALSE(till.send(request_text(
            "PUT", "/alldata/after-the-burst",
            "X-Pairing-Key: " + std::string(SECRET) + "\r\nContent-Type: application/json\r\n", R"({"a":1})")));
        auto put = till.read();
        ASSERT_TRUE(put.has_value());
        EXPECT_EQ(put->result_int(), 201) << put->body();
    }
    terminal.join();
    ASSERT_EQ(statuses.size(), static_cast<std::size_t>(LONGPOLLS));
    EXPECT_EQ(std::ranges::count(statuses, 200), LONGPOLLS);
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
