// Every kitchen ticket and event the Kitchen worker writes passes the schema gate: the stored golden documents,
// and tickets of many shapes grouped from planned lines, as values and as their written bytes read back.
#include "common/json.hpp"
#include "primary_workers/kitchen/document_readers.hpp"
#include "primary_workers/kitchen/planner.hpp"
#include "primary_workers/kitchen/tests/planned_lines.hpp"
#include "primary_workers/schema_gate.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tezgaro::primary_workers::kitchen;
namespace gate = tezgaro::primary_workers::schema_gate;

// Expects gate::check to accept what the kitchen code writes. The stored golden documents go
// first, read as raw bytes from the directory named by TEZGARO_GOLDEN_DIR. Then 300 generated
// tickets, their items built by group_ticket_items, are checked both as values and after being
// written and parsed again. A last ticket with a quantity of zero must be refused, with a fixed
// message.
std::string golden(std::string_view name) {
    std::ifstream in(std::string(TEZGARO_GOLDEN_DIR) + "/kitchen/" + std::string(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A pass becomes an empty string, so comparing with "" makes a failing test print the gate's own
// message instead of a bare false.
std::string refusal(const gate::GateResult& r) { return r ? std::string() : r.error().text(); }

TEST(KitchenDocumentsPassTheGate, StoredGoldenTicketsAndEvents) {
    for (const auto* name : {"pos_ticket_mutfak.json", "pos_ticket_bar.json", "qr_ticket.json",
                             "event_dispatched_attempt_0.json", "event_failed_attempt_3.json"}) {
        const auto doc = common::json::parse(golden(name));
        ASSERT_TRUE(doc) << name;
        EXPECT_EQ(refusal(gate::check(*doc)), "") << name;
    }
}

// Tickets grouped from random planned lines, with every optional member present or absent and texts that may be
// empty wherever the writer allows it.
TEST(KitchenDocumentsPassTheGate, GroupedTicketsOfEveryShapeWithQuantitiesOfAtLeastOne) {
    // The fixed seed makes a failing round repeatable. The standard leaves the distributions'
    // algorithm open, so another standard library may generate other tickets.
    std::mt19937 rng(20261217);
    const auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; };
    // The list must not be empty, because size() - 1 would wrap around for a size of 0.
    const auto pick = [&](std::vector<std::string> texts) {
        return texts[std::uniform_int_distribution<size_t>(0, texts.size() - 1)(rng)];
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<PlannedLine> lines;
        const int count = std::uniform_int_distribution<int>(1, 6)(rng);
        for (int i = 0; i < count; ++i) {
            std::vector<std::string> extras;
            if (coin()) extras = {pick({"Acı", "Soğansız", ""})};
            // Quantities start at 1, as a zero would be refused and spoil the round. Names, extras
            // and notes may be empty, which the gate has to accept.
            lines.push_back(fixtures::line("line-A" + std::to_string(round) + "-line-" + std::to_string(i),
                                           pick({"Ayran", "Çay", "", "Adana Kebap"}), extras,
                                           coin() ? std::optional<std::string>(pick({"", "az pişmiş"})) : std::nullopt,
                                           std::uniform_int_distribution<uint64_t>(1, 40)(rng)));
        }
        // Drawn once and used for both the id and the printer member, so the two agree: with Bar,
        // round 7 has the id kitchen-ticket:pos-A7@Bar.
        const std::optional<std::string> printer =
            coin() ? std::optional<std::string>(pick({"Mutfak", "Bar"})) : std::nullopt;
        const KitchenTicketDoc ticket{
            ._id = kitchen_ticket_id("pos-A" + std::to_string(round), printer),
            .db_name = "kitchen_tickets",
            .type = "kitchen_ticket",
            .checkId = "check-" + std::to_string(round),
            .tableName = pick({"", "Masa 12", "Paket"}),
            .source = pick({"POS", "QR"}),
            .owner = pick({"", "Ayşe"}),
            .orderId = coin() ? std::optional<std::string>("order-1") : std::nullopt,
            .participantId = coin() ? std::optional<std::string>("p-1") : std::nullopt,
            .note = coin() ? std::optional<std::string>(pick({"", "EK SIPARIS"})) : std::nullopt,
            .items = group_ticket_items(lines),
            .printer = printer,
            .placedAt = "2026-12-17T18:05:09.123Z",
            .terminalId = coin() ? std::optional<std::string>("T-1") : std::nullopt};
        EXPECT_EQ(refusal(gate::check(kitchen_ticket_value(ticket))), "") << write_kitchen_ticket(ticket);
        // Parsing may hold a number in another integer type than the one the writer put in the
        // value, so the gate is tried on both forms.
        const auto read_back = common::json::parse(write_kitchen_ticket(ticket));
        ASSERT_TRUE(read_back);
        EXPECT_EQ(refusal(gate::check(*read_back)), "") << write_kitchen_ticket(ticket);
    }
}

// The gate sees the quantity the writer wrote: a line of no portion is the one shape it refuses.
TEST(KitchenDocumentsPassTheGate, ZeroQuantityItemIsTheOneRefused) {
    // Table name and owner are left empty here too, yet the message expected below concerns only
    // the items.
    KitchenTicketDoc ticket{
        ._id = kitchen_ticket_id("pos-A1", std::string("Bar")),
        .db_name = "kitchen_tickets",
        .type = "kitchen_ticket",
        .checkId = "check-41",
        .source = "POS",
        .items = group_ticket_items(std::vector<PlannedLine>{fixtures::line("l1", "Ayran", {}, {}, 0)}),
        .placedAt = "2026-12-17T18:05:09.123Z"};
    // The whole message is compared, so any rewording in the gate has to be repeated here.
    EXPECT_EQ(refusal(gate::check(kitchen_ticket_value(ticket))),
              "kitchen_tickets.items kalemleri lineId/name(str)/quantity>=1 taşımalı");
}

}  // namespace
