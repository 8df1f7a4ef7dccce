// Between a socket's endpoint and the peer address a request carries.
#pragma once

#include "dorvikdb/server/peer.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace dorvikdb::server {

PeerAddress peer_address(const boost::asio::ip::tcp::endpoint& endpoint);
boost::asio::ip::address ip_address(const PeerAddress& peer);

}  // namespace dorvikdb::server
