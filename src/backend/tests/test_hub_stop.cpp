// The hub's stop as the program runs it: its server and its workers on one runtime, stopped as one group.
#include "backend/blocking_wait.hpp"
#include "backend/program.hpp"
#include "testing/loopback_socket.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <common/async/runtime.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace tezgaro::backend {
namespace {

constexpr std::string_view SECRET = "secret-of-the-till-0123";

class Lines {
public:
    HubLog log() {
        return [this](HubLogStream, std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        };
    }
    bool has(std::string_view part) {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A loopback connection whose reads give up after a while, so a hub that never closes it fails the test rather
// than hanging it.
int open_connection(uint16_t port) {
    const int fd = testing::connect_ipv4("127.0.0.1", port);
    const timeval guard{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    return fd;
}

void send(int fd, std::string_view method, std::string_view target, std::string_view body = {}) {
    std::string request = std::string(method) + " " + std::string(target) +
        " HTTP/1.1\r\nHost: x\r\nX-Pairing-Key: " + std::string(SECRET) + "\r\n";
    if (!body.empty())
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + std::string(body);
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
}

// Reads until `part` arrived; what was read, or what came before the connection ended.
std::string read_until(int fd, std::string_view part) {
    std::string seen;
    char chunk[4096];
    while (seen.find(part) == std::string::npos) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        seen.append(chunk, static_cast<std::size_t>(n));
    }
    return seen;
}

// True when the hub closed the connection (end of stream or reset), false when the read gave up waiting.
bool closed_by_hub(int fd) {
    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

// The group ends when its last member has, whether called or dropped; a member that ends after the wait gave
// up (and the group went) touches nothing of it. Bounds of zero: no test waits on time.
TEST(StopGroup, EndsWithItsLastMemberCalledOrDropped) {
    std::function<void()> late;
    {
        StopGroup group;
        auto called = group.member();
        auto dropped = group.member();
        late = group.member();
        EXPECT_FALSE(group.wait_for(std::chrono::seconds(0)));
        called();
        called();  // a second call changes nothing
        dropped = nullptr;
        EXPECT_FALSE(group.wait_for(std::chrono::seconds(0))) << "one member is still running";
        auto copy = late;
        copy();
        EXPECT_TRUE(group.wait_for(std::chrono::seconds(0)));
        EXPECT_TRUE(StopGroup().wait_for(std::chrono::seconds(0))) << "a group without members has ended";
    }
    late();
}

// A stop while a feed is being answered on one connection and another sits idle between requests ends when they
// do, not when its bound runs out: the warning of a stop that ran out never comes, the store is free at once, and
// what the hub answered before is there after the restart. The workers stop in the same group.
TEST(HubStop, AStopWithAFeedInFlightAndAnIdleConnectionEndsWithThemAndLosesNothing) {
    testing::TempFolder folder;
    common::async::Runtime runtime(2);
    Lines lines;
    LanHubDeps deps = program_hub_deps();
    deps.log = lines.log();
    const lan_hub::LanHubStartOptions options{
        .bind_host = "127.0.0.1",
        .terminal_secret = std::string(SECRET),
        .device_id = "KASA-1",
        .start_workers = true,
        .runtime = {.executor = runtime.executor(), .blocking_pool = &runtime.blocking_pool()}};
    lan_hub::LanServer server;
    ASSERT_TRUE(start_lan_hub(server, folder.path(), 0, options, deps).has_value());
    const uint16_t port = *lan_hub_port(server);

    const int idle = open_connection(port);
    send(idle, "PUT", "/alldata/order-9", R"({"total":9})");
    const std::string stored = read_until(idle, "\"ok\":true");
    ASSERT_TRUE(stored.starts_with("HTTP/1.1 201")) << stored;
    const int feed = open_connection(port);
    send(feed, "GET", "/alldata/_changes?feed=continuous&since=0");
    // The first row is out: the feed's handler runs and waits for the next change.
    ASSERT_NE(read_until(feed, "order-9").find("order-9"), std::string::npos);

    stop_lan_hub(server);
    EXPECT_TRUE(lines.has("HTTP sunucusu durduruldu."));
    EXPECT_FALSE(lines.has("zamanında durmadı")) << "the stop waited out its bound";
    EXPECT_TRUE(closed_by_hub(feed)) << "the feed's connection outlived the stop";
    EXPECT_TRUE(closed_by_hub(idle)) << "the idle connection outlived the stop";
    ::close(feed);
    ::close(idle);

    ASSERT_TRUE(start_lan_hub(server, folder.path(), port, options, deps).has_value())
        << "the store or the port was still held after the stop";
    const int again = open_connection(port);
    send(again, "GET", "/alldata/order-9");
    const std::string read_back = read_until(again, "\"total\":9");
    EXPECT_TRUE(read_back.starts_with("HTTP/1.1 200")) << read_back;
    EXPECT_NE(read_back.find("\"total\":9"), std::string::npos) << read_back;
    ::close(again);
    stop_lan_hub(server);
}

}  // namespace
}  // namespace tezgaro::backend
