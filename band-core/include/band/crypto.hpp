#pragma once

#include <array>
#include <cstdint>

namespace band {

using Block = std::array<std::uint8_t, 16>;

// AES-128 of one block (FIPS 197): no chaining, no padding.
Block aes128_encrypt_block(const Block& key, const Block& block);

}  // namespace band
