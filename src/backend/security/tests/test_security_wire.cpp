// The security layer on a real socket: the till's own app over loopback, and a LAN peer (inside
// src/testing/lanpeer.sh, which gives this namespace the address 198.18.0.1) that is refused before its body.
#include "backend/security/lan_write_body.hpp"
#include "wire_client.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tezgaro::backend::security;
using namespace tezgaro::backend::security::fixture;

// Drives the served application over real TCP connections and compares the replies with what the
// handler recorded. The LAN tests bind to the address given here and skip themselves when the
// environment variable is unset; the loopback test always runs. A client connecting to that
// address from the same namespace also has it as its source, so the server sees a peer that is not
// loopback. Server and clients share one process, so memory figures include both sides.
std::optional<boost::asio::ip::address> lan_address() {
    if (std::getenv("LANPEER_NS") == nullptr) return std::nullopt;
    return boost::asio::ip::make_address("198.18.0.1");
}

// VmHWM is the highest resident size the process has had so far, in KiB. It does not fall when
// memory is freed, so the difference of two readings shows how far the peak rose between them.
long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Six characters are cut off for the label; `stol` skips the blanks before the number and
        // stops at the unit after it.
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

// A failed send and a failed read both give -1, which no expected status equals, so a broken
// connection fails the case.
int status_of(WireClient& client, const std::string& request) {
    if (client.send(request)) return -1;
    auto reply = client.read();
    return reply ? static_cast<int>(reply->result_int()) : -1;
}

