// The reply record of a primary (or relay) found over mDNS, filled from its resolved service.
#pragma once

#include "lib/primary_service/service_info.hpp"
#include "mdns/browser.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <vector>

namespace tezgaro::lib::discovery {

using primary_service::PrimaryServiceInfo;

// `ip` the chosen address, `name` the full instance name; `backend` "unknown" and `role` "master" when their TXT
// key is absent (a key without a value gives "").
PrimaryServiceInfo service_record(const mdns::ResolvedService& service, const boost::asio::ip::address_v4& ip);

// The service's addresses as the address choice takes them.
std::vector<boost::asio::ip::address> service_addresses(const mdns::ResolvedService& service);

}  // namespace tezgaro::lib::discovery
