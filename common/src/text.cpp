/*
 * Repairs, trims, compares, converts and quotes text that may not be valid UTF-8, and looks up
 * HTTP reason phrases. Repair and trimming both walk the text with utf8_sequence_length, taking 0
 * to mean that no well-formed sequence starts there. declared_charset finds the charset name in a
 * Content-Type value, which is the kind of name convert_to_utf8 hands to iconv; the converted text
 * then passes through lossy_utf8. The functions keep no state between calls.
 */
#include "common/text.hpp"

#include <fmt/format.h>
#include <iconv.h>

#include <cerrno>
#include <expected>

namespace common {

namespace {

struct Phrase {
    uint16_t status;
    std::string_view text;
};

constexpr Phrase PHRASES[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The length of the ill-formed subpart at `i`: the lead byte and the continuation bytes that could still
// have completed it (at least the lead byte).
size_t maximal_subpart(std::string_view bytes, size_t i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Stray continuation bytes and the leads C0, C1 and F5 to FF match no branch, so `need` stays
    // 0 and the subpart is that one byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // Four leads narrow the range of the second byte: E0 and F0 to shut out overlong forms, ED
        // to shut out surrogates, F4 to stay within U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    size_t taken = 1;
    // The narrowed range holds for the second byte alone. With E2 82 41, 82 fits and 41 does not,
    // so the result is 2 and 41 is left to be read as a character of its own.
    for (; taken <= need && i + taken < bytes.size(); ++taken) {
        const auto next = static_cast<unsigned char>(bytes[i + taken]);
        if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) break;
    }
    return taken;
}

bool is_white_space(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
        (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the well-formed sequence of `n` bytes at `at`.
uint32_t code_point_at(std::string_view s, size_t at, size_t n) {
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + k])); };
    // Indexed by sequence length, so `n` must be 1 to 4. For E2 82 AC the lead leaves 0x2, the
    // next byte makes it 0x82 and the last 0x20AC.
    static constexpr uint32_t LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t c = b(0) & LEAD_BITS[n];
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (b(k) & 0x3F);
    return c;
}

// The length of the white-space code point at `at`, 0 where there is none.
size_t white_space_length(std::string_view s, size_t at) {
    const size_t n = utf8_sequence_length(s, at);
    return n > 0 && is_white_space(code_point_at(s, at, n)) ? n : 0;
}

// The length of the white-space code point that ends the text, 0 where there is none.
size_t white_space_before(std::string_view s) {
    // Three bytes are enough, as the highest white-space code point, U+3000, takes three. The
    // sequence must be exactly `n` long to end with the text: for a final E3 80 80, lengths 1 and
    // 2 start on a continuation byte and fail, and 3 matches. A four-byte character matches none
    // and gives 0.
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        if (utf8_sequence_length(s, s.size() - n) == n) return white_space_length(s, s.size() - n);
    }
    return 0;
}

}  // namespace

// Expects a valid code point, since the branches look only at its magnitude. U+00E9 takes the
// second one: 0xE9 >> 6 is 3, giving C3, and the low six bits are 0x29, giving A9.
void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string lossy_utf8(std::string_view bytes, LossyUtf8 replace) {
    std::string out;
    // A first guess only: a replacement takes three bytes, so the result can outgrow the input.
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        if (const size_t n = utf8_sequence_length(bytes, i); n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        append_utf8(out, 0xFFFD);
        // Both choices advance by at least one byte, so the loop ends. For F0 9F 41, each_byte
        // writes two replacements before the "A", and the other mode one, because F0 9F could have
        // begun a character.
        i += replace == LossyUtf8::each_byte ? 1 : maximal_subpart(bytes, i);
    }
    return out;
}

// The result is a view into the caller's text and must not outlive it. White space goes one whole
// code point at a time, and an ill-formed byte stops the trimming on its side.
std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        const size_t n = white_space_length(text, 0);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        const size_t n = white_space_before(text);
        if (n == 0) break;
        text.remove_suffix(n);
    }
    return text;
}

// Touches only A to Z, whatever the locale; bytes of multi-byte UTF-8 characters are all 0x80 or
// above and pass through unchanged.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A status outside the table, such as 299, gives nullopt, and the caller has to decide what to
// show.
std::optional<std::string_view> reason_phrase(uint16_t status) {
    for (const auto& phrase : PHRASES) {
        if (phrase.status == status) return phrase.text;
    }
    return std::nullopt;
}

// The charset parameter of a Content-Type value, quotes removed; empty when there is none.
std::string declared_charset(std::string_view content_type) {
    size_t at = content_type.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = content_type.substr(at + 1);
        const size_t next = rest.find(';');
        std::string_view parameter = trim(rest.substr(0, next));
        // Needs more than the 8 characters of the name and "=", so a bare "charset=" is passed
        // over and the search goes on to later parameters. The first one with a value wins.
        if (parameter.size() > 8 && equal_ignoring_ascii_case(parameter.substr(0, 8), "charset=")) {
            std::string_view value = parameter.substr(8);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
        // `next` counts from the start of `rest`, which is one past `at`; the sum turns it back
        // into a position in content_type.
        at = next == std::string_view::npos ? next : at + 1 + next;
    }
    return {};
}

// Converts with iconv, one U+FFFD for each byte that starts no character of the set.
std::expected<std::string, std::string> convert_to_utf8(std::string_view bytes, const std::string& charset) {
    iconv_t converter = ::iconv_open("UTF-8", charset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::unexpected("unknown character set " + charset);
    std::string out;
    // iconv takes a non-const pointer but does not write to the input.
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char buffer[4096];
    // Each pass converts as much as fits into the buffer. Once the input is used up, a further
    // call with null input writes out any pending shift sequence, and only its success ends the
    // loop; E2BIG just means another pass with an emptied buffer. Empty input goes straight to
    // that call.
    for (bool flushed = false; !flushed;) {
        char* to = buffer;
        size_t to_left = sizeof buffer;
        const bool flushing = in_left == 0;
        const size_t done = flushing ? ::iconv(converter, nullptr, nullptr, &to, &to_left)
                                     : ::iconv(converter, &in, &in_left, &to, &to_left);
        // Appended before the result is looked at, because a call that fails has still written
        // what it converted up to that point.
        out.append(buffer, static_cast<size_t>(to - buffer));
        if (done != static_cast<size_t>(-1)) {
            flushed = flushing;
        } else if (errno != E2BIG) {  // EILSEQ, or EINVAL for a sequence cut off at the end
            out.append("\xEF\xBF\xBD");
            // iconv leaves `in` at the start of the bad sequence, so one byte is skipped to make
            // progress. The call after it puts the converter back into its initial shift state for
            // the bytes that follow.
            ++in;
            --in_left;
            ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
        }
    }
    ::iconv_close(converter);
    return lossy_utf8(out);
}

// Keeps the quoted text on one line with its control characters visible. Bytes from 0x80 up are
// copied as they are, so UTF-8 text stays readable.
void append_quoted_for_message(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", byte);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace common
