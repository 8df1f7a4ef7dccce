/*
 * Tells the till's own machine from other peers, reducing IPv4 and mapped IPv6 addresses to one
 * test of the first byte.
 */
#include "backend/security/peer.hpp"

#include <dorvikdb/server/peer_endpoint.hpp>

namespace tezgaro::backend::security {

namespace {

bool is_v4_loopback(const boost::asio::ip::address_v4& address) { return address.to_bytes()[0] == 127; }

}  // namespace

bool is_local_peer(const boost::asio::ip::address& address) {
    if (address.is_v4()) return is_v4_loopback(address.to_v4());
    const auto v6 = address.to_v6();
    if (v6.is_loopback()) return true;
    return v6.is_v4_mapped() && is_v4_loopback(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
}

bool is_local_peer(const std::optional<dorvikdb::server::PeerAddress>& peer) {
    return peer && is_local_peer(dorvikdb::server::ip_address(*peer));
}

}  // namespace tezgaro::backend::security
