// What the responder says for its registrations, decided from them and an interface's addresses alone: the
// records of an announcement or a goodbye, and the reply to a query. The responder sends what these return.
#pragma once

#include "mdns/message.hpp"
#include "mdns/service_info.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <map>
#include <span>
#include <string>
#include <vector>

namespace tezgaro::mdns::detail {

// The service's addresses on an interface: its own, and with automatic addresses the interface's too, each once.
std::vector<boost::asio::ip::address_v4> service_addresses(
    const ServiceInfo& info, std::span<const boost::asio::ip::address_v4> interface_addresses);

struct AnnounceOptions {
    bool goodbye = false;      // withdraws the service (lifetime 0)
    bool host_records = true;  // clear: the A records are left out, another service of the host still needs them
};

// The PTR, SRV, TXT and A records that announce the service or withdraw it.
std::vector<Record> announcement(const ServiceInfo& info,
                                 std::span<const boost::asio::ip::address_v4> interface_addresses,
                                 AnnounceOptions options = {});

struct Reply {
    std::vector<Record> answers;
    std::vector<Record> additionals;  // never one of the answers
};

// The reply to the questions from the registrations (by lower-case full name); no answers when none is ours.
Reply reply_to(std::span<const Question> questions, const std::map<std::string, ServiceInfo>& registrations,
               std::span<const boost::asio::ip::address_v4> interface_addresses);

// The reply for a plain DNS client (legacy unicast): short lifetimes and no cache-flush bit.
void as_legacy_unicast(Reply& reply);

}  // namespace tezgaro::mdns::detail