// First in the file: the peak it measures must not include the larger bodies of the tests below.
TEST(Security, AnUnpairedLanPeerIsRefusedBeforeItsBodyIsRead) {
    const auto address = lan_address();
    if (!address) GTEST_SKIP() << "runs inside src/testing/lanpeer.sh";
    const ServedSecuredApp served(*address);
    const long before = peak_resident_kib();
    // 64 MiB for each of 128 peers, 8 GiB in all: buffering even a small part of it would show in
    // the peak.
    constexpr std::size_t ANNOUNCED = 67'108'864;
    std::atomic<int> refused = 0, closed = 0, continued = 0, served_ok = 0;
    {
        // The inner block ends by joining the threads, so the counters are final before they are
        // compared.
        std::vector<std::jthread> peers;
        for (int i = 0; i < 128; ++i) {
            peers.emplace_back([&, i] {
                WireClient client(served.endpoint);
                const timeval limit{.tv_sec = 20, .tv_usec = 0};
                ::setsockopt(client.socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                // The remainder of `i` by 4 picks one of four combinations, 32 peers each: 0 is a
                // bulk write with Expect, 1 the same without it, 2 a kitchen path with Expect, 3
                // that path without it.
                const char* target = i % 4 < 2 ? "/alldata/_bulk_docs" : "/kitchen/x";
                std::string head = std::string("POST ") + target +
                    " HTTP/1.1\r\nHost: hub\r\nContent-Length: " + std::to_string(ANNOUNCED) + "\r\n" +
                    (i % 2 == 0 ? "Expect: 100-continue\r\n" : "") + "\r\n";
                if (client.send(head)) return closed.fetch_add(1), void();
                const std::string chunk(64 * 1024, 'x');
                // Keeps sending until the announced size is reached or a write fails. The reply is
                // read even after a failed write, since a 401 may have arrived before the
                // connection went down.
                for (std::size_t sent = 0; sent < ANNOUNCED && !client.send(chunk); sent += chunk.size()) {}
                auto reply = client.read();
                // Closing a connection with unread data can reset it and lose the reply on the
                // way, so a peer without an answer counts as closed, and the sum below accepts
                // either ending.
                if (!reply) return closed.fetch_add(1), void();
                // A 100 would mean that the server had asked for the body.
                if (reply->result_int() == 100)
                    continued.fetch_add(1);
                else if (reply->result_int() == 401)
                    refused.fetch_add(1);
                else
                    served_ok.fetch_add(1);
            });
        }
    }
    EXPECT_EQ(continued.load(), 0);
    EXPECT_EQ(served_ok.load(), 0);
    EXPECT_EQ(refused.load() + closed.load(), 128);
    EXPECT_EQ(served.secured.reached->count, 0);
    const long growth = peak_resident_kib() - before;
    RecordProperty("peak_growth_kib", static_cast<int>(growth));
    // The bound is 32 MiB. It has to cover the clients too, whose chunks alone come to 8 MiB (128
    // times 64 KiB).
    EXPECT_LT(growth, 32 * 1024) << "KiB of peak growth";
}

TEST(SecurityWire, LanPeerNeedsAPairedKeyAndStaysOnItsSurface) {
    const auto address = lan_address();
    if (!address) GTEST_SKIP() << "runs inside src/testing/lanpeer.sh";
    const ServedSecuredApp served(*address);
    // The till's secret is refused from the LAN where the paired key is served. Targets go out
    // exactly as written, so the dots and the escaped slashes reach the server unfolded.
    const struct {
        const char* method;
        const char* target;
        std::string headers;
        int status;
    } cases[] = {
        {"GET", "/alldata", SECRET_HEADER, 401},
        {"GET", "/alldata", KEY_HEADER, 200},
        {"GET", "/alldata/_design/x", KEY_HEADER, 403},
        {"GET", "/alldata/_local/pos-guard-closed-days", KEY_HEADER, 403},
        {"GET", "/kitchen/../alldata/_all_docs", "", 200},
        {"GET", "/kitchen%2F..%2Falldata/_all_docs", "", 401},
    };
    for (const auto& c : cases) {
        // Each row gets its own connection, so a refusal that closes one can't spoil the next.
        WireClient client(served.endpoint);
        EXPECT_EQ(status_of(client, request_text(c.method, c.target, c.headers)), c.status) << c.target;
    }
    // A keyless reader's body is never taken.
    const int reached = served.secured.reached->count;
    WireClient reader(served.endpoint);
    EXPECT_EQ(status_of(reader, request_text("GET", "/kitchen/app.js", "", std::string(4096, 'x'))), 413);
    EXPECT_EQ(served.secured.reached->count, reached);
    const std::lock_guard lock(served.secured.reached->mutex);
    EXPECT_EQ(served.secured.reached->user, "satellite");
}

TEST(SecurityWire, LanBulkWriteOverFiftyMebibytesIsRefusedUnreadAndAtTheLimitInspected) {
    const auto address = lan_address();
    if (!address) GTEST_SKIP() << "runs inside src/testing/lanpeer.sh";
    const ServedSecuredApp served(*address);
    const std::string head = R"({"docs":[{"_id":"a","_deleted":true,"f":")";
    const std::string tail = R"("}]})";
    // The body is exactly as long as the limit and contains a deletion, so the 403 with the bulk
    // deletion text shows that it was inspected at that size.
    const std::string at_limit = head + std::string(INSPECTED_BODY_LIMIT - head.size() - tail.size(), 'x') + tail;
    WireClient inspected(served.endpoint);
    inspected.send(request_text("POST", "/alldata/_bulk_docs", KEY_HEADER, at_limit));
    auto refused = inspected.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result_int(), 403);
    EXPECT_NE(refused->body().find("toplu silme"), std::string::npos);

    WireClient over(served.endpoint);
    // The added space leaves the JSON valid and only takes the length one byte over, so 413 in
    // place of 403 comes from the size. The result of the send is not checked, because the server
    // may answer and close before it has taken the whole body.
    over.send(request_text("POST", "/alldata/_bulk_docs", KEY_HEADER, at_limit + " "));
    auto too_large = over.read();
    ASSERT_TRUE(too_large);
    EXPECT_EQ(too_large->result_int(), 413);
    EXPECT_EQ(too_large->body(), "");
    EXPECT_EQ(served.secured.reached->count, 0);
}

TEST(SecurityWire, TheTillsOwnAppIsServedWithTheSecretOverLoopback) {
    const ServedSecuredApp served(boost::asio::ip::make_address("127.0.0.1"));
    WireClient client(served.endpoint);
    // Loopback alone is not enough: without the secret this peer also gets 401. The same
    // connection then carries the later requests, so it must stay usable after a refusal.
    EXPECT_EQ(status_of(client, request_text("GET", "/alldata", "")), 401);
    EXPECT_EQ(status_of(client, request_text("GET", "/alldata", SECRET_HEADER)), 200);
    {
        const std::lock_guard lock(served.secured.reached->mutex);
        EXPECT_EQ(served.secured.reached->user, "primary");
    }
    EXPECT_EQ(status_of(client, request_text("DELETE", "/alldata/x", SECRET_HEADER)), 405);
    // The preflight carries no secret, as browsers send none of the page's own header values with
    // it, and must still be answered.
    client.send(request_text("OPTIONS", "/alldata", "Origin: tezgaro://localhost\r\n"));
    auto preflight = client.read();
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->result_int(), 204);
    EXPECT_EQ(preflight->base()["Access-Control-Allow-Origin"], "tezgaro://localhost");
    EXPECT_EQ(preflight->base()["Access-Control-Allow-Headers"],
              "Content-Type, Authorization, X-Requested-With, Accept, Origin, X-Pairing-Key");
}

}  // namespace
