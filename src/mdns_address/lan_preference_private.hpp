// The order in which the addresses of a service found over mDNS are tried: private LAN ranges first, then
// other addresses, then link-local and shared space, loopback and 0.0.0.0 last; within a class by value.
#pragma once

#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <span>

namespace tezgaro::mdns_address {

// 0 private, 1 other, 2 link-local or shared address space, 3 unspecified or loopback.
uint8_t lan_preference_class(const boost::asio::ip::address_v4& address);

// Stable: equal addresses end up next to each other, so neighbours can be compared to drop duplicates.
void sort_ipv4_by_lan_preference(std::span<boost::asio::ip::address_v4> addresses);

}  // namespace tezgaro::mdns_address
