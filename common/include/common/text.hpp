// Small text helpers shared by the JSON reader and the HTTP layers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Appends the code point as UTF-8 (the caller passes a valid scalar value).
void append_utf8(std::string& out, uint32_t code_point);

// The length of the well-formed UTF-8 sequence that starts at `at` (1 for ASCII), 0 where none does: no
// overlong forms, no surrogates, nothing above U+10FFFF.
inline size_t utf8_sequence_length(std::string_view s, size_t at) {
    const auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    const unsigned c0 = byte(at);
    const auto cont = [&](size_t i) { return (byte(i) & 0xC0u) == 0x80u; };
    if (c0 < 0x80) return at < s.size() ? 1 : 0;
    if (c0 < 0xC2) return 0;
    if (c0 < 0xE0) return cont(at + 1) ? 2 : 0;
    const unsigned c1 = byte(at + 1);
    if (c0 < 0xF0) {
        if (c0 == 0xE0 && c1 < 0xA0) return 0;
        if (c0 == 0xED && c1 > 0x9F) return 0;  // UTF-16 surrogates
        return cont(at + 1) && cont(at + 2) ? 3 : 0;
    }
    if (c0 < 0xF5) {
        if (c0 == 0xF0 && c1 < 0x90) return 0;
        if (c0 == 0xF4 && c1 > 0x8F) return 0;
        return cont(at + 1) && cont(at + 2) && cont(at + 3) ? 4 : 0;
    }
    return 0;
}

// Inline, as the sequence length: the key-value store takes this header without the library.
inline bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = utf8_sequence_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// How much of ill-formed UTF-8 one U+FFFD stands for: each maximal ill-formed subpart (the Unicode
// recommendation, which peers' decoders follow), or each byte that starts no well-formed sequence.
enum class LossyUtf8 { maximal_subpart, each_byte };

// The bytes with the ill-formed parts replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes, LossyUtf8 replace = LossyUtf8::maximal_subpart);

// The text without the Unicode White_Space code points (tab to carriage return, space, U+0085, no-break
// space, U+1680, U+2000 to U+200A, the line and paragraph separators, U+202F, U+205F, U+3000) at either end.
// Bytes that are not well-formed UTF-8 are not white space.
std::string_view trim(std::string_view text);

// Appends the text in double quotes for a message: `"` and `\` escaped with a backslash; tab, CR, LF and NUL as
// \t \r \n \0; other control bytes as \u{hex}; so that a control character or a NUL inside cannot garble or cut
// the message. Other bytes go as they are.
void append_quoted_for_message(std::string& out, std::string_view text);

// ASCII letters lowered, every other byte as it is; and a comparison that ignores the case of ASCII letters.
std::string lower_ascii(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The standard reason phrase of an HTTP status ("Not Found"), none for a status without one.
std::optional<std::string_view> reason_phrase(uint16_t status);

// The `charset` parameter of a Content-Type value, quotes removed; empty when there is none.
std::string declared_charset(std::string_view content_type);
// The bytes of `charset` as UTF-8, one U+FFFD for each byte that starts no character of the set; an error text
// when the set is unknown.
std::expected<std::string, std::string> convert_to_utf8(std::string_view bytes, const std::string& charset);

}  // namespace common
