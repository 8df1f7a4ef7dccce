// The one address to use of a service found over mDNS: its IPv4 addresses in LAN preference order without
// duplicates, all probed at once with a TCP connection, the most preferred one that answered.
#pragma once

#include "mdns_address/browse_results.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tezgaro::mdns_address {

inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{500};

// A service the browse could not reach, remembered for the rest of one browse run.
using UnreachableService = ServiceEntry;

// Whether the address accepts a connection on the port; runs on a probe thread of its own.
using Probe = std::function<bool(const boost::asio::ip::address_v4& address, uint16_t port)>;

// Connects within PROBE_TIMEOUT and closes again at once, sending nothing.
bool tcp_probe_worker(const boost::asio::ip::address_v4& address, uint16_t port);
// The same within `limit`: a listener whose queue is full, or a peer that drops the packets, is "no" once it
// has passed.
bool tcp_connects_within(const boost::asio::ip::address_v4& address, uint16_t port, std::chrono::milliseconds limit);

// The IPv4 addresses of the set (other families left out), sorted by preference, each once.
std::vector<boost::asio::ip::address_v4> preference_list(std::span<const boost::asio::ip::address> addresses);

// One probe thread per address, all started before any is joined; the first address in list order whose
// probe answered. An empty list starts no thread.
std::optional<boost::asio::ip::address_v4> first_answering(std::span<const boost::asio::ip::address_v4> list,
                                                           uint16_t port, const Probe& probe);

// The secondary's search for its primary.
std::optional<boost::asio::ip::address_v4> sorted_ipv4s(std::span<const boost::asio::ip::address> addresses,
                                                        uint16_t port, const Probe& probe = tcp_probe_worker);

// The browse for primaries: a service remembered in `unreachable` with the same name, port and addresses is
// not probed again; one that answers nobody is remembered.
std::optional<boost::asio::ip::address_v4> service_ipv4s(std::vector<UnreachableService>& unreachable,
                                                         std::string_view name, uint16_t port,
                                                         std::span<const boost::asio::ip::address> addresses,
                                                         const Probe& probe = tcp_probe_worker);

}  // namespace tezgaro::mdns_address
