/*
 * Computes page checksums through the xxHash library, returning the low half before the high.
 */
#include "tree_store/page_store/xxh3.hpp"

#include "tree_store/page_store/base.hpp"

#include <xxhash.h>

namespace tlvd {

Checksum xxh3_checksum(std::span<const uint8_t> bytes) {
    const XXH128_hash_t h = XXH3_128bits_withSeed(bytes.data(), bytes.size(), 0);
    return {h.low64, h.high64};
}

}  // namespace tlvd
