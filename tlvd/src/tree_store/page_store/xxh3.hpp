// XXH3-128 with seed 0: the checksum of pages and commit slots.
#pragma once

#include <cstdint>
#include <span>

namespace tlvd {

struct Checksum;
Checksum xxh3_checksum(std::span<const uint8_t> bytes);

}  // namespace tlvd
