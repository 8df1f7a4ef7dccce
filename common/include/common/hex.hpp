// Hexadecimal text of bytes, and the digests given as such text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace common {

enum class HexCase { lower, upper };

// The digit of a value 0..15.
inline char hex_digit(unsigned value, HexCase letters = HexCase::lower) {
    return (letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF")[value & 0x0F];
}

// Two digits a byte, high half first.
void append_hex(std::string& out, std::span<const unsigned char> bytes, HexCase letters = HexCase::lower);
std::string to_hex(std::span<const unsigned char> bytes, HexCase letters = HexCase::lower);
std::string to_hex(std::string_view bytes, HexCase letters = HexCase::lower);

// The digest of the bytes as lower-case hex digits (64 and 32 of them).
std::string sha256_hex(std::string_view bytes);
std::string md5_hex(std::string_view bytes);

}  // namespace common
