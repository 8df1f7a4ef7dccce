/*
 * Reads UTF-8 one sequence at a time, turns each into a code point, writes that as one or two
 * 16-bit units and base64-encodes the collected bytes at the end.
 */
#include "lan_firewall/encoded_command_private.hpp"

#include "common/base64.hpp"
#include "common/text.hpp"

namespace tezgaro::lan_firewall {

namespace {

// Low byte first: 0x20AC goes out as AC 20. The unit must be below 0x10000.
void append_utf16le_unit(std::string& out, uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

// The code point of the well-formed sequence of `length` bytes at `at`.
uint32_t utf8_code_point(std::string_view text, size_t at, size_t length) {
    // Through unsigned char, since a signed char of 0x80 or more would smear its sign over the
    // higher bits.
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[at + i])); };
    switch (length) {
        case 1:
            return byte(0);
        case 2:
            return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3:
            return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

}  // namespace

std::string encoded_command(std::string_view script) {
    std::string units;
    units.reserve(script.size() * 2);
    for (size_t i = 0; i < script.size();) {
        // Length 0 marks a malformed byte; stepping one byte past it keeps the loop moving.
        const size_t length = common::utf8_sequence_length(script, i);
        const uint32_t code_point = length == 0 ? 0xFFFD : utf8_code_point(script, i, length);
        i += length == 0 ? 1 : length;
        if (code_point < 0x10000) {
            append_utf16le_unit(units, code_point);
        } else {
            // A surrogate pair: U+1F600 leaves offset 0xF600, hence D83D and DE00.
            const uint32_t offset = code_point - 0x10000;
            append_utf16le_unit(units, 0xD800 + (offset >> 10));
            append_utf16le_unit(units, 0xDC00 + (offset & 0x3FF));
        }
    }
    return common::base64_encode(units);
}

}  // namespace tezgaro::lan_firewall
