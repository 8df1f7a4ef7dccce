/*
 * Splits query strings into decoded pairs and converts single values to booleans or counts. The
 * record reader in the header feeds the pairs into these converters and puts the parameter name in
 * front of their error texts, so the texts here name no parameter.
 */
#include "extract/query.hpp"

#include <common/percent.hpp>
#include <common/text.hpp>

#include <charconv>

namespace dorvikdb::server {

namespace {

// "+" is a blank; a "%" not followed by two hex digits stays as it is.
std::string form_decode(std::string_view text) {
    return common::lossy_utf8(*common::percent_decode(text, common::PercentDecoding::form),
                              common::LossyUtf8::each_byte);
}

}  // namespace

// Splitting comes before decoding, so an escaped "&" or "=" stays part of its name or value. Order
// and repeats are kept: "a=1&&b&c=x=y" gives (a, 1), (b, empty) and (c, x=y).
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        out.emplace_back(form_decode(pair.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
    }
    return out;
}

std::expected<bool, std::string> read_query_bool(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::unexpected(std::string("provided string was not `true` or `false`"));
}

std::expected<uint64_t, std::string> read_query_count(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::unexpected(std::string("invalid digit found in string"));
    // from_chars would stop quietly at the first non-digit and return what it had, so the digits
    // are checked beforehand; overflow is then the one error left. "+7" reads as 7, "-1" is
    // refused, and 18446744073709551616 is one too large.
    for (char c : text) {
        if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        return std::unexpected(std::string("number too large to fit in target type"));
    }
    return value;
}

}  // namespace dorvikdb::server
