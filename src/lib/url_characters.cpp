/*
 * Scans a text one code point at a time and reports whether it holds one that is refused. The
 * decoder passes each code point to the range test, and the scan stops at the first refused code
 * point or the first malformed sequence. A text is therefore accepted only when it has been read
 * to its end; an empty one is accepted.
 */
#include "lib/url_characters_private.hpp"

#include <cstdint>

namespace tezgaro::lib {

namespace {

bool is_refused(uint32_t cp) {
    if (cp <= 0x20 || (cp >= 0x7f && cp <= 0xa0)) return true;  // controls, space, U+0085 and U+00A0 among them
    if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a)) return true;
    return cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

// The code point starting at `i`, advancing `i`; none for bytes that are not well-formed UTF-8.
bool next_code_point(std::string_view text, size_t& i, uint32_t& cp) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        cp = lead;
        ++i;
        return true;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, cp = lead & 0x1f, minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, cp = lead & 0x0f, minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<uint8_t>(text[i + k]);
        if ((b & 0xc0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3f);
    }
    i += length;
    // The minimum turns away overlong forms: the bytes 0xC0 0xA0 decode to 0x20, below 0x80, so a
    // space written in two bytes is malformed.
    return cp >= minimum && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff);
}

}  // namespace

bool has_control_or_white_space(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        if (!next_code_point(text, i, cp) || is_refused(cp)) return true;
    }
    return false;
}

}  // namespace tezgaro::lib
