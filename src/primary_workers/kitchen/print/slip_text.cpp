/*
 * Builds the kitchen slip of a ticket: heading, table, the items with their extras and notes, then
 * owner and time, and the closing bytes. Texts from the ticket go through printable_text first, so
 * the ESC bytes on the slip are those of PAPER_END.
 */
#include "primary_workers/kitchen/print/slip_text.hpp"

#include "primary_workers/kitchen/print/layout.hpp"

#include <fmt/format.h>

namespace tezgaro::primary_workers::kitchen {

namespace {

// The separator depends on what is already written, so an empty first text leaves no leading
// comma.
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += ", ";
        out += printable_text(text);
    }
    return out;
}

}  // namespace

std::string render_kitchen_slip(const KitchenTicketDoc& ticket, const std::tm& local_time) {
    const std::string separator(LINE_COLUMNS, '-');
    // The ticket's own note is not printed; having a text there is what makes the slip an
    // addition.
    const bool added = ticket.note && !ticket.note->empty();
    std::string text = "\n";
    text += fmt::format("----- {} -----\n", added ? "EK SIPARIS" : "YENI SIPARIS");
    text += "MASA NO: " + printable_text(ticket.tableName) + "\n";
    text += separator + "\n";
    for (const auto& item : ticket.items) {
        // Names are printed whole here, unlike on the receipt, and may run past 48 columns.
        text += fmt::format("{}x {}\n", item.quantity, printable_text(item.name));
        if (item.extras && !item.extras->empty()) text += "    Ekstra: " + joined(*item.extras) + "\n";
        if (item.note && !item.note->empty()) text += "    Not: " + printable_text(*item.note) + "\n";
    }
    text += separator + "\n";
    text += pad_columns(printable_text(ticket.owner), format_slip_time(local_time), 1) + "\n\n\n\n";
    text += PAPER_END;
    return transliterate_tr_ascii(text);
}

}  // namespace tezgaro::primary_workers::kitchen
