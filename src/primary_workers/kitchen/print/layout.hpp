// The 48-column layout of printed slips and receipts: Turkish letters to ASCII, padded lines, money and
// quantities as the paper shows them, the slip's time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tezgaro::primary_workers::kitchen {

inline constexpr std::size_t LINE_COLUMNS = 48;
// ESC d 8 (print and feed eight lines), then ESC i (partial cut).
inline constexpr std::string_view PAPER_END = "\x1b\x64\x08\x1b\x69";
// Three line feeds before and after every printed text.
inline constexpr std::string_view PAPER_MARGIN = "\n\n\n";

// Ç Ö Ü ç ö ü Ğ ğ İ ı Ş ş become C O U c o u G g I i S s; every other character is copied as it is.
std::string transliterate_tr_ascii(std::string_view text);

// A text taken from a document, folded to what the printer's code page holds: every control character (below
// U+0020, U+007F to U+009F) a space, since names and notes go raw into the printer's command stream, where ESC
// or GS would cut paper or open the cash drawer; Turkish and other accented letters their ASCII letter; dashes,
// quotes and the middle dot their ASCII look-alike; any other character (and a byte of broken UTF-8) "?". One
// character gives one, so columns counted before the fold still hold.
std::string printable_text(std::string_view text);

// The number of characters (code points) of UTF-8 text.
std::size_t count_chars(std::string_view text);
// The first `count` characters of the text, or all of it.
std::string take_chars(std::string_view text, std::size_t count);

// left, at least one space, right, filling 48 ÷ size columns (size 0 counts as 1, above 48 gives width 0); both
// texts transliterated first, nothing cut.
std::string pad_columns(std::string_view left, std::string_view right, uint32_t size);

// Kuruş as Turkish money: "1.234,56", "0,05", "-1,50".
std::string format_kurus(int64_t kurus);
// Six decimals at most, rounded half away from zero; a whole number without a point ("2", never "-0").
std::string format_quantity(double quantity);
// What goes to the printer: the text between the paper's margins of three line feeds.
std::string printer_payload(std::string_view text);

// "%d/%m/%Y %H:%M" of a local time.
std::string format_slip_time(const std::tm& local);

// The same, appended to `out`: the renderers build one text without a string per piece.
void append_transliterated(std::string& out, std::string_view text);
void append_padded(std::string& out, std::string_view left, std::string_view right, uint32_t size);
void append_kurus(std::string& out, int64_t kurus);
void append_quantity(std::string& out, double quantity);

}  // namespace tezgaro::primary_workers::kitchen
