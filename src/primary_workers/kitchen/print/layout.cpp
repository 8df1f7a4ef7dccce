#include "primary_workers/kitchen/print/layout.hpp"

#include "primary_workers/check_fold/rounding.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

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
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (!may_lead_letter(text[i])) continue;
        const auto letter = std::ranges::find_if(TURKISH_LETTERS, [&](const Transliteration& t) {
            return t.utf8[0] == text[i] && t.utf8[1] == text[i + 1];
        });
        if (letter == TURKISH_LETTERS.end()) continue;
        out.append(text.substr(copied, i - copied));
        out += letter->ascii;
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

std::string printable_text(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

std::size_t count_chars(std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return !is_continuation(c); }));
}

std::string take_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t taken = 0; end < text.size(); ++end) {
        if (is_continuation(text[end])) continue;
        if (taken++ == count) break;
    }
    return std::string(text.substr(0, end));
}

void append_padded(std::string& out, std::string_view left, std::string_view right, uint32_t size) {
    const std::size_t width = size > LINE_COLUMNS ? 0 : LINE_COLUMNS / std::max<uint32_t>(size, 1);
    // A letter becomes one ASCII character: the count is the same before and after the transliteration.
    const std::size_t used = count_chars(left) + count_chars(right);
    append_transliterated(out, left);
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
    const double q = std::round(quantity * 1'000'000.0) / 1'000'000.0;
    const double whole = std::round(q);
    std::array<char, 400> text{};  // room for any double with six decimals
    char* end = nullptr;
    if (std::fabs(q - whole) < 0.000001) {
        end = std::to_chars(text.data(), text.data() + text.size(), saturate_to_i64(whole)).ptr;
    } else {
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

std::string printer_payload(std::string_view text) {
    std::string payload(PAPER_MARGIN);
    payload += text;
    payload += PAPER_MARGIN;
    return payload;
}

std::string format_slip_time(const std::tm& local) {
    return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                       local.tm_hour, local.tm_min);
}

}  // namespace tezgaro::primary_workers::kitchen
