// Whether a request comes from the till's own machine: decided on the socket's address alone, never on a header.
#pragma once

#include <dorvikdb/server/peer.hpp>

#include <boost/asio/ip/address.hpp>

#include <optional>

namespace tezgaro::backend::security {

// 127.0.0.0/8, ::1 and ::ffff:127.x.y.z; every other address (::127.0.0.1 among them) is on the LAN.
bool is_local_peer(const boost::asio::ip::address& address);
// A request without a peer (built in the process) is not local.
bool is_local_peer(const std::optional<dorvikdb::server::PeerAddress>& peer);

}  // namespace tezgaro::backend::security
