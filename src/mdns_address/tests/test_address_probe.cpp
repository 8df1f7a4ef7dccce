// Choosing a service's address: the preference list, the probes run together, the memory of unreachable
// services, and the real TCP probe on loopback listeners. Other addresses here are data only: the scripted
// probe never touches a network.
#include "mdns_address/address_probe.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using asio::ip::address_v4;
using asio::ip::make_address;
using namespace tezgaro::mdns_address;

std::vector<asio::ip::address> addresses(std::initializer_list<const char*> texts) {
    std::vector<asio::ip::address> out;
    for (const char* text : texts) out.push_back(make_address(text));
    return out;
}

// Answers for the listed addresses only, and counts its calls.
struct ScriptedProbe {
    std::set<std::string> answering;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    Probe probe() const {
        return [answering = answering, calls = calls](const address_v4& address, uint16_t) {
            ++*calls;
            return answering.contains(address.to_string());
        };
    }
};

std::optional<std::string> text(const std::optional<address_v4>& address) {
    if (!address) return std::nullopt;
    return address->to_string();
}

TEST(MdnsAddress, PreferenceListDropsOtherFamiliesAndDuplicates) {
    const auto list = preference_list(addresses({"127.0.0.1", "192.168.1.20", "169.254.3.4", "fe80::1", "100.70.0.1",
                                                 "203.0.113.5", "10.0.0.5", "192.168.1.20", "10.0.0.5"}));
    std::vector<std::string> got;
    for (const auto& address : list) got.push_back(address.to_string());
    EXPECT_EQ(got,
              (std::vector<std::string>{"10.0.0.5", "192.168.1.20", "203.0.113.5", "100.70.0.1", "169.254.3.4",
                                        "127.0.0.1"}));
}

TEST(MdnsAddress, TheMostPreferredAnsweringAddressIsChosen) {
    const auto set = addresses({"127.0.0.1", "192.168.1.20", "169.254.3.4", "10.0.0.5"});
    const struct {
        std::set<std::string> answering;
        std::optional<std::string> chosen;
    } cases[] = {
        {{"192.168.1.20", "10.0.0.5"}, "10.0.0.5"},
        {{"169.254.3.4", "192.168.1.20"}, "192.168.1.20"},
        {{"127.0.0.1"}, "127.0.0.1"},  // loopback is last, not excluded
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        ScriptedProbe scripted{.answering = c.answering};
        EXPECT_EQ(text(sorted_ipv4s(set, 5984, scripted.probe())), c.chosen);
        EXPECT_EQ(*scripted.calls, 4);  // every address is probed, however early one answers
    }
}

TEST(MdnsAddress, ProbesRunTogether) {
    // Each probe waits until all have begun: probes started one after another would never get there.
    constexpr int COUNT = 4;
    std::mutex m;
    std::condition_variable all_begun;
    int begun = 0;
    const Probe probe = [&](const address_v4& address, uint16_t) {
        std::unique_lock lock(m);
        ++begun;
        all_begun.notify_all();
        const bool together = all_begun.wait_for(lock, std::chrono::seconds(30), [&] { return begun == COUNT; });
        return together && address.to_string() != "10.0.0.1";
    };
    const auto chosen = sorted_ipv4s(addresses({"10.0.0.4", "10.0.0.3", "10.0.0.2", "10.0.0.1"}), 5984, probe);
    EXPECT_EQ(text(chosen), "10.0.0.2");
    EXPECT_EQ(begun, COUNT);
}

TEST(MdnsAddress, AThrowingProbeCountsAsUnanswered) {
    const Probe probe = [](const address_v4& address, uint16_t) -> bool {
        if (address.to_string() == "10.0.0.1") throw std::runtime_error("probe failed");
        return true;
    };
    EXPECT_EQ(text(sorted_ipv4s(addresses({"10.0.0.1", "10.0.0.2"}), 5984, probe)), "10.0.0.2");
}

TEST(MdnsAddress, WithoutIpv4AddressesNothingIsProbed) {
    ScriptedProbe scripted{.answering = {"10.0.0.1"}};
    EXPECT_EQ(sorted_ipv4s(addresses({"fe80::1"}), 5984, scripted.probe()), std::nullopt);
    std::vector<UnreachableService> unreachable;
    EXPECT_EQ(service_ipv4s(unreachable, "Ana kasa", 5984, {}, scripted.probe()), std::nullopt);
    ASSERT_EQ(unreachable.size(), 1u);
    EXPECT_TRUE(unreachable[0].addresses.empty());
    EXPECT_EQ(service_ipv4s(unreachable, "Ana kasa", 5984, {}, scripted.probe()), std::nullopt);
    EXPECT_EQ(unreachable.size(), 1u);
    EXPECT_EQ(*scripted.calls, 0);
}

TEST(MdnsAddress, AnUnreachableServiceIsProbedAgainOnlyWhenItChanges) {
    std::vector<UnreachableService> unreachable;
    ScriptedProbe silent;
    const auto set = addresses({"192.168.1.20", "10.0.0.5"});
    EXPECT_EQ(service_ipv4s(unreachable, "Ana kasa", 5984, set, silent.probe()), std::nullopt);
    ASSERT_EQ(unreachable.size(), 1u);
    EXPECT_EQ(unreachable[0].addresses, preference_list(set));
    EXPECT_EQ(*silent.calls, 2);

    // The same service again: remembered, so not probed.
    EXPECT_EQ(service_ipv4s(unreachable, "Ana kasa", 5984, addresses({"10.0.0.5", "192.168.1.20", "10.0.0.5"}),
                            silent.probe()),
              std::nullopt);
    EXPECT_EQ(*silent.calls, 2);

    // Another name, port or address set is probed again.
    ScriptedProbe answering{.answering = {"10.0.0.5", "10.0.0.6"}};
    EXPECT_EQ(text(service_ipv4s(unreachable, "Ana kasa 2", 5984, set, answering.probe())), "10.0.0.5");
    EXPECT_EQ(text(service_ipv4s(unreachable, "Ana kasa", 5985, set, answering.probe())), "10.0.0.5");
    EXPECT_EQ(text(service_ipv4s(unreachable, "Ana kasa", 5984, addresses({"10.0.0.6"}), answering.probe())),
              "10.0.0.6");
    EXPECT_EQ(*answering.calls, 5);
    EXPECT_EQ(unreachable.size(), 1u);  // a service that answered is never remembered
}

TEST(TcpProbeWorker, AnswersForALoopbackListenerOnly) {
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io, {make_address("127.0.0.2"), 0});
    const uint16_t port = listener.local_endpoint().port();
    EXPECT_TRUE(tcp_probe_worker(asio::ip::make_address_v4("127.0.0.2"), port));
    EXPECT_FALSE(tcp_probe_worker(asio::ip::make_address_v4("127.0.0.3"), port));  // refused at once
    EXPECT_EQ(text(sorted_ipv4s(addresses({"127.0.0.3", "127.0.0.2"}), port)), "127.0.0.2");
}

}  // namespace
