// Lower-case hexadecimal text of bytes, two digits per byte in byte order. Kept here until the shared helper
// of the common layer replaces it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tezgaro::commands::detail {

inline std::string lower_hex(std::span<const uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 0x0f]);
    }
    return out;
}

}  // namespace tezgaro::commands::detail
