// Which networks are scanned, in which order their addresses are probed, and the shared probe queue.
#include "printer/subnet_scan_private.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace tezgaro;
using namespace tezgaro::printer;
using boost::asio::ip::make_address;
using boost::asio::ip::make_address_v4;

// Index and name are fixed, so two calls with the same address and prefix describe the same
// interface; the duplicate case below relies on this.
network::InterfaceAddress iface(const std::string& address, uint8_t prefix, bool up = true) {
    return network::InterfaceAddress{
        .index = 2, .name = "v0", .address = make_address(address), .prefix_length = prefix, .up = up};
}

std::vector<std::string> texts(const std::vector<boost::asio::ip::address_v4>& addresses) {
    std::vector<std::string> out;
    for (const auto& a : addresses) out.push_back(a.to_string());
    return out;
}

// Runs both stages, the choice of networks and then the ordering of their addresses, so the
// expectations cover them together.
std::vector<std::string> queue_of(std::vector<network::InterfaceAddress> interfaces) {
    return texts(scan_queue(scan_networks(interfaces)));
}

TEST(SubnetScan, CandidatesComeNearestFirstAndTheUpperSideContinuesAlone) {
    const auto queue = queue_of({iface("10.77.0.10", 24)});
    ASSERT_EQ(queue.size(), 253u);  // .1 to .254 without .10
    const std::vector<std::string> head = {"10.77.0.9", "10.77.0.11", "10.77.0.8", "10.77.0.12"};
    EXPECT_EQ(std::vector(queue.begin(), queue.begin() + 4), head);
    // Below and above alternate while both sides last: the address k below .10 sits at index
    // 2(k-1), so .1 (k = 9) is at 16 and its partner .19 at 17. From index 18 on only the upper
    // side is left.
    EXPECT_EQ(queue[16], "10.77.0.1");
    EXPECT_EQ(queue[17], "10.77.0.19");
    EXPECT_EQ(queue[18], "10.77.0.20");
    EXPECT_EQ(queue.back(), "10.77.0.254");
    // The network address, the interface's own address and the broadcast address must stay out of
    // the queue.
    for (const char* never : {"10.77.0.0", "10.77.0.10", "10.77.0.255"}) {
        EXPECT_EQ(std::ranges::count(queue, never), 0) << never;
    }
}

// A /30 has two hosts, so one remains beside the own address, while /31 and /32 give none. The /16
// shows the cap of 4096 addresses. Loopback, link-local, IPv6 and interfaces that are down add
// nothing.
TEST(SubnetScan, NetworkSizesAndFiltersDecideWhatIsScanned) {
    const struct {
        std::vector<network::InterfaceAddress> interfaces;
        size_t queued;
    } cases[] = {
        {{iface("10.77.3.3", 16)}, 4096},
        {{iface("10.77.0.1", 30)}, 1},
        {{iface("10.77.0.1", 31)}, 0},
        {{iface("10.77.0.1", 32)}, 0},
        {{iface("127.0.0.1", 8)}, 0},
        {{iface("169.254.7.7", 16)}, 0},
        {{iface("10.77.0.10", 24, false)}, 0},
        {{iface("fe80::1", 64)}, 0},
        {{iface("10.77.0.10", 24), iface("10.77.0.10", 24)}, 253},  // the same triple twice counts once
        {{iface("10.77.0.10", 24), iface("10.77.0.20", 24)}, 254},  // two own addresses: each probes the other
        {{iface("10.77.0.10", 24), iface("10.78.0.10", 24)}, 506},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scan_queue(scan_networks(c.interfaces)).size(), c.queued)
            << c.interfaces.front().address.to_string() << "/" << int(c.interfaces.front().prefix_length);
    }
    const auto sixteen = queue_of({iface("10.77.3.3", 16)});
    EXPECT_EQ(sixteen.front(), "10.77.3.2");
    EXPECT_EQ(sixteen.back(), "10.77.16.1");  // 770 below reach the network's start; the upper side goes on
}

// Both interfaces lie in the same /24, so nearly all their candidates overlap; a set as large as
// the queue proves that no address is repeated.
TEST(SubnetScan, AddressesOfOneNetworkAreNotQueuedAgainByTheNext) {
    const auto queue = queue_of({iface("10.77.0.10", 24), iface("10.77.0.20", 24)});
    std::set<std::string> unique(queue.begin(), queue.end());
    EXPECT_EQ(unique.size(), queue.size());
}

TEST(SubnetScan, WorkersShareOneQueueAndProbeEachAddressOnce) {
    std::vector<boost::asio::ip::address_v4> queue;
    for (uint32_t i = 1; i <= 200; ++i) queue.emplace_back(0x0A4D0000u + i);
    std::mutex m;
    // A multiset keeps repeats, so a second probe of one address would raise its size above 200; a
    // plain set would hide it.
    std::multiset<uint32_t> probed;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    const Probe probe = [&](const boost::asio::ip::address_v4& a, std::chrono::milliseconds timeout) {
        const int now = ++running;
        // Raises the recorded peak without a lock. A failed exchange reloads `seen`, and the loop
        // ends once this thread's count is stored or another has stored one at least as high.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {}
        EXPECT_LE(timeout, std::chrono::milliseconds(350));
        {
            std::lock_guard lock(m);
            probed.insert(a.to_uint());
        }
        // Yields while this probe still counts as running and the lock is already released, giving
        // other workers a chance to overlap with it.
        std::this_thread::yield();
        --running;
        return a.to_uint() % 50 == 0;
    };
    const auto found = run_scan(queue, probe, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    EXPECT_EQ(probed.size(), 200u);
    EXPECT_EQ(std::set<uint32_t>(probed.begin(), probed.end()).size(), 200u);
    EXPECT_LE(most.load(), 32);
    // A probe succeeds when the address is divisible by 50. As 0x0A4D0000 leaves 32, the hits are
    // .18, .68, .118 and .168.
    EXPECT_EQ(found.size(), 4u);
}

TEST(SubnetScan, NothingIsProbedOnceTheDeadlineHasPassed) {
    std::atomic<int> probes{0};
    // The probe counts itself and reports success, so a single call would show in both checks
    // below.
    const Probe probe = [&](const auto&, auto) { return ++probes, true; };
    const auto found = run_scan({make_address_v4("10.77.0.5")}, probe, std::chrono::steady_clock::now());
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(probes.load(), 0);
}

}  // namespace
