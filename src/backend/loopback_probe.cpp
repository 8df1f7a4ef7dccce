/*
 * Reports whether a blocking TCP connect succeeds and closes the socket either way. The hub's
 * start polls it with the endpoint that probe_endpoint_of derives from the listener's bound
 * address.
 */
#include "backend/loopback_probe.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace tezgaro::backend {

using boost::asio::ip::tcp;

bool endpoint_accepts(const tcp::endpoint& endpoint) {
    const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool accepted = ::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0;
    ::close(fd);
    return accepted;
}

bool loopback_port_accepts(uint16_t port) {
    return endpoint_accepts(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
}

tcp::endpoint probe_endpoint_of(const tcp::endpoint& bound) {
    const auto address = bound.address();
    // A listener on every IPv4 address at port 8080 is probed at IPv4 loopback, port 8080.
    if (!address.is_unspecified()) return bound;
    if (address.is_v6()) return {boost::asio::ip::address_v6::loopback(), bound.port()};
    return {boost::asio::ip::address_v4::loopback(), bound.port()};
}

}  // namespace tezgaro::backend
