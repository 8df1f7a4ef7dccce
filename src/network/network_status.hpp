// The bodies of the commands `network_status` and `get_local_ip`: whether the machine has any usable network, and
// its own IPv4 address on the network of its default route. Both block on netlink; callers run them on the pool.
#pragma once

#include "network/netlink.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tezgaro::network {

inline constexpr std::string_view STATE_CONNECTED = "connected";
inline constexpr std::string_view STATE_DISCONNECTED = "disconnected";
inline constexpr std::string_view STATE_UNKNOWN = "unknown";

inline constexpr std::string_view LOCAL_IP_CODE = "local_ip";
inline constexpr std::string_view LOCAL_IP_MISSING =
    "The Local IP Address wasn't available in the network interfaces list/table";
inline constexpr std::string_view LOCAL_IP_TABLES_UNREADABLE =
    "An error occurred executing the underlying strategy error.";

// Why the machine's own address could not be found: the lookup's text.
struct LocalIpError {
    std::string detail;
};

bool is_loopback(const boost::asio::ip::address& address);    // 127/8 and ::1
bool is_link_local(const boost::asio::ip::address& address);  // 169.254/16 and exactly fe80::/16

// "connected" when an entry is up, neither loopback nor link-local; "disconnected" otherwise.
std::string_view network_state(std::span<const InterfaceAddress> addresses);

// The command's reply: the state of the interface list, "unknown" when the list cannot be read.
std::string network_status();

// The first IPv4 address, in kernel order, of an interface carrying an IPv4 default route.
std::expected<boost::asio::ip::address_v4, LocalIpError> local_ipv4(std::span<const InterfaceAddress> addresses,
                                                                    std::span<const int> default_route_interfaces);

// The command's reply: that address in dotted decimal, or the lookup's text (the command answers it as
// `local_ip`).
std::expected<std::string, LocalIpError> get_local_ip();

// The address a server exposed on the LAN is reached at: local_ipv4's, else (a LAN without a gateway, where
// there is no default route) the first IPv4 address of an interface that is up and neither loopback nor
// link-local. Loopback is never the answer: peers cannot reach it.
std::expected<boost::asio::ip::address_v4, LocalIpError> lan_ipv4(std::span<const InterfaceAddress> addresses,
                                                                  std::span<const int> default_route_interfaces);

// lan_ipv4 of this machine's tables, in dotted decimal.
std::expected<std::string, LocalIpError> get_lan_ip();

}  // namespace tezgaro::network
