/*
 * Shapes text, amounts, quantities and times for slips of a fixed column width. Text is UTF-8, and
 * widths are counted in code points, not bytes. `pad_columns` joins the pieces: it transliterates
 * both sides first and measures them afterwards. The functions share only a constant letter table
 * and keep no state.
 */
#include "primary_workers/kitchen/layout.hpp"

#include "primary_workers/check_fold/rounding.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <utility>

namespace tezgaro::primary_workers::kitchen {

namespace {

struct Transliteration {
    std::string_view utf8;
    char ascii;
};

// Each entry is a two-byte sequence and none is the start of another, so their order does not
// matter.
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

// UTF-8 bytes after the first of a character have the form 10xxxxxx.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

}  // namespace

std::string transliterate_tr_ascii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto letter = std::ranges::find_if(
            TURKISH_LETTERS, [&](const Transliteration& t) { return text.substr(i).starts_with(t.utf8); });
        if (letter != TURKISH_LETTERS.end()) {
            out += letter->ascii;
            i += letter->utf8.size();
        } else {
            // Other bytes pass one at a time, so characters outside the table stay intact.
            out += text[i++];
        }
    }
    return out;
}

std::string printable_text(std::string_view text) {
    std::string out(text);
    // The unsigned cast matters: where char is signed, bytes of multi-byte letters are negative
    // and would be blanked too.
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
        // Stops on the first byte of the character after the last wanted one, so no character is
        // split: two characters of "şiş" end at byte 3.
        if (taken++ == count) break;
    }
    return std::string(text.substr(0, end));
}

std::string pad_columns(std::string_view left, std::string_view right, uint32_t size) {
    std::string l = transliterate_tr_ascii(left);
    const std::string r = transliterate_tr_ascii(right);
    // Size 0 counts as 1, and a size beyond the line leaves no width.
    const std::size_t width = size > LINE_COLUMNS ? 0 : LINE_COLUMNS / std::max<uint32_t>(size, 1);
    const std::size_t used = count_chars(l) + count_chars(r);
    // The test also keeps the unsigned subtraction from wrapping. At width 20, "Cay" and "5,00"
    // get 13 spaces; overlong text gets one space and is not cut.
    l.append(used + 1 > width ? 1 : width - used, ' ');
    return l + r;
}

std::string format_kurus(int64_t kurus) {
    // The magnitude in unsigned arithmetic, so the most negative amount has one too.
    const uint64_t magnitude = kurus < 0 ? 0 - static_cast<uint64_t>(kurus) : static_cast<uint64_t>(kurus);
    const std::string lira = fmt::format("{}", magnitude / 100);
    std::string grouped;
    for (std::size_t i = 0; i < lira.size(); ++i) {
        // -1234567 becomes "-12.345,67", and 5 becomes "0,05".
        if (i != 0 && (lira.size() - i) % 3 == 0) grouped += '.';
        grouped += lira[i];
    }
    return fmt::format("{}{},{:02}", kurus < 0 ? "-" : "", grouped, magnitude % 100);
}

std::string format_quantity(double quantity) {
    const double q = std::round(quantity * 1'000'000.0) / 1'000'000.0;
    const double whole = std::round(q);
    // Rounding noise disappears here, so 2.0000001 prints as "2".
    if (std::fabs(q - whole) < 0.000001) return fmt::format("{}", saturate_to_i64(whole));
    // 1.5 becomes "1.500000" and is then trimmed to "1.5".
    std::string text = fmt::format("{:.6f}", q);
    while (text.ends_with('0')) text.pop_back();
    while (text.ends_with('.')) text.pop_back();
    return text;
}

std::string format_slip_time(const std::tm& local) {
    // `tm_mon` counts from 0 and `tm_year` from 1900.
    return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                       local.tm_hour, local.tm_min);
}

}  // namespace tezgaro::primary_workers::kitchen
