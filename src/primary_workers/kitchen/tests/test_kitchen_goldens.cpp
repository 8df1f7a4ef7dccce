// The stored bytes of kitchen documents: the golden files the front end's and the kitchen road's tests share,
// and a seeded round trip of written documents through the readers.
#include "common/json.hpp"
#include "primary_workers/kitchen/document_readers.hpp"
#include "primary_workers/kitchen/planner.hpp"
#include "primary_workers/kitchen/tests/planned_lines.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace tezgaro::primary_workers::kitchen;

// Fixes the stored form of tickets and events in two ways. Documents built by hand must match the
// golden files byte for byte, and those files must decode and be written back unchanged. Then
// DocumentMaker generates seeded random documents, and check_round_trip writes, parses, decodes
// and compares each one. The values in the builders are also in the golden files, so a change to
// either needs the same change in the other.
std::string golden(std::string_view name) {
    std::ifstream in(std::string(TEZGARO_GOLDEN_DIR) + "/kitchen/" + std::string(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using fixtures::line;

// The printer goes into both the id and the printer member, so it is copied, not moved. Two
// tickets made here differ only in their printer and lines.
KitchenTicketDoc pos_ticket(std::string printer, std::vector<PlannedLine> lines) {
    return KitchenTicketDoc{._id = kitchen_ticket_id("pos-A1", printer),
                            .db_name = "kitchen_tickets",
                            .type = "kitchen_ticket",
                            .checkId = "check-41",
                            .tableName = "Masa 12",
                            .source = "POS",
                            .owner = "Ayşe",
                            .note = "EK SIPARIS",
                            .items = group_ticket_items(lines),
                            .printer = printer,
                            .placedAt = "2026-12-17T18:05:09.123Z",
                            .terminalId = "T-1"};
}

KitchenEventDoc event(const std::string& ticket_id, std::string status, uint32_t attempt,
                      std::optional<std::string> detail, std::string occurred_at) {
    // The order matters: braced initializers run from left to right, so the id is built from
    // status before status is moved into its member.
    return KitchenEventDoc{._id = kitchen_event_id(ticket_id, status, attempt),
                           .db_name = "kitchen_events",
                           .type = "kitchen_event",
                           .ticketId = ticket_id,
                           .checkId = "check-41",
                           .status = std::move(status),
                           .kitchenDeviceId = "primary-01",
                           .occurredAt = std::move(occurred_at),
                           .attempt = attempt,
                           .detail = std::move(detail)};
}

// The first two Mutfak lines are one dish with the same two extras in opposite order, one without
// a note and one with an empty note. The golden file therefore also fixes what group_ticket_items
// makes of such a pair.
TEST(KitchenGoldens, APosOrderForTwoPrintersIsStoredByteForByte) {
    const auto mutfak = pos_ticket("Mutfak",
                                   {line("line-A1-line-1", "Adana Kebap", {"Acı", "Soğansız"}),
                                    line("line-A1-line-2", "Adana Kebap", {"Soğansız", "Acı"}, "", 2),
                                    line("line-A1-line-3", "Mercimek Çorbası", {}, "limonlu")});
    const auto bar = pos_ticket("Bar",
                                {line("line-A1-line-4", "Ayran", {}, std::nullopt, 2),
                                 line("line-A1-line-5", "Türk Kahvesi", {}, "orta şekerli")});
    EXPECT_EQ(write_kitchen_ticket(mutfak), golden("pos_ticket_mutfak.json"));
    EXPECT_EQ(write_kitchen_ticket(bar), golden("pos_ticket_bar.json"));
}

// There is no printer, so the id is the bare kitchen-ticket:order-o-7f3. The members left unset,
// such as the note and the terminal, are absent optionals.
TEST(KitchenGoldens, AQrTicketCarriesItsOrderAndParticipant) {
    const KitchenTicketDoc ticket{
        ._id = kitchen_ticket_id("order-o-7f3", std::nullopt),
        .db_name = "kitchen_tickets",
        .type = "kitchen_ticket",
        .checkId = "check-42",
        .tableName = "Bahçe 3",
        .source = "QR",
        .owner = "Deniz",
        .orderId = "o-7f3",
        .participantId = "p-2",
        .items = group_ticket_items(std::vector{line("q-1", "Izgara Köfte Büyük", {"Ekstra peynir"}),
                                                line("q-2", "Kola", {}, std::nullopt, 2)}),
        .placedAt = "2026-12-17T18:06:00.000Z"};
    EXPECT_EQ(write_kitchen_ticket(ticket), golden("qr_ticket.json"));
}

// The first event's id ends in DISPATCHED with no number, though its attempt member is set to 0.
// The second, with attempt 3, has an id ending in DISPATCH_FAILED:3.
TEST(KitchenGoldens, AttemptZeroIsWrittenButLeavesTheIdBare) {
    EXPECT_EQ(write_kitchen_event(
                  event("kitchen-ticket:pos-A1@Mutfak", "DISPATCHED", 0, std::nullopt, "2026-12-17T18:05:10.000Z")),
              golden("event_dispatched_attempt_0.json"));
    EXPECT_EQ(write_kitchen_event(event("kitchen-ticket:pos-A1@Bar", "DISPATCH_FAILED", 3, "yazıcı adresi geçersiz",
                                        "2026-12-17T18:05:11.250Z")),
              golden("event_failed_attempt_3.json"));
}

// Whole files are compared, so even a final newline added by an editor would make this fail.
TEST(KitchenGoldens, EveryGoldenDocumentReadsBack) {
    for (const auto* name : {"pos_ticket_mutfak.json", "pos_ticket_bar.json", "qr_ticket.json"}) {
        const auto ticket = decode_kitchen_ticket(*common::json::parse(golden(name)));
        ASSERT_TRUE(ticket) << name;
        EXPECT_EQ(write_kitchen_ticket(*ticket), golden(name));
    }
    for (const auto* name : {"event_dispatched_attempt_0.json", "event_failed_attempt_3.json"}) {
        const auto event = decode_kitchen_event(*common::json::parse(golden(name)));
        ASSERT_TRUE(event) << name;
        EXPECT_EQ(write_kitchen_event(*event), golden(name));
    }
}

// Random documents with awkward texts, absent, empty and full optional members and integers at their limits.
class DocumentMaker {
public:
    // Equal seeds give equal documents, as all the randomness comes from this one engine.
    explicit DocumentMaker(uint64_t seed) : rng_(seed) {}

    // Braced initializers run in order, so each member takes its draws in a fixed sequence. Adding
    // or moving a member changes every later document of the same seed.
    KitchenTicketDoc ticket() {
        KitchenTicketDoc t{.db_name = "kitchen_tickets",
                           .type = "kitchen_ticket",
                           .checkId = text(),
                           .tableName = text(),
                           .source = pick<std::string>({"POS", "QR", ""}),
                           .owner = text(),
                           .orderId = maybe_text(),
                           .participantId = maybe_text(),
                           .note = maybe_text(),
                           .printer = maybe_text(),
                           .placedAt = text(),
                           .terminalId = maybe_text()};
        // Gives a ticket between zero and three items.
        for (size_t n = below(4); n > 0; --n) t.items.push_back(item());
        // Set last because it depends on the printer drawn above, which may be absent, empty or a
        // text.
        t._id = kitchen_ticket_id(text(), t.printer);
        return t;
    }

    KitchenEventDoc event() {
        KitchenEventDoc e{.db_name = "kitchen_events",
                          .type = "kitchen_event",
                          .ticketId = text(),
                          .checkId = text(),
                          .status = pick<std::string>({"DISPATCHED", "DISPATCH_FAILED", "RESEND_REQUESTED", "READY"}),
                          .kitchenDeviceId = text(),
                          .occurredAt = text(),
                          .detail = maybe_text()};
        // One event in three, on average, has no attempt at all, which is not the same as an
        // attempt of 0.
        if (below(3) != 0) {
            // The cast keeps the low 32 bits of the draw. The list is built before a choice is
            // made, so this draw is spent even when another value is picked.
            e.attempt = pick<uint32_t>({0, 1, 3, std::numeric_limits<uint32_t>::max(), static_cast<uint32_t>(rng_())});
        }
        e._id = kitchen_event_id(e.ticketId, e.status, e.attempt);
        return e;
    }

private:
    // Quantities include 0 and 2^64 - 1. Neither is a problem here, because the round trip does
    // not go through the gate.
    KitchenTicketItem item() {
        return KitchenTicketItem{.lineId = text(),
                                 .lineIds = maybe_list(),
                                 .name = text(),
                                 .quantity = pick<uint64_t>({0, 1, 2, std::numeric_limits<uint64_t>::max(), rng_()}),
                                 .extras = maybe_list(),
                                 .note = maybe_text()};
    }

    // n must not be 0. Taking the engine's raw output modulo n, instead of using a distribution,
    // gives the same documents with every standard library; the slight bias does not matter here.
    size_t below(size_t n) { return static_cast<size_t>(rng_() % n); }

    // Callers name T themselves because it could not be deduced as wanted: the lists mix int with
    // uint32_t, and plain literals would give const char*.
    template <class T>
    T pick(std::initializer_list<T> choices) {
        return *(choices.begin() + below(choices.size()));
    }

    std::string text() {
        // Holds characters that JSON must escape (quote, backslash, newline, control bytes), a
        // four-byte UTF-8 character, U+2028, and the "@" and ":" that also separate the parts of
        // ids. The zero byte needs its explicit length, since a string made from the literal alone
        // would be empty.
        static const std::vector<std::string> PIECES = {
            "",  "a", "Çay", "şekersiz", "\"", "\\",    "\n", "\x01", std::string("\0", 1),
            "😀", "|", "@",   ":",        " ",  "\u2028"};
        std::string out;
        // Joins up to three pieces; zero draws, or only empty pieces, give an empty text.
        for (size_t n = below(4); n > 0; --n) out += PIECES[below(PIECES.size())];
        return out;
    }

    // A present text can still be empty, so both absent and "" turn up and must survive the round
    // trip as different values.
    std::optional<std::string> maybe_text() { return below(3) == 0 ? std::nullopt : std::optional(text()); }

    // Produces the three forms a list can take: absent, present but empty, and filled with one to
    // three texts.
    std::optional<std::vector<std::string>> maybe_list() {
        if (below(3) == 0) return std::nullopt;
        std::vector<std::string> list;
        for (size_t n = below(4); n > 0; --n) list.push_back(text());
        return list;
    }

    std::mt19937_64 rng_;
};

// Ties references, so comparing copies nothing. A member added to KitchenTicketItem has to be
// added here as well, or its loss in a round trip would go unnoticed.
auto members(const KitchenTicketItem& i) { return std::tie(i.lineId, i.lineIds, i.name, i.quantity, i.extras, i.note); }

bool same(const KitchenTicketDoc& a, const KitchenTicketDoc& b) {
    // Covers all the ticket's members compared here except the items, which are compared one by
    // one through members. Tickets with different numbers of items are unequal.
    const auto head = [](const KitchenTicketDoc& t) {
        return std::tie(t._id, t.db_name, t.type, t.checkId, t.tableName, t.source, t.owner, t.orderId, t.participantId,
                        t.note, t.printer, t.placedAt, t.terminalId);
    };
    return head(a) == head(b) &&
        std::ranges::equal(a.items, b.items, [](const auto& x, const auto& y) { return members(x) == members(y); });
}

bool same(const KitchenEventDoc& a, const KitchenEventDoc& b) {
    // Optionals compare by presence first, so an absent detail is not equal to an empty one.
    const auto all = [](const KitchenEventDoc& e) {
        return std::tie(e._id, e.db_name, e.type, e.ticketId, e.checkId, e.status, e.kitchenDeviceId, e.occurredAt,
                        e.attempt, e.detail);
    };
    return all(a) == all(b);
}

// The assertions return from this function only, so after a failed document the loop in the test
// goes on to the next.
template <class Doc, class Write, class Decode>
void check_round_trip(const Doc& doc, Write write, Decode decode) {
    const std::string bytes = write(doc);
    const auto value = common::json::parse(bytes);
    ASSERT_TRUE(value) << bytes;
    // Writing the parsed value in canonical form must give the same bytes again, which proves that
    // the writer's own output was already canonical.
    EXPECT_EQ(common::json::canonical(*value), bytes) << "members not in ascending byte order";
    const auto back = decode(*value);
    ASSERT_TRUE(back) << bytes;
    // Equal bytes alone would not show a member that the writer leaves out, so the decoded record
    // is compared with the original.
    EXPECT_TRUE(same(*back, doc)) << bytes;
}

TEST(KitchenRoundTrip, EveryWrittenDocumentReadsBackEqual) {
    // Three seeds with 300 tickets and 300 events each make 1800 documents. Tickets and events
    // draw in turn from one maker, so reproducing a failing one means replaying its seed from the
    // start.
    for (const uint64_t seed : {1u, 7u, 2026u}) {
        DocumentMaker maker(seed);
        for (int n = 0; n < 300; ++n) {
            check_round_trip(maker.ticket(), write_kitchen_ticket, decode_kitchen_ticket);
            check_round_trip(maker.event(), write_kitchen_event, decode_kitchen_event);
        }
    }
}

}  // namespace
