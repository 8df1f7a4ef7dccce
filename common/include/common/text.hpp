// Small text helpers shared by the JSON reader and the HTTP layers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Appends the code point as UTF-8 (the caller passes a valid scalar value).
void append_utf8(std::string& out, uint32_t code_point);

// The bytes with every maximal invalid UTF-8 subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The standard reason phrase of an HTTP status ("Not Found"), none for a status without one.
std::optional<std::string_view> reason_phrase(uint16_t status);

}  // namespace common
