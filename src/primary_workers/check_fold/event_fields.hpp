// How the check fold and the counters read members of event documents: a member of another JSON kind reads as
// missing, so a text member that is a number is no text and a number given as text is no number.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace tezgaro::primary_workers {

// The member at `path` (nested objects), or null.
const boost::json::value* member(const boost::json::value& doc, std::initializer_list<std::string_view> path);

// The text of a string value; none for another kind or null.
std::optional<std::string_view> text_of(const boost::json::value* v);
std::string_view text_or_empty(const boost::json::value* v);

// Any JSON number as a double (unsigned, negative, fractional); none otherwise.
std::optional<double> number_of(const boost::json::value* v);

// `schemaVersion` when it is a non-negative integer (an unsigned one above the signed range reads as the maximum),
// else none: 2.0, -1 and "2" are no versions.
std::optional<int64_t> schema_version(const boost::json::value& event);

}  // namespace tezgaro::primary_workers
