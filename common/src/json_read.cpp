// The value reader: a handler on Boost.JSON's basic_parser that builds values through value_stack, like the
// library's own parser, but reads doubles exactly with from_chars, refuses non-finite numbers, applies the
// caller's depth limit and duplicate policy, and reports where it stopped.
#include "common/json.hpp"
#include "json_internal.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

namespace common::json {

namespace detail {

std::optional<double> read_double(std::string_view number_text) {
    double value = 0;
    const char* first = number_text.data();
    const char* last = first + number_text.size();
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc{} && ptr == last && std::isfinite(value)) return value;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Out of range is either overflow (refused) or underflow (zero). The decimal exponent of the first
    // significant digit tells which.
    const bool negative = !number_text.empty() && number_text.front() == '-';
    long long exponent = 0;
    const auto e = number_text.find_first_of("eE");
    std::string_view mantissa = number_text.substr(0, e);
    if (e != std::string_view::npos) {
        std::string_view exp_text = number_text.substr(e + 1);
        if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
        auto [p, err] = std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
        if (err == std::errc::result_out_of_range) exponent = exp_text.starts_with('-') ? -(1LL << 60) : (1LL << 60);
        (void)p;
    }
    long long integer_digits = 0;
    bool seen_nonzero = false;
    long long leading_fraction_zeros = 0;
    bool in_fraction = false;
    for (char c : mantissa) {
        if (c == '.') {
            in_fraction = true;
        } else if (c >= '0' && c <= '9') {
            if (c != '0') seen_nonzero = true;
            if (!in_fraction && seen_nonzero) ++integer_digits;
            if (in_fraction && !seen_nonzero) ++leading_fraction_zeros;
        }
    }
    const long long magnitude = integer_digits > 0 ? exponent + integer_digits : exponent - leading_fraction_zeros;
    if (magnitude > 0) return std::nullopt;
    return negative ? -0.0 : 0.0;
}

ReadError error_at(std::string_view text, std::size_t offset, std::string message, bool at_byte) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t newline = before.rfind('\n');
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    std::size_t column = offset - line_start;
    if (at_byte && offset < text.size()) ++column;
    return ReadError{std::move(message), line, column};
}

}  // namespace detail

std::string ReadError::text() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

enum class Stop { none, too_deep, duplicate, out_of_range };

class ValueHandler {
public:
    static constexpr std::size_t max_object_size = boost::json::object::max_size();
    static constexpr std::size_t max_array_size = boost::json::array::max_size();
    static constexpr std::size_t max_key_size = boost::json::string::max_size();
    static constexpr std::size_t max_string_size = boost::json::string::max_size();

    explicit ValueHandler(const ReadOptions& options) : options_(options) {}

    boost::json::value_stack stack;
    Stop stop = Stop::none;
    std::string duplicate_key;
    // Innermost open containers ('[' or '{') and whether a key was just read: used to word syntax errors.
    std::string open;
    bool after_key = false;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }

    bool on_object_begin(boost::system::error_code& ec) {
        if (!enter(ec)) return false;
        open.push_back('{');
        if (refusing()) {
            if (keys_.size() < open.size()) keys_.resize(open.size());
            keys_[open.size() - 1].clear();
        }
        return true;
    }
    bool on_object_end(std::size_t n, boost::system::error_code&) {
        stack.push_object(n);
        open.pop_back();
        return true;
    }
    bool on_array_begin(boost::system::error_code& ec) {
        if (!enter(ec)) return false;
        open.push_back('[');
        return true;
    }
    bool on_array_end(std::size_t n, boost::system::error_code&) {
        stack.push_array(n);
        open.pop_back();
        return true;
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        stack.push_chars(s);
        if (refusing()) key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
        if (refusing()) {
            key_.append(s.data(), s.size());
            if (!keys_[open.size() - 1].insert(key_).second) {
                duplicate_key = std::move(key_);
                key_.clear();
                stop = Stop::duplicate;
                ec = boost::json::error::syntax;
                return false;
            }
            key_.clear();
        }
        stack.push_key(s);
        after_key = true;
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        after_key = false;
        stack.push_chars(s);
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        after_key = false;
        stack.push_string(s);
        return true;
    }
    bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
        after_key = false;
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, boost::json::string_view s, boost::system::error_code&) {
        after_key = false;
        // "-0" is the double negative zero
        const bool negative_zero = i == 0 && (number_.empty() ? s.starts_with('-') : number_.front() == '-');
        number_.clear();
        if (negative_zero) {
            stack.push_double(-0.0);
        } else {
            stack.push_int64(i);
        }
        return true;
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code&) {
        number_.clear();
        after_key = false;
        stack.push_uint64(u);
        return true;
    }
    bool on_double(double, boost::json::string_view s, boost::system::error_code& ec) {
        after_key = false;
        std::optional<double> value;
        if (number_.empty()) {
            value = detail::read_double({s.data(), s.size()});
        } else {
            number_.append(s.data(), s.size());
            value = detail::read_double(number_);
            number_.clear();
        }
        if (!value) {
            stop = Stop::out_of_range;
            ec = boost::json::error::exponent_overflow;
            return false;
        }
        stack.push_double(*value);
        return true;
    }
    bool on_bool(bool b, boost::system::error_code&) {
        after_key = false;
        stack.push_bool(b);
        return true;
    }
    bool on_null(boost::system::error_code&) {
        after_key = false;
        stack.push_null();
        return true;
    }
    bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

