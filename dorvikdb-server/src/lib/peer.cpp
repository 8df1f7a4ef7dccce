/*
 * Converts between a Boost.Asio TCP endpoint and PeerAddress, and renders a PeerAddress as text
 * through that conversion.
 */
#include "dorvikdb/server/peer_endpoint.hpp"

#include <algorithm>

namespace dorvikdb::server {

PeerAddress peer_address(const boost::asio::ip::tcp::endpoint& endpoint) {
    PeerAddress peer{.v6 = endpoint.address().is_v6(), .port = endpoint.port()};
    if (peer.v6) {
        peer.bytes = endpoint.address().to_v6().to_bytes();
    } else {
        const auto v4 = endpoint.address().to_v4().to_bytes();
        // An IPv4 address fills only the first four bytes, and ip_address reads the same four
        // back, so the two must agree on the position.
        std::ranges::copy(v4, peer.bytes.begin());
    }
    return peer;
}

boost::asio::ip::address ip_address(const PeerAddress& peer) {
    if (peer.v6) return boost::asio::ip::address_v6(peer.bytes);
    boost::asio::ip::address_v4::bytes_type v4{};
    std::copy_n(peer.bytes.begin(), v4.size(), v4.begin());
    return boost::asio::ip::address_v4(v4);
}

std::string PeerAddress::to_string() const { return ip_address(*this).to_string(); }

}  // namespace dorvikdb::server
