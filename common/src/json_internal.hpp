// Pieces shared by the value parser and the record text reader, so that both read numbers and report
// positions the same way.
#pragma once

#include "common/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common::json::detail {

// Reads the text of a JSON number with a fraction or an exponent. Gives nothing when it does not fit a finite
// double; a value too small for a double reads as zero of its sign.
std::optional<double> read_double(std::string_view number_text);

// Line and column of a byte offset. `at_byte` points the column at the byte at `offset` (an error found at
// that byte); otherwise the column is the count of bytes read on the line.
ReadError error_at(std::string_view text, std::size_t offset, std::string message, bool at_byte);

inline constexpr std::string_view recursion_limit_text = "recursion limit exceeded";
inline constexpr std::string_view out_of_range_text = "number out of range";

}  // namespace common::json::detail
