// The slip and receipt bytes against the golden files (written from the layout rules by
// tests/golden/print/make_goldens.py, and read by the front end's printing tests too).
#include "primary_workers/kitchen/print/layout.hpp"
#include "primary_workers/kitchen/print/receipt_text.hpp"
#include "primary_workers/kitchen/print/slip_text.hpp"
#include "primary_workers/kitchen/tests/print_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace std::string_literals;
using namespace tezgaro::primary_workers::kitchen;

using fixtures::golden_time;
std::string golden(std::string_view name) { return fixtures::print_golden(name); }

// 30 characters, more than the 24 that a receipt row keeps, so it shows the cut there and the lack
// of one on the slip.
const std::string LONG_NAME = "Izgara Levrek ve Mevsim Salata";

KitchenTicketDoc ticket(std::string table, std::string owner, std::optional<std::string> note,
                        std::vector<KitchenTicketItem> items) {
    return KitchenTicketDoc{
        .tableName = std::move(table), .owner = std::move(owner), .note = std::move(note), .items = std::move(items)};
}

// The goldens fix the whole layout byte by byte; the searches after them name the single rules
// that matter most.
TEST(SlipText, NewAndAddedOrderSlipsMatchTheirGoldens) {
    // The note could be another text as well: that it is not empty selects the heading.
    const auto added = ticket("Masa 12", "POS", "EK SIPARIS", {{.name = "Çay", .quantity = 3, .note = "Açık"}});
    EXPECT_EQ(render_kitchen_slip(added, golden_time()), golden("slip-added.bin"));

    // The three items cover the optional rows: the first has extras and a note, the second has
    // neither set, and the third has both set but empty, which must print no row either.
    const auto fresh = ticket("Bahçe 3", "Ayşe", std::nullopt,
                              {{.name = "Şiş Köfte Çorbası",
                                .quantity = 2,
                                .extras = std::vector<std::string>{"Acılı", "Ekstra peynir"},
                                .note = "Soğansız"},
                               {.name = "Ayran", .quantity = 1},
                               {.name = LONG_NAME, .quantity = 1, .extras = std::vector<std::string>{}, .note = ""}});
    const std::string slip = render_kitchen_slip(fresh, golden_time());
    EXPECT_EQ(slip, golden("slip-new.bin"));
    EXPECT_NE(slip.find("1x " + LONG_NAME + "\n"), std::string::npos);  // whole on the slip
    // These five bytes are the paper's end, the same number that the ESC test below cuts off
    // before it searches.
    EXPECT_TRUE(slip.ends_with("\x1b\x64\x08\x1b\x69"));
    // An empty note is no note: the heading stays that of a new order.
    EXPECT_NE(render_kitchen_slip(ticket("1", "a", "", {}), golden_time()).find("YENI SIPARIS"), std::string::npos);
}

// The marketplace joins the item's and the customer's notes with a middle dot, which the printer has not.
TEST(SlipText, EveryByteOfASlipWithAMarketplaceNoteIsAscii) {
    const auto slip =
        render_kitchen_slip(ticket("Paket", "Yemeksepeti", std::nullopt,
                                   {{.name = "Kâğıt Kebabı", .quantity = 1, .note = "acısız · zili çalmayın"}}),
                            golden_time());
    // The dot takes two bytes in UTF-8 but comes out as a single hyphen, and the accented â of the
    // name is folded as well.
    EXPECT_NE(slip.find("1x Kagit Kebabi\n    Not: acisiz - zili calmayin\n"), std::string::npos) << slip;
    EXPECT_TRUE(std::ranges::all_of(slip, [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

// Control bytes are put into each text that the slip prints: table, owner, item name, extra and
// note.
TEST(SlipText, AnEscInANameNeverReachesThePrinter) {
    // The s suffix keeps the zero byte and what follows it; as a plain literal the owner would end
    // before \x00.
    const auto hostile = ticket(
        "T\x1b@", "\x1bp\x00\x19"s, "\x1di",
        {{.name = "Ayran\x1bp\x00"s, .quantity = 1, .extras = std::vector<std::string>{"\x1b"}, .note = "\x1d\x56"}});
    const std::string slip = render_kitchen_slip(hostile, golden_time());
    // The slip's own closing bytes hold ESC, so they are cut off first; an ESC found in the rest
    // could come from the ticket's texts alone.
    const std::string body = slip.substr(0, slip.size() - 5);
    EXPECT_EQ(body.find('\x1b'), std::string::npos);
    EXPECT_EQ(body.find('\x1d'), std::string::npos);

    // Amounts stay at 0, since the three texts are what matters here.
    PaymentReceipt receipt{.table_name = "M\x1bp", .owner_id = "\x1b", .lines = {{.name = "\x1bp\x00\x19"s}}};
    const std::string text = render_payment_receipt(receipt, "TL", golden_time());
    EXPECT_EQ(text.substr(0, text.size() - 5).find('\x1b'), std::string::npos);
}

// One receipt has a discount and a cut name, the other has neither and also no owner.
TEST(ReceiptText, ReceiptsWithAndWithoutDiscountMatchTheirGoldens) {
    // The figures agree with each other: 2.5 × 25000 = 62500, and 62500 + 123456 − 5000 = 180956.
    // The renderer does not check this.
    const PaymentReceipt discounted{.table_name = "Masa 5",
                                    .owner_id = "Mehmet",
                                    .lines = {{"Adana Kebap", 2.5, 25000, 62500}, {LONG_NAME, 1, 123456, 123456}},
                                    .total_kurus = 180956,
                                    .discount_kurus = 5000};
    const std::string text = render_payment_receipt(discounted, "TL", golden_time());
    EXPECT_EQ(text, golden("receipt-discount.bin"));
    // The receipt gets no closing transliteration, unlike the slip, so this shows that its rows
    // were already converted.
    EXPECT_EQ(transliterate_tr_ascii(text), text);
    // The 24th character is the space after "Mevsim", and the space added here is padding; a
    // longer cut would have the S of "Salata" in that place.
    EXPECT_NE(text.find("1 x " + LONG_NAME.substr(0, 24) + " "), std::string::npos);  // cut to 24 characters

    // Without an owner the "Yetkili:" row is still printed, with nothing after the label.
    const PaymentReceipt plain{.table_name = "Teras 1", .lines = {{"Künefe", 1, 15000, 15000}}, .total_kurus = 15000};
    const std::string plain_text = render_payment_receipt(plain, "TL", golden_time());
    EXPECT_EQ(plain_text, golden("receipt-plain.bin"));
    EXPECT_EQ(plain_text.find("Indirim Tutari:"), std::string::npos);
    // The payload wraps a finished text in three newlines on both sides; the render functions do
    // not add these themselves.
    EXPECT_EQ(printer_payload("x"), "\n\n\nx\n\n\n");
}

}  // namespace
