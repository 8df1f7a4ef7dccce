// The one total order over JSON values used by selectors, sorts and index rows.
#pragma once

#include <boost/json/value.hpp>

#include <compare>
#include <string_view>

namespace dorvikdb {

// null < booleans < numbers (exact value) < strings (UTF-16 code units) < arrays < objects (member sequences).
std::strong_ordering compare_json(const boost::json::value& a, const boost::json::value& b);

std::strong_ordering compare_utf16(std::string_view a, std::string_view b);

}  // namespace dorvikdb
