#include "common/percent.hpp"

#include "common/hex.hpp"
#include "common/text.hpp"

namespace common {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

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
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && mode == PercentDecoding::form) {
            out.push_back(' ');
            continue;
        }
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high >= 0 && low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (mode == PercentDecoding::strict) {
            return std::unexpected(PercentError{"a \"%\" not followed by two hex digits at byte " + std::to_string(i)});
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> percent_decode_path(std::string_view text) {
    auto decoded = percent_decode(text, PercentDecoding::strict);
    if (!decoded || !is_valid_utf8(*decoded)) return std::nullopt;
    return std::move(*decoded);
}

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.starts_with('/')) path.remove_prefix(1);
    while (true) {
        const auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

}  // namespace common
