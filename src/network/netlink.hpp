// The kernel's interface, address and route tables, read over rtnetlink.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tezgaro::network {

// A failed netlink conversation: the system's error number.
struct NetlinkError {
    int errno_value = 0;
    std::string text() const;  // the system's text for the error number
};

// One unicast address of an interface whose duplicate-address detection has finished, in kernel order.
struct InterfaceAddress {
    int index = 0;     // the interface's index
    std::string name;  // the interface's name ("eth0")
    boost::asio::ip::address address;
    uint8_t prefix_length = 0;  // IPv4 entries keep theirs for subnet tests
    bool up = false;            // operational state UP, or UNKNOWN while running (loopback, some tunnels)
    bool loopback = false;      // the interface is a loopback interface
    bool multicast = false;     // the interface can carry multicast
};

std::expected<std::vector<InterfaceAddress>, NetlinkError> interface_addresses();

// The indices of the interfaces that carry an IPv4 default route (0.0.0.0/0) in the main table, in route order.
std::expected<std::vector<int>, NetlinkError> default_route_interfaces();

// True when `peer` lies in the IPv4 subnet of `own` (same network under the prefix length).
bool same_ipv4_subnet(const boost::asio::ip::address_v4& own, uint8_t prefix_length,
                      const boost::asio::ip::address_v4& peer);

// A non-blocking netlink socket that becomes readable whenever a link or an IPv4 address changes; the caller
// owns the descriptor. What arrives on it is only a signal to read the tables again.
std::expected<int, NetlinkError> open_change_socket();

}  // namespace tezgaro::network
