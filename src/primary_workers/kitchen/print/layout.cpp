/*
 * Builds printed text in pieces: the append functions write onto a caller's string, and their
 * plain counterparts wrap them for a fresh one. Counting, cutting and padding measure UTF-8 in
 * code points, and the letter folds give one character for one, so column counts hold across them.
 * append_padded transliterates only, so text from documents has to go through printable_text first
 * to lose its control characters.
 */
#include "primary_workers/kitchen/print/layout.hpp"

#include "primary_workers/check_fold/rounding.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace tezgaro::primary_workers::kitchen {

namespace {

struct Transliteration {
    std::string_view utf8;
    char ascii;
};

constexpr std::array<Transliteration, 12> TURKISH_LETTERS{{
    {"\u00c7", 'C'},
    {"\u00d6", 'O'},
    {"\u00dc", 'U'},
    {"\u00e7", 'c'},
    {"\u00f6", 'o'},
    {"\u00fc", 'u'},
    {"\u011e", 'G'},
    {"\u011f", 'g'},
    {"\u0130", 'I'},
    {"\u0131", 'i'},
    {"\u015e", 'S'},
    {"\u015f", 's'},
}};

// Every one of the letters is two bytes led by C3, C4 or C5.
bool may_lead_letter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0xC3 && byte <= 0xC5;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

}  // namespace

void append_transliterated(std::string& out, std::string_view text) {
    std::size_t copied = 0;
    // Stopping one short of the end keeps text[i + 1] in range; a lone last byte goes out with the
    // tail below.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (!may_lead_letter(text[i])) continue;
        const auto letter = std::ranges::find_if(TURKISH_LETTERS, [&](const Transliteration& t) {
            return t.utf8[0] == text[i] && t.utf8[1] == text[i + 1];
        });
        if (letter == TURKISH_LETTERS.end()) continue;
        out.append(text.substr(copied, i - copied));
        out += letter->ascii;
        // Steps over the letter's second byte and marks the first byte not yet copied. In "aşb"
        // the letter fills bytes 1 and 2, so copied becomes 3 and the tail adds "b", giving "asb".
        copied = ++i + 1;
    }
    out.append(text.substr(copied));
}

std::string transliterate_tr_ascii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_transliterated(out, text);
    return out;
}

namespace {

// The letters of U+00C0 to U+00FF without their marks (the printer's code page has ASCII only).
constexpr std::string_view LATIN1_LETTERS = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
// Guarantees that the index cp - 0xC0 in printable_char stays inside the table; é (U+00E9) is
// entry 41, an 'e'.
static_assert(LATIN1_LETTERS.size() == 0x40);

// One ASCII character for one code point, so that a line's columns stay as counted before.
char printable_char(char32_t cp) {
    // Line feeds become spaces too, so a name cannot break its line.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return ' ';
    if (cp < 0x7F) return static_cast<char>(cp);
    if (cp >= 0xC0 && cp <= 0xFF) return LATIN1_LETTERS[cp - 0xC0];
    switch (cp) {
        case 0xA0:    // no-break space
        case 0x202F:  // narrow no-break space
            return ' ';
        case 0xB7:    // middle dot
        case 0x2013:  // en dash
        case 0x2014:  // em dash
        case 0x2022:  // bullet
            return '-';
        case 0x2018:
        case 0x2019:
            return '\'';
        case 0x201C:
        case 0x201D:
            return '"';
        case 0x011E:
            return 'G';
        case 0x011F:
            return 'g';
        case 0x0130:
            return 'I';
        case 0x0131:
            return 'i';
        case 0x015E:
            return 'S';
        case 0x015F:
            return 's';
    }
    return '?';
}

// The code point of the UTF-8 sequence at `at` and its length; a byte that starts no valid sequence is one
// character of its own (U+FFFD).
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1};
    // C0 and C1 could only start overlong forms, hence the bound C2. A lead of F5 or more gets 3
    // here and is turned away by the next test.
    const std::size_t n = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (n == 0 || (lead >= 0xF0 && n != 4) || at + n > text.size()) return {0xFFFD, 1};
    // The mask keeps the lead's own bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. C5 9F
    // gives 5, then 5 * 64 + 31 = 351, which is U+015F.
    char32_t cp = lead & (0x7Fu >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        // Only the lead is used up, so the byte that broke the sequence is read again on its own:
        // C5 followed by "A" prints as "?A".
        if ((next & 0xC0u) != 0x80u) return {0xFFFD, 1};
        cp = (cp << 6) | (next & 0x3Fu);
    }
    return {cp, n};
}

}  // namespace

