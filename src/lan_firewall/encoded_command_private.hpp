// A script as PowerShell's -EncodedCommand takes it: UTF-16 little-endian code units without a byte-order
// mark, in padded standard base64.
#pragma once

#include <string>
#include <string_view>

namespace tezgaro::lan_firewall {

// `script` is UTF-8; a byte that starts no well-formed sequence goes as U+FFFD.
std::string encoded_command(std::string_view script);

}  // namespace tezgaro::lan_firewall
