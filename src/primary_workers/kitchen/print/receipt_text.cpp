/*
 * Builds a payment receipt as one string, top to bottom: heading, a row for each line, table and
 * owner, the discount when there is one, the total and the closing bytes. The amounts come ready
 * in the receipt and are printed as they are, with no sums made here. Names pass printable_text
 * before they are joined to a row, so control characters in them do not reach the printer.
 */
#include "primary_workers/kitchen/print/receipt_text.hpp"

#include "primary_workers/kitchen/print/layout.hpp"

namespace tezgaro::primary_workers::kitchen {

namespace {

constexpr std::size_t RECEIPT_NAME_CHARS = 24;
constexpr std::string_view SEPARATOR = "------------------------------------------------\n";
// The one extra character is the newline, so a change of LINE_COLUMNS stops the build until the
// dashes follow it.
static_assert(SEPARATOR.size() == LINE_COLUMNS + 1);

void append_money(std::string& out, int64_t kurus, std::string_view currency) {
    append_kurus(out, kurus);
    out += ' ';
    out += currency;
}

}  // namespace

// Every text that is not the template's own goes through a padded line, which transliterates it, so the text is
// already what the closing transliteration of the whole would give.
std::string render_payment_receipt(const PaymentReceipt& receipt, std::string_view currency,
                                   const std::tm& local_time) {
    std::string text;
    text.reserve(512 + receipt.lines.size() * 64);
    const auto line = [&](std::string_view left, std::string_view right, uint32_t size = 1) {
        append_padded(text, left, right, size);
        text += '\n';
    };
    std::string left;
    std::string right;
    text += "\n----- ODEME FISI -----\n";
    line("Adet  Urun", "Birim   Toplam");
    text += SEPARATOR;
    for (const auto& item : receipt.lines) {
        left.clear();
        append_quantity(left, item.quantity);
        left += " x ";
        // Folding comes before the cut: printable_text gives one ASCII character per character, so
        // 24 characters are also 24 bytes and 24 columns.
        left += take_chars(printable_text(item.name), RECEIPT_NAME_CHARS);
        right.clear();
        append_money(right, item.unit_price_kurus, currency);
        right += "   ";
        append_money(right, item.line_total_kurus, currency);
        line(left, right);
    }
    text += SEPARATOR;
    line("Masa: " + printable_text(receipt.table_name), format_slip_time(local_time));
    line("Yetkili: " + printable_text(receipt.owner_id), "");
    text += SEPARATOR;
    // The total already has the discount taken off: lines of 62500 and 123456 with a discount of
    // 5000 come with a total of 180956.
    if (receipt.discount_kurus > 0) {
        right.clear();
        append_money(right, receipt.discount_kurus, currency);
        line("Indirim Tutari:", right);
    }
    text += "\n";
    right.clear();
    append_money(right, receipt.total_kurus, currency);
    // Size 2 halves the columns that the row is padded to, 24 instead of 48, because the
    // characters print twice as wide.
    line("Toplam:", right, 2);
    text += "\n";
    text += SEPARATOR;
    text += "Mali degeri yoktur.\n";
    text += "Tesekkurler\n\n\n\n";
    text += PAPER_END;
    return text;
}

}  // namespace tezgaro::primary_workers::kitchen
