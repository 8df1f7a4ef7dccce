// SipHash-2-4, the keyed hash: with a secret random key its value of a text cannot be told or forged without
// the key, and it costs a small part of a digest. For checks repeated in memory, never for what is stored.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace common {

struct SipKey {
    uint64_t k0 = 0;
    uint64_t k1 = 0;
    friend bool operator==(const SipKey&, const SipKey&) = default;
};

// A key from the system's random source; throws when it has none.
SipKey random_sip_key();

uint64_t siphash64(const SipKey& key, std::string_view bytes);
// The 128-bit variant: the first half, then the second.
std::array<uint64_t, 2> siphash128(const SipKey& key, std::string_view bytes);

}  // namespace common
