/*
 * Turns the kernel's address and route lists into a connectivity state and the machine's own IPv4
 * address. The functions that take spans decide over lists handed to them and do no reading; those
 * without parameters read the tables over netlink, pass them on and turn a failed read into a
 * state or an error text. The LAN lookup runs the default-route lookup first and adds a second,
 * wider pass.
 */
#include "network/network_status.hpp"

#include <algorithm>

namespace tezgaro::network {

namespace {

LocalIpError local_ip_error(std::string detail) { return LocalIpError{std::move(detail)}; }

}  // namespace

bool is_loopback(const boost::asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
    return address.to_v6() == boost::asio::ip::address_v6::loopback();
}

bool is_link_local(const boost::asio::ip::address& address) {
    if (address.is_v4()) {
        const auto b = address.to_v4().to_bytes();
        return b[0] == 169 && b[1] == 254;
    }
    const auto b = address.to_v6().to_bytes();
    // Both bytes must match in full, so fe81::1 is not link-local here and can count as a usable
    // address.
    return b[0] == 0xFE && b[1] == 0x80;
}

std::string_view network_state(std::span<const InterfaceAddress> addresses) {
    const bool usable = std::any_of(addresses.begin(), addresses.end(), [](const InterfaceAddress& a) {
        return a.up && !is_loopback(a.address) && !is_link_local(a.address);
    });
    return usable ? STATE_CONNECTED : STATE_DISCONNECTED;
}

std::string network_status() {
    const auto addresses = interface_addresses();
    // An unreadable list is told apart from an empty one, which is read successfully and gives
    // "disconnected".
    if (!addresses) return std::string(STATE_UNKNOWN);
    return std::string(network_state(*addresses));
}

std::expected<boost::asio::ip::address_v4, LocalIpError> local_ipv4(std::span<const InterfaceAddress> addresses,
                                                                    std::span<const int> default_route_interfaces) {
    // The outer loop walks the addresses, so their order decides, not the order of the routes:
    // with routes {5, 3} and addresses on 3 and then 5, interface 3's address is returned.
    for (const auto& entry : addresses) {
        if (!entry.address.is_v4()) continue;
        if (std::find(default_route_interfaces.begin(), default_route_interfaces.end(), entry.index) ==
            default_route_interfaces.end()) {
            continue;
        }
        return entry.address.to_v4();
    }
    return std::unexpected(local_ip_error(std::string(LOCAL_IP_MISSING)));
}

std::expected<std::string, LocalIpError> get_local_ip() {
    const auto routes = default_route_interfaces();
    if (!routes)
        return std::unexpected(local_ip_error(std::string(LOCAL_IP_TABLES_UNREADABLE) + "\n" + routes.error().text()));
    const auto addresses = interface_addresses();
    if (!addresses) {
        return std::unexpected(
            local_ip_error(std::string(LOCAL_IP_TABLES_UNREADABLE) + "\n" + addresses.error().text()));
    }
    auto address = local_ipv4(*addresses, *routes);
    if (!address) return std::unexpected(std::move(address.error()));
    return address->to_string();
}

std::expected<boost::asio::ip::address_v4, LocalIpError> lan_ipv4(std::span<const InterfaceAddress> addresses,
                                                                  std::span<const int> default_route_interfaces) {
    // This first pass ignores the `up` flag; only the fallback below requires it.
    if (auto routed = local_ipv4(addresses, default_route_interfaces)) return routed;
    for (const auto& entry : addresses) {
        if (entry.up && entry.address.is_v4() && !is_loopback(entry.address) && !is_link_local(entry.address))
            return entry.address.to_v4();
    }
    return std::unexpected(local_ip_error(std::string(LOCAL_IP_MISSING)));
}

std::expected<std::string, LocalIpError> get_lan_ip() {
    const auto routes = default_route_interfaces();
    const auto addresses = interface_addresses();
    // Either failed read ends the lookup, even though the fallback pass could work without routes.
    if (!routes || !addresses) return std::unexpected(local_ip_error(std::string(LOCAL_IP_TABLES_UNREADABLE)));
    auto address = lan_ipv4(*addresses, *routes);
    if (!address) return std::unexpected(std::move(address.error()));
    return address->to_string();
}

}  // namespace tezgaro::network
