// Pieces shared by the value parser and the record text reader, so that both read numbers, word their
// refusals and report positions the same way.
#pragma once

#include "common/json.hpp"
#include "common/json_source.hpp"

#include <boost/json/value.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace common::json::detail {

// Every refusal of the text reader. Both readers word an error only through this table.
enum class Fault {
    eof_value,
    eof_string,
    eof_list,
    eof_object,
    expected_value,
    expected_ident,
    expected_scalar,
    expected_object,
    expected_array,
    expected_colon,
    expected_comma_or_bracket,
    expected_comma_or_brace,
    key_must_be_string,
    trailing_comma,
    trailing_characters,
    invalid_number,
    out_of_range,
    control_character,
    invalid_code_point,
    invalid_escape,
    lone_leading_surrogate,
    recursion_limit,
};

inline constexpr std::pair<Fault, std::string_view> FAULT_TEXTS[] = {
    {Fault::eof_value, "EOF while parsing a value"},
    {Fault::eof_string, "EOF while parsing a string"},
    {Fault::eof_list, "EOF while parsing a list"},
    {Fault::eof_object, "EOF while parsing an object"},
    {Fault::expected_value, "expected value"},
    {Fault::expected_ident, "expected ident"},
    {Fault::expected_scalar, "expected a scalar"},
    {Fault::expected_object, "expected `{`"},
    {Fault::expected_array, "expected `[`"},
    {Fault::expected_colon, "expected `:`"},
    {Fault::expected_comma_or_bracket, "expected `,` or `]`"},
    {Fault::expected_comma_or_brace, "expected `,` or `}`"},
    {Fault::key_must_be_string, "key must be a string"},
    {Fault::trailing_comma, "trailing comma"},
    {Fault::trailing_characters, "trailing characters"},
    {Fault::invalid_number, "invalid number"},
    {Fault::out_of_range, "number out of range"},
    {Fault::control_character, "control character (\\u0000-\\u001F) found while parsing a string"},
    {Fault::invalid_code_point, "invalid unicode code point"},
    {Fault::invalid_escape, "invalid escape"},
    {Fault::lone_leading_surrogate, "lone leading surrogate in hex escape"},
    {Fault::recursion_limit, "recursion limit exceeded"},
};

constexpr bool faults_in_order() {
    for (size_t i = 0; i < std::size(FAULT_TEXTS); ++i) {
        if (static_cast<size_t>(FAULT_TEXTS[i].first) != i) return false;
    }
    return std::size(FAULT_TEXTS) == static_cast<size_t>(Fault::recursion_limit) + 1;
}
static_assert(faults_in_order(), "FAULT_TEXTS holds one row per fault, in the enum's order");

inline std::string text_of(Fault fault) { return std::string(FAULT_TEXTS[static_cast<size_t>(fault)].second); }

// The error of a fault with its kind, which callers choose by instead of the text.
inline ReadError kind_of_fault(Fault fault, ReadError error) {
    if (fault == Fault::recursion_limit) error.kind = ReadErrorKind::depth_limit;
    return error;
}

// Reads the text of a JSON number with a fraction or an exponent. Gives nothing when it does not fit a finite
// double; a zero, or a value too small for a double, reads as zero of its sign whatever its exponent.
std::optional<double> read_double(std::string_view number_text);

// Where an error's column points: at the byte at the offset (an error found at that byte), or after the bytes
// read on the line.
enum class Column { at_byte, after_read };

// Boost's parser over the value at the start of `text`: the value and the bytes it took (trailing whitespace
// included), or nothing when the parser refuses it (the text reader then words why). Accepts what the text
// reader accepts and builds the same value.
struct FastParse {
    boost::json::value value;
    size_t consumed = 0;
};
std::optional<FastParse> fast_parse(std::string_view text, const ReadOptions& options);
// The same building the value as TextSource::take_sorted_with() does.
std::optional<FastParse> fast_parse_sorted(std::string_view text, const ReadOptions& options,
                                           std::span<const SortedMember> members);

ReadError error_at(std::string_view text, size_t offset, std::string message, Column column);

}  // namespace common::json::detail
