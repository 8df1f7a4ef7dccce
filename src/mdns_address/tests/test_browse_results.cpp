// The master browse's kept services and probe answers. Addresses here are data only; no probe touches a network.
#include "mdns_address/browse_results.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using boost::asio::ip::make_address_v4;
using namespace tezgaro::mdns_address;

ServiceEntry entry(std::string name, uint16_t port, std::initializer_list<const char*> addresses) {
    ServiceEntry out{.name = std::move(name), .port = port, .addresses = {}};
    for (const char* text : addresses) out.addresses.push_back(make_address_v4(text));
    return out;
}

TEST(ContainsServiceEntry, EqualOnlyInNamePortAndAddressPositions) {
    const std::vector<ServiceEntry> kept = {entry("Ana kasa", 5984, {"192.168.1.20", "10.0.0.5"}),
                                            entry("Kasa 2", 5984, {})};
    EXPECT_TRUE(contains_service_entry(entry("Ana kasa", 5984, {"192.168.1.20", "10.0.0.5"}), kept));
    EXPECT_TRUE(contains_service_entry(entry("Kasa 2", 5984, {}), kept));
    const ServiceEntry others[] = {
        entry("Ana kasa", 5984, {"10.0.0.5", "192.168.1.20"}),  // same addresses, other order
        entry("Ana kasa", 5984, {"192.168.1.20"}),
        entry("Ana kasa", 5984, {"192.168.1.20", "10.0.0.5", "10.0.0.5"}),
        entry("Ana kasa", 5985, {"192.168.1.20", "10.0.0.5"}),
        entry("ana kasa", 5984, {"192.168.1.20", "10.0.0.5"}),
        entry("Kasa 2", 5984, {"127.0.0.1"}),
    };
    for (const auto& other : others) EXPECT_FALSE(contains_service_entry(other, kept)) << other.name;
    EXPECT_FALSE(contains_service_entry(kept[0], {}));
}

TEST(JoinProbeResults, AProbeThatThrowsCountsAsUnreachable) {
    std::vector<std::future<bool>> probes;
    std::vector<std::thread> threads;
    const auto start = [&](auto body) {
        std::packaged_task<bool()> task(body);
        probes.push_back(task.get_future());
        threads.emplace_back(std::move(task));
    };
    start([] { return true; });
    start([]() -> bool { throw std::runtime_error("probe failed"); });
    start([] { return false; });
    start([] { return true; });
    EXPECT_EQ(join_probe_results(std::move(probes)), (std::vector<bool>{true, false, false, true}));
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(join_probe_results({}).empty());
}

}  // namespace
