/*
 * Checks the address decisions on hand-built lists and, in the last test, the netlink reader
 * against the running machine. The position of an entry in a list plays the part of kernel order,
 * and interface indices join addresses to routes. The table-driven tests print the case's name on
 * failure.
 */
#include "network/network_status.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tezgaro::network {
namespace {

namespace ip = boost::asio::ip;

InterfaceAddress entry(int index, const char* address, bool up = true) {
    InterfaceAddress e;
    e.index = index;
    e.address = ip::make_address(address);
    e.up = up;
    return e;
}

TEST(NetworkState, OnlyUpRoutableAddressesCountAsConnected) {
    struct Case {
        const char* name;
        std::vector<InterfaceAddress> addresses;
        std::string_view want;
    };
    const std::vector<Case> cases = {
        {"empty list", {}, STATE_DISCONNECTED},
        {"loopback only", {entry(1, "127.0.0.1"), entry(1, "::1")}, STATE_DISCONNECTED},
        {"other 127/8 address", {entry(2, "127.5.6.7")}, STATE_DISCONNECTED},
        {"ipv4 link-local", {entry(2, "169.254.10.20")}, STATE_DISCONNECTED},
        {"ipv6 link-local", {entry(2, "fe80::1")}, STATE_DISCONNECTED},
        {"fe81 is not link-local", {entry(2, "fe81::1")}, STATE_CONNECTED},
        {"169.253 is routable", {entry(2, "169.253.0.1")}, STATE_CONNECTED},
        {"global ipv6 on an up link", {entry(2, "2001:db8::5")}, STATE_CONNECTED},
        {"lan address on a down link", {entry(2, "198.18.0.5", false)}, STATE_DISCONNECTED},
        {"one usable among others",
         {entry(1, "127.0.0.1"), entry(2, "198.18.0.5", false), entry(3, "198.18.1.5")},
         STATE_CONNECTED},
    };
    // EXPECT rather than ASSERT, so one failing case does not hide the ones after it.
    for (const auto& c : cases) EXPECT_EQ(network_state(c.addresses), c.want) << c.name;
}

TEST(LocalIpv4, TakesTheFirstIpv4OfADefaultRouteInterfaceInKernelOrder) {
    const std::vector<InterfaceAddress> addresses = {entry(1, "127.0.0.1"), entry(2, "198.18.0.9"),
                                                     entry(3, "2001:db8::1"), entry(3, "198.18.1.7"),
                                                     entry(3, "198.18.1.8")};
    const std::vector<int> routes = {3};
    const auto got = local_ipv4(addresses, routes);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->to_string(), "198.18.1.7");
}

TEST(LocalIpv4, NoDefaultRouteFailsWithLocalIpEvenWithLanAddresses) {
    const std::vector<InterfaceAddress> addresses = {entry(2, "198.18.0.9")};
    // Covers two ways to match nothing: no default route at all, and one through interface 7,
    // which has no address in the list.
    for (const std::vector<int>& routes : {std::vector<int>{}, std::vector<int>{7}}) {
        const auto got = local_ipv4(addresses, routes);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().detail, LOCAL_IP_MISSING);
    }
}

// The entry's index matches the route, yet it is skipped for being IPv6, and the lookup runs off
// the end of the list.
TEST(LocalIpv4, AnIpv6OnlyDefaultRouteInterfaceHasNoLocalIp) {
    const std::vector<InterfaceAddress> addresses = {entry(3, "2001:db8::1")};
    const std::vector<int> routes = {3};
    EXPECT_FALSE(local_ipv4(addresses, routes).has_value());
}

// A primary on a LAN of one switch (no gateway, so no default route) named itself 127.0.0.1 to its peers: the
// kitchen display's link and the node's address pointed at the tablet's own loopback.
TEST(LanIpv4, APrimaryOnALanWithoutADefaultRouteNamesItsLanAddressNotLoopback) {
    struct Case {
        const char* name;
        std::vector<InterfaceAddress> addresses;
        std::vector<int> routes;
        const char* want;  // nullptr: no address
    };
    // In the second case the empty route list makes the first pass fail; the fallback then rejects
    // loopback, link-local and the down interface 3, and takes interface 4. In the third,
    // interface 3 has the route but no IPv4 address, so the fallback answers with interface 4
    // although it carries no route.
    const std::vector<Case> cases = {
        {"default route wins", {entry(2, "198.18.0.9"), entry(3, "198.18.1.7")}, {3}, "198.18.1.7"},
        {"no default route: the first usable",
         {entry(1, "127.0.0.1"), entry(2, "169.254.3.3"), entry(3, "198.18.0.1", false), entry(4, "198.18.0.2")},
         {},
         "198.18.0.2"},
        {"an ipv6-only default route falls back", {entry(3, "2001:db8::1"), entry(4, "198.18.0.4")}, {3}, "198.18.0.4"},
        {"loopback and link-local only", {entry(1, "127.0.0.1"), entry(2, "169.254.3.3")}, {}, nullptr},
    };
    for (const auto& c : cases) {
        const auto got = lan_ipv4(c.addresses, c.routes);
        if (c.want == nullptr) {
            // ASSERT leaves the test here, because `error()` may only be called when there is no
            // value.
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_EQ(got.error().detail, LOCAL_IP_MISSING) << c.name;
        } else {
            ASSERT_TRUE(got.has_value()) << c.name;
            EXPECT_EQ(got->to_string(), c.want) << c.name;
        }
    }
}

TEST(InterfaceAddresses, TheLoopbackInterfaceIsListedUp) {
    // Every namespace has lo; its 127.0.0.1 is there when lo is up (the test host's is).
    const auto addresses = interface_addresses();
    // Must hold before the list is dereferenced below; the system's error text is printed if it
    // does not.
    ASSERT_TRUE(addresses.has_value()) << addresses.error().text();
    bool found = false;
    for (const auto& a : *addresses) {
        if (a.address == ip::make_address("127.0.0.1")) {
            found = true;
            EXPECT_TRUE(a.up);
            EXPECT_TRUE(a.loopback);
            EXPECT_EQ(a.prefix_length, 8);
            EXPECT_EQ(a.name, "lo");
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tezgaro::network
