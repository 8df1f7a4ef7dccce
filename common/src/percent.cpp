/*
 * Converts text to and from percent escapes and splits paths. Decoding copies the runs between
 * special bytes whole and treats a malformed escape by mode: strict fails, the others keep the
 * percent sign. The path variant builds on strict decoding, adds a UTF-8 check and reports either
 * failure as an empty optional.
 */
#include "common/percent.hpp"

#include "common/hex.hpp"
#include "common/text.hpp"

#include <algorithm>

namespace common {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fixed ASCII ranges, so the result does not depend on the locale as std::isalnum does.
bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

// Works byte by byte, so a two-byte character such as C3 A9 becomes %C3%A9. Beyond ASCII letters
// and digits only the bytes in also_keep stay, so even - and . are escaped unless listed there.
std::string percent_encode(std::string_view text, std::string_view also_keep) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_alnum(byte) || also_keep.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex_digit(byte >> 4, HexCase::upper));
            out.push_back(hex_digit(byte, HexCase::upper));
        }
    }
    return out;
}

std::expected<std::string, PercentError> percent_decode(std::string_view text, PercentDecoding mode) {
    const bool form = mode == PercentDecoding::form;
    // The bytes between escapes are copied a run at a time: most paths and values have none at all.
    auto next_special = [&](std::size_t from) {
        if (!form) return text.find('%', from);
        for (std::size_t i = from; i < text.size(); ++i) {
            if (text[i] == '%' || text[i] == '+') return i;
        }
        return std::string_view::npos;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0;;) {
        const std::size_t special = next_special(i);
        out.append(text.substr(i, special == std::string_view::npos ? std::string_view::npos : special - i));
        if (special == std::string_view::npos) return out;
        i = special;
        // Reached only in form mode: in the other modes next_special stops at percent signs alone.
        if (text[i] == '+') {
            out.push_back(' ');
            ++i;
            continue;
        }
        // An escape cut off by the end of the text counts as a bad digit, so %4 at the end is
        // malformed.
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high >= 0 && low >= 0) {
            // For %2F this is 2 * 16 + 15 = 47, the slash.
            out.push_back(static_cast<char>(high * 16 + low));
            i += 3;
        } else if (mode == PercentDecoding::strict) {
            return std::unexpected(PercentError{"a \"%\" not followed by two hex digits at byte " + std::to_string(i)});
        } else {
            // Only the percent sign is consumed, so the bytes after it are looked at again: %%41
            // gives %A.
            out.push_back('%');
            ++i;
        }
    }
}

std::optional<std::string> percent_decode_path(std::string_view text) {
    // Most paths escape nothing: checked as they stand.
    if (text.find('%') == std::string_view::npos) {
        const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii && !is_valid_utf8(text)) return std::nullopt;
        return std::string(text);
    }
    auto decoded = percent_decode(text, PercentDecoding::strict);
    // UTF-8 is checked after decoding because plain ASCII escapes can yield invalid bytes, as %FF
    // does.
    if (!decoded || !is_valid_utf8(*decoded)) return std::nullopt;
    return std::move(*decoded);
}

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    split_path_into(path, out);
    return out;
}

}  // namespace common
