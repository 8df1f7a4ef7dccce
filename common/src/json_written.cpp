/*
 * Tells whether a string or number in JSON text is spelled just as the compact writer would spell
 * it. Each scan returns the position after the token, or null when the spelling differs or the
 * text ends too soon. Control escapes and doubles are checked by writing them again and comparing,
 * while the short escapes and the integer rules are restated here and must be kept in step with
 * the writer.
 */
#include <common/json_written.hpp>

#include <charconv>
#include <cmath>
#include <string>

namespace common::json {

// p starts after the opening quote. escaped is only ever set to true, so the caller clears it
// beforehand.
const char* WrittenText::escaped_string_stop(const char* p, bool& escaped) const {
    for (;;) {
        // The bytes the writer copies as they stand are skipped many at a time.
        p = plain_run_end(p, end_);
        if (p >= end_) return nullptr;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') return p + 1;
        if (c < 0x20) return nullptr;
        escaped = true;
        const std::size_t length = escape_length(p);
        if (length == 0) return nullptr;
        p += length;
    }
}

std::size_t WrittenText::escape_length(const char* p) const {
    if (end_ - p < 2) return 0;
    switch (p[1]) {
        case '"':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return 2;
        case 'u':
            break;
        default:
            return 0;
    }
    if (end_ - p < 6) return 0;
    unsigned code = 0;
    const auto [stop, ec] = std::from_chars(p + 2, p + 6, code, 16);
    // from_chars also accepts fewer digits, hence the check on stop.
    if (ec != std::errc() || stop != p + 6 || code >= 0x20) return 0;
    const char letter = static_cast<char>(code);
    std::string written;
    write_string(written, std::string_view(&letter, 1));
    return written.substr(1, written.size() - 2) == std::string_view(p, 6) ? 6 : 0;
}

const char* WrittenText::number_stop(const char* p) {
    const std::string_view rest(p, static_cast<std::size_t>(end_ - p));
    const std::size_t length = std::min(rest.find_first_not_of("-+.eE0123456789"), rest.size());
    if (length == 0) return nullptr;
    const std::string_view number = rest.substr(0, length);
    const char* last = number.data() + number.size();
    if (number.find_first_of(".eE") == std::string_view::npos) {
        // "-0" reads as a double, and digits beyond 64 bits as one too: the writer spells those otherwise.
        const std::string_view digits = number.starts_with('-') ? number.substr(1) : number;
        if (digits.empty() || (digits.size() > 1 && digits.front() == '0') || number == "-0") return nullptr;
        if (digits.find_first_not_of("0123456789") != std::string_view::npos) return nullptr;
        const auto whole = [&](auto value) {
            const auto [stop, ec] = std::from_chars(number.data(), last, value);
            return ec == std::errc() && stop == last;
        };
        // Values above the signed range get a second try as unsigned: 18446744073709551615 passes,
        // -9223372036854775809 does not.
        const bool fits = whole(int64_t{0}) || (!number.starts_with('-') && whole(uint64_t{0}));
        return fits ? last : nullptr;
    }
    double value = 0;
    const auto [stop, ec] = std::from_chars(number.data(), last, value);
    if (ec != std::errc() || stop != last || !std::isfinite(value)) return nullptr;
    // scratch_ is shared by calls on this object, so they must not overlap. 1.50 reads as 1.5, is
    // written 1.5 and so is refused.
    scratch_.clear();
    write_double(scratch_, value);
    return scratch_ == number ? last : nullptr;
}

}  // namespace common::json
