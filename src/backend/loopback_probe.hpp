// Whether something accepts TCP connections at an address and port: an ordinary blocking connect, closed at once.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace tezgaro::backend {

bool loopback_port_accepts(uint16_t port);
bool endpoint_accepts(const boost::asio::ip::tcp::endpoint& endpoint);

// Where a listener bound to `bound` is reached from this machine: the address itself, or loopback for a
// listener on every address.
boost::asio::ip::tcp::endpoint probe_endpoint_of(const boost::asio::ip::tcp::endpoint& bound);

}  // namespace tezgaro::backend
