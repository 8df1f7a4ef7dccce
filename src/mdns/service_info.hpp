// The description of one service we announce: checked once when it is made, so nothing malformed or cut short
// ever goes on the wire (terminal ids reach instance names unchecked).
#pragma once

#include "mdns/mdns_error.hpp"
#include "mdns/message.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::mdns {

// One TXT entry: "key=value", or "key" alone when there is no value.
struct TxtProperty {
    std::string key;
    std::optional<std::string> value;
};

// The TXT strings of the properties, in order.
std::vector<std::string> encode_txt(const std::vector<TxtProperty>& properties);

// The value of `key` (compared without letter case) in TXT strings: none when absent, "" when the key has no
// value or its value is not valid UTF-8.
std::optional<std::string> txt_value(const std::vector<std::string>& strings, std::string_view key);

class ServiceInfo {
public:
    // `service_type` like "_tezgaro-pos._tcp.local.", `instance_name` one label (dots are part of it),
    // `host_name` like "KASA-1.local.". Refuses what cannot be sent whole.
    static std::expected<ServiceInfo, MdnsError> make(std::string_view service_type, std::string_view instance_name,
                                                      std::string_view host_name,
                                                      std::vector<boost::asio::ip::address_v4> addresses, uint16_t port,
                                                      std::vector<TxtProperty> properties);

    // The responder publishes the addresses of the machine's interfaces (those of the interface each answer
    // leaves by), following their changes.
    ServiceInfo&& enable_addr_auto() && {
        addr_auto_ = true;
        return std::move(*this);
    }

    const Name& type() const { return type_; }
    const Name& full_name() const { return full_name_; }
    const Name& host() const { return host_; }
    std::string fullname() const { return full_name_.text(); }
    uint16_t port() const { return port_; }
    bool addr_auto() const { return addr_auto_; }
    const std::vector<boost::asio::ip::address_v4>& addresses() const { return addresses_; }
    const std::vector<std::string>& txt() const { return txt_; }

    // The records of the service with the given lifetimes (goodbyes pass 0); A records for `addresses`.
    Record ptr_record(uint32_t ttl) const;
    Record srv_record(uint32_t ttl) const;
    Record txt_record(uint32_t ttl) const;
    std::vector<Record> a_records(const std::vector<boost::asio::ip::address_v4>& addresses, uint32_t ttl) const;

private:
    ServiceInfo() = default;

    Name type_;
    Name full_name_;
    Name host_;
    std::vector<boost::asio::ip::address_v4> addresses_;
    uint16_t port_ = 0;
    std::vector<std::string> txt_;
    bool addr_auto_ = false;
};

// Checks a dotted name: labels of 1 to 63 bytes, at most 255 bytes on the wire, in the `local.` domain.
std::expected<Name, MdnsError> checked_local_name(std::string_view what, std::string_view dotted);

}  // namespace tezgaro::mdns
