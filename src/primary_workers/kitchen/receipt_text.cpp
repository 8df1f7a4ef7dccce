/*
 * Turns a payment receipt into printable text and, as a separate step, puts paper margins around a
 * text for the printer. Rendering appends from top to bottom to one string, and the margins are
 * not part of its result.
 */
#include "primary_workers/kitchen/receipt_text.hpp"

#include "primary_workers/kitchen/layout.hpp"

#include <fmt/format.h>

namespace tezgaro::primary_workers::kitchen {

namespace {

constexpr std::size_t RECEIPT_NAME_CHARS = 24;

std::string money(int64_t kurus, std::string_view currency) {
    return fmt::format("{} {}", format_kurus(kurus), currency);
}

}  // namespace

std::string render_payment_receipt(const PaymentReceipt& receipt, std::string_view currency,
                                   const std::tm& local_time) {
    const std::string separator(LINE_COLUMNS, '-');
    const auto line = [](std::string_view left, std::string_view right, uint32_t size = 1) {
        return pad_columns(left, right, size) + "\n";
    };
    std::string text = "\n----- ODEME FISI -----\n";
    text += line("Adet  Urun", "Birim   Toplam");
    text += separator + "\n";
    for (const auto& item : receipt.lines) {
        // The name is cut before the quantity is put in front, so a long quantity does not shorten
        // it.
        const std::string name = take_chars(printable_text(item.name), RECEIPT_NAME_CHARS);
        text += line(
            fmt::format("{} x {}", format_quantity(item.quantity), name),
            fmt::format("{}   {}", money(item.unit_price_kurus, currency), money(item.line_total_kurus, currency)));
    }
    text += separator + "\n";
    text += line("Masa: " + printable_text(receipt.table_name), format_slip_time(local_time));
    text += line("Yetkili: " + printable_text(receipt.owner_id), "");
    text += separator + "\n";
    // A zero or negative discount leaves the row out.
    if (receipt.discount_kurus > 0) text += line("Indirim Tutari:", money(receipt.discount_kurus, currency));
    text += "\n";
    text += line("Toplam:", money(receipt.total_kurus, currency), 2);
    text += "\n";
    text += separator + "\n";
    text += "Mali degeri yoktur.\n";
    text += "Tesekkurler\n\n\n\n";
    text += PAPER_END;
    // Transliteration comes last and covers the whole text, so product, table and owner names and
    // the currency all pass through it.
    return transliterate_tr_ascii(text);
}

// The text goes in unchanged, with the same margin before and after it.
std::string printer_payload(std::string_view text) {
    std::string payload(PAPER_MARGIN);
    payload += text;
    payload += PAPER_MARGIN;
    return payload;
}

}  // namespace tezgaro::primary_workers::kitchen
