// Whether a JSON value satisfies a normalised selector. Matching never fails and never copies the document.
#pragma once

#include "dorvikdb/query/selector.hpp"

#include <boost/json/value.hpp>

#include <span>
#include <string>

namespace dorvikdb {

struct PathLookup {
    enum class Outcome { Found, MissingMember, NotTraversable };
    Outcome outcome = Outcome::NotTraversable;
    const boost::json::value* value = nullptr;  // borrowed; set when Found
};

PathLookup resolve_json_path(const boost::json::value& value, std::span<const std::string> path);
bool selector_matches(const Selector& selector, const boost::json::value& value);
bool operator_matches(const FieldOperator& op, const boost::json::value& value);
// For callers that hold the selector as JSON only: a selector that does not normalise matches nothing.
bool selector_json_matches(const boost::json::value& doc, const boost::json::value& selector);

// Same type and value, 1 never equal to 1.0 (what "$all" compares with).
bool json_structurally_equal(const boost::json::value& a, const boost::json::value& b);

}  // namespace dorvikdb
