/*
 * Fills the reply record from a resolved mDNS service: the caller's chosen address goes in as
 * text, missing TXT keys get defaults, and the service's own address list is only widened to the
 * general address type.
 */
#include "lib/discovery/service_record_private.hpp"

namespace tezgaro::lib::discovery {

PrimaryServiceInfo service_record(const mdns::ResolvedService& service, const boost::asio::ip::address_v4& ip) {
    return {.ip = ip.to_string(),
            .port = service.port,
            .name = service.fullname,
            .host_name = service.host,
            .backend = service.txt_value("backend").value_or("unknown"),
            .lan_exposed = true,
            .role = service.txt_value("role").value_or("master")};
}

std::vector<boost::asio::ip::address> service_addresses(const mdns::ResolvedService& service) {
    return {service.addresses.begin(), service.addresses.end()};
}

}  // namespace tezgaro::lib::discovery