private:
    bool refusing() const { return options_.duplicates == Duplicates::refuse; }
    bool enter(boost::system::error_code& ec) {
        after_key = false;
        if (open.size() >= options_.max_depth) {
            stop = Stop::too_deep;
            ec = boost::json::error::too_deep;
            return false;
        }
        return true;
    }

    const ReadOptions& options_;
    std::string number_;
    std::string key_;
    std::vector<std::unordered_set<std::string>> keys_;
};

std::size_t previous_token(std::string_view text, std::size_t offset) {
    while (offset > 0) {
        const char c = text[offset - 1];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return offset - 1;
        --offset;
    }
    return std::string_view::npos;
}

// Words a syntax error from the byte the parser stopped at and what came before it.
std::string syntax_text(std::string_view text, std::size_t offset, const ValueHandler& handler) {
    const unsigned char c = offset < text.size() ? static_cast<unsigned char>(text[offset]) : 0;
    const std::size_t prev_at = previous_token(text, offset);
    const char prev = prev_at == std::string_view::npos ? '\0' : text[prev_at];
    const char top = handler.open.empty() ? '\0' : handler.open.back();
    if (offset > 0 && text[offset - 1] == '\\') return "invalid escape";
    if (c >= 0x80) return "invalid unicode code point";
    if (c < 0x20 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        return "control character (\\u0000-\\u001F) found while parsing a string";
    }
    if (handler.after_key) return "expected `:`";
    if (prev == ',' && (c == ']' || c == '}')) return "trailing comma";
    if (top == '{' && (prev == '{' || prev == ',')) return "key must be a string";
    if (prev == '\0' || prev == ':' || prev == '[' || prev == ',') {
        if (c == 't' || c == 'f' || c == 'n') return "expected ident";
        if (c == '-' || (c >= '0' && c <= '9')) return "invalid number";
        return "expected value";
    }
    if (top == '[') return "expected `,` or `]`";
    if (top == '{') return "expected `,` or `}`";
    return "expected value";
}

std::string error_text(boost::system::error_code ec, std::string_view text, std::size_t offset,
                       const ValueHandler& handler) {
    switch (handler.stop) {
        case Stop::too_deep:
            return std::string(detail::recursion_limit_text);
        case Stop::duplicate:
            return "duplicate field `" + handler.duplicate_key + "`";
        case Stop::out_of_range:
            return std::string(detail::out_of_range_text);
        case Stop::none:
            break;
    }
    using boost::json::error;
    if (ec == error::incomplete) {
        if (handler.open.empty()) return "EOF while parsing a value";
        return handler.open.back() == '[' ? "EOF while parsing a list" : "EOF while parsing an object";
    }
    if (ec == error::extra_data) return "trailing characters";
    if (ec == error::exponent_overflow) return std::string(detail::out_of_range_text);
    if (ec == error::illegal_leading_surrogate) return "lone leading surrogate in hex escape";
    if (ec == error::illegal_trailing_surrogate) return "invalid unicode code point";
    if (ec == error::expected_hex_digit || ec == error::expected_utf16_escape) return "invalid escape";
    if (ec == error::syntax) return syntax_text(text, offset, handler);
    return ec.message();
}

}  // namespace

std::expected<boost::json::value, ReadError> parse(std::string_view text, const ReadOptions& options) {
    boost::json::parse_options boost_options;
    boost_options.max_depth = SIZE_MAX;  // the handler applies the caller's limit
    boost::json::basic_parser<ValueHandler> parser(boost_options, options);
    parser.handler().stack.reset();
    boost::system::error_code ec;
    const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && consumed < text.size()) ec = boost::json::error::extra_data;
    if (ec) {
        const ValueHandler& handler = parser.handler();
        // The parser stops at the start of the token it refused; an incomplete text ends after its last byte.
        const bool at_byte = ec != boost::json::error::incomplete;
        return std::unexpected(detail::error_at(text, consumed, error_text(ec, text, consumed, handler), at_byte));
    }
    return parser.handler().stack.release();
}

}  // namespace common::json
