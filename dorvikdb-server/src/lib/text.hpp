// Small text tests shared by the server's files.
#pragma once

#include <string>
#include <string_view>

namespace dorvikdb::server {

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view text);
std::string lower_ascii(std::string_view text);

}  // namespace dorvikdb::server
