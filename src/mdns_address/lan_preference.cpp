#include "mdns_address/lan_preference_private.hpp"

#include <algorithm>
#include <cstdint>

namespace tezgaro::mdns_address {

namespace {

using boost::asio::ip::address_v4;

// Class in the top bits, the address below: one number orders both keys.
uint64_t preference_key(const address_v4& address) {
    return (uint64_t{lan_preference_class(address)} << 32) | address.to_uint();
}

}  // namespace

uint8_t lan_preference_class(const address_v4& address) {
    const auto b = address.to_bytes();
    if (address.to_uint() == 0 || b[0] == 127) return 3;
    if (b[0] == 169 && b[1] == 254) return 2;
    if (b[0] == 10) return 0;
    if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return 0;
    if (b[0] == 192 && b[1] == 168) return 0;
    if (b[0] == 100 && b[1] >= 64 && b[1] <= 127) return 2;
    return 1;
}

void sort_ipv4_by_lan_preference(std::span<address_v4> addresses) {
    std::stable_sort(addresses.begin(), addresses.end(),
                     [](const address_v4& a, const address_v4& b) { return preference_key(a) < preference_key(b); });
}

}  // namespace tezgaro::mdns_address
