// The remote end of a request's connection, as the layers see it: the address and port alone, so a layer
// decides on them without the socket library's types.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace dorvikdb::server {

struct PeerAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // an IPv4 address in the first four
    std::uint16_t port = 0;

    // The address as it is usually written ("198.18.0.2", "::1"), without the port.
    std::string to_string() const;
    bool operator==(const PeerAddress&) const = default;
};

}  // namespace dorvikdb::server
