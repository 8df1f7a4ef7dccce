// Reads one received mDNS packet. Packets are outside input: every length, count and pointer is checked, and a
// packet that breaks any rule is refused whole (the caller drops it).
//
// The result is a plain kind rather than std::expected: the fuzz target builds this file with Debian's clang,
// whose view of the standard library has no std::expected.
#pragma once

#include "mdns/message.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace tezgaro::mdns {

enum class WireError {
    none,
    truncated,              // a header, name, field or record runs past the end of the packet
    bad_label,              // a label type other than a length or a pointer
    pointer_not_backwards,  // a pointer to itself, forwards, or not below the name part it leaves
    too_many_jumps,         // a name that takes more pointer jumps than a name can need
    name_too_long,          // a name over 255 bytes
    too_many_records,       // a section count over our limit
    bad_rdata,              // record data that does not match its type or its length
    too_large,              // a packet over the largest one we accept
};

std::string_view wire_error_text(WireError error);

// Decodes `packet` into `out`; on anything but WireError::none `out` holds nothing the caller may use.
WireError read_message(std::span<const uint8_t> packet, Message& out);

}  // namespace tezgaro::mdns
