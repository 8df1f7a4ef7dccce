// The order in which the addresses of a resolved service are tried. Addresses here are data only.
#include "mdns_address/lan_preference_private.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::make_address_v4;
using tezgaro::mdns_address::lan_preference_class;
using tezgaro::mdns_address::sort_ipv4_by_lan_preference;

std::vector<std::string> sorted(std::initializer_list<const char*> texts) {
    std::vector<address_v4> addresses;
    for (const char* text : texts) addresses.push_back(make_address_v4(text));
    sort_ipv4_by_lan_preference(addresses);
    std::vector<std::string> out;
    for (const auto& address : addresses) out.push_back(address.to_string());
    return out;
}

TEST(LanPreference, ClassesAndTheirBorders) {
    const std::pair<const char*, int> cases[] = {
        {"0.0.0.0", 3},         {"0.1.2.3", 1},     {"127.0.0.1", 3},   {"127.255.255.255", 3}, {"126.255.255.255", 1},
        {"169.254.1.2", 2},     {"169.253.0.1", 1}, {"169.255.0.1", 1}, {"10.0.0.5", 0},        {"10.255.255.255", 0},
        {"11.0.0.1", 1},        {"172.15.0.1", 1},  {"172.16.0.1", 0},  {"172.31.255.255", 0},  {"172.32.0.1", 1},
        {"192.168.1.2", 0},     {"192.169.0.1", 1}, {"192.167.0.1", 1}, {"100.63.255.255", 1},  {"100.64.0.0", 2},
        {"100.127.255.255", 2}, {"100.128.0.0", 1}, {"8.8.8.8", 1},     {"255.255.255.255", 1},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(lan_preference_class(make_address_v4(text)), expected) << text;
}

TEST(LanPreference, ClassThenNumericValue) {
    EXPECT_EQ(
        sorted({"127.0.0.1", "169.254.1.2", "8.8.8.8", "192.168.1.10", "10.0.0.5", "192.168.1.2"}),
        (std::vector<std::string>{"10.0.0.5", "192.168.1.2", "192.168.1.10", "8.8.8.8", "169.254.1.2", "127.0.0.1"}));
    // Numeric, not textual, within a class.
    EXPECT_EQ(sorted({"10.0.0.10", "10.0.0.9", "172.16.0.1", "10.1.0.0"}),
              (std::vector<std::string>{"10.0.0.9", "10.0.0.10", "10.1.0.0", "172.16.0.1"}));
    // Duplicates end up side by side; 0.0.0.0 goes behind loopback.
    EXPECT_EQ(sorted({"192.168.1.2", "0.0.0.0", "10.0.0.1", "127.0.0.1", "192.168.1.2", "100.64.0.1", "10.0.0.1"}),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.1", "192.168.1.2", "192.168.1.2", "100.64.0.1", "0.0.0.0",
                                        "127.0.0.1"}));
    EXPECT_TRUE(sorted({}).empty());
}

// The announced list: shared address space (100.64.0.0/10) goes behind public addresses, and only that block
// of 100.0.0.0/8 does.
TEST(LanPreference, AnnouncedOrderOfSixAddresses) {
    EXPECT_EQ(
        sorted({"192.168.1.20", "10.0.0.5", "100.70.1.1", "8.8.8.8", "127.0.0.1", "169.254.3.4"}),
        (std::vector<std::string>{"10.0.0.5", "192.168.1.20", "8.8.8.8", "100.70.1.1", "169.254.3.4", "127.0.0.1"}));
    EXPECT_EQ(lan_preference_class(make_address_v4("100.200.1.1")), 1);
    EXPECT_EQ(sorted({"100.70.1.1", "100.200.1.1", "8.8.8.8"}),
              (std::vector<std::string>{"8.8.8.8", "100.200.1.1", "100.70.1.1"}));
}

}  // namespace
