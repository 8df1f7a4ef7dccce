// Stored JSON may nest far deeper than the reader's limit (clients may send such documents). Ordinary texts
// decode inline; a text that hits the limit is measured, refused above the maximum, and otherwise decoded on
// a short-lived thread with a large stack.
#pragma once

#include "records.hpp"

#include <common/json.hpp>

#include <boost/json/value.hpp>

#include <cstddef>
#include <expected>
#include <string_view>

namespace dorvikdb {

// The deepest nesting stored JSON may have, counting the outermost array or object as level 1.
inline constexpr std::size_t MAX_JSON_DEPTH = 1001;
inline constexpr std::size_t JSON_DECODE_STACK = 64u << 20;
inline constexpr std::string_view JSON_DECODE_THREAD = "dorvikdb-json-decode";

// The greatest nesting of arrays and objects; brackets inside strings (escapes honoured) do not count. The
// text is not validated.
std::size_t measure_json_depth(std::string_view bytes);

std::expected<boost::json::value, common::json::ReadError> decode_deep_value(std::string_view bytes,
                                                                             std::size_t max_depth);
std::expected<RevDataRecord, common::json::ReadError> decode_deep_rev_data(std::string_view bytes,
                                                                           std::size_t max_depth);

}  // namespace dorvikdb
