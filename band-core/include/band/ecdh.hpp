// ECDH on the binary curve sect163r2 (NIST B-163), as the 2021 band authentication needs it. Field elements
// and scalars are 24 bytes little-endian (bits 163..191 zero); a point is x then y, 48 bytes.
#pragma once

#include "band/error.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace band::ecdh {

using PrivateKey = std::array<std::uint8_t, 24>;
using PublicKey = std::array<std::uint8_t, 48>;
using SharedSecret = std::array<std::uint8_t, 48>;

// A scalar below 2^162 with at least 41 bits set, from the system's random source. Fails only when the
// source does; never falls back on a weaker one.
Result<PrivateKey> generate_private_key();

// The base point times `key`. A key whose product is the point at infinity (none that generate_private_key
// makes) is a broken invariant: the process stops.
PublicKey public_key(const PrivateKey& key);

// `peer` times `key`; nothing when `peer` is not on the curve or the product is the point at infinity.
std::optional<SharedSecret> shared_secret(const PrivateKey& key, const PublicKey& peer);

}  // namespace band::ecdh