std::string printable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [cp, length] = decode_at(text, at);
        out += printable_char(cp);
        at += length;
    }
    return out;
}

std::size_t count_chars(std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return !is_continuation(c); }));
}

std::string take_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t taken = 0; end < text.size(); ++end) {
        if (is_continuation(text[end])) continue;
        // Stops at the first byte of the character after the last one wanted, so the continuation
        // bytes of that last one are kept and no character is split.
        if (taken++ == count) break;
    }
    return std::string(text.substr(0, end));
}

void append_padded(std::string& out, std::string_view left, std::string_view right, uint32_t size) {
    const std::size_t width = size > LINE_COLUMNS ? 0 : LINE_COLUMNS / std::max<uint32_t>(size, 1);
    // A letter becomes one ASCII character: the count is the same before and after the transliteration.
    const std::size_t used = count_chars(left) + count_chars(right);
    append_transliterated(out, left);
    // At size 2 the width is 24, so texts of 10 and 5 characters get 9 spaces. The sum is compared
    // before subtracting because used may exceed width, and the unsigned difference would then
    // wrap.
    out.append(used + 1 > width ? 1 : width - used, ' ');
    append_transliterated(out, right);
}

std::string pad_columns(std::string_view left, std::string_view right, uint32_t size) {
    std::string out;
    append_padded(out, left, right, size);
    return out;
}

void append_kurus(std::string& out, int64_t kurus) {
    // The magnitude in unsigned arithmetic, so the most negative amount has one too.
    const uint64_t magnitude = kurus < 0 ? 0 - static_cast<uint64_t>(kurus) : static_cast<uint64_t>(kurus);
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), magnitude / 100).ptr;
    const std::size_t count = static_cast<std::size_t>(end - digits.data());
    if (kurus < 0) out += '-';
    for (std::size_t i = 0; i < count; ++i) {
        // A dot goes before each digit, except the first, where a multiple of three digits is
        // left: 1234 has three left at index 1 and becomes "1.234".
        if (i != 0 && (count - i) % 3 == 0) out += '.';
        out += digits[i];
    }
    const auto cents = static_cast<char>(magnitude % 100);
    out += ',';
    out += static_cast<char>('0' + cents / 10);
    out += static_cast<char>('0' + cents % 10);
}

std::string format_kurus(int64_t kurus) {
    std::string out;
    append_kurus(out, kurus);
    return out;
}

void append_quantity(std::string& out, double quantity) {
    // Rounding to six decimals first lets 1.9999999 count as whole and print as "2".
    const double q = std::round(quantity * 1'000'000.0) / 1'000'000.0;
    const double whole = std::round(q);
    std::array<char, 400> text{};  // room for any double with six decimals
    char* end = nullptr;
    if (std::fabs(q - whole) < 0.000001) {
        end = std::to_chars(text.data(), text.data() + text.size(), saturate_to_i64(whole)).ptr;
    } else {
        // Fixed format writes all six decimals and the trailing zeros are then stripped:
        // "0.500000" becomes "0.5".
        end = std::to_chars(text.data(), text.data() + text.size(), q, std::chars_format::fixed, 6).ptr;
        while (end > text.data() && end[-1] == '0') --end;
        while (end > text.data() && end[-1] == '.') --end;
    }
    out.append(text.data(), end);
}

std::string format_quantity(double quantity) {
    std::string out;
    append_quantity(out, quantity);
    return out;
}

// The paper cut, PAPER_END, is not added here.
std::string printer_payload(std::string_view text) {
    std::string payload(PAPER_MARGIN);
    payload += text;
    payload += PAPER_MARGIN;
    return payload;
}

std::string format_slip_time(const std::tm& local) {
    // std::tm counts months from 0 and years from 1900.
    return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                       local.tm_hour, local.tm_min);
}

}  // namespace tezgaro::primary_workers::kitchen
