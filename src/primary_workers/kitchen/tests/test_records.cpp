// The kitchen and printer records: read from values (documents, settings values, the printer argument) and
// the kitchen documents written back with only the members that hold a value.
#include "common/json.hpp"
#include "primary_workers/kitchen/documents.hpp"
#include "primary_workers/kitchen/printer_settings.hpp"
#include "testing/record_cases.hpp"
#include "testing/value_cases.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tezgaro::primary_workers::kitchen;
using tezgaro::testing::check_value_cases;
using tezgaro::testing::value_outcome;

// The members stand in the order in which the record is written, so the same text serves as input
// and as expected output. A change to the writing order has to be repeated here.
constexpr std::string_view MINIMAL_TICKET =
    R"({"_id":"kt-1","db_name":"kitchen_tickets","type":"kitchen_ticket","checkId":"c1","tableName":"Masa 3",)"
    R"("source":"POS","owner":"u1","items":[{"lineId":"l1","name":"Çay","quantity":2}],)"
    R"("placedAt":"2026-12-17T09:00:00.000Z"})";

// An optional member that is null or absent is left out when written, while an empty text or an
// empty array is a value and stays, as with "tableName" and "extras". Unknown members such as
// "price" and "printedAt" are dropped. Output follows the record's order, so "printer" moves
// behind "items". A bad value is reported as soon as it is met: the items cases name the quantity
// although _id is missing too.
TEST(KitchenTicketDoc, WritesRequiredAndPresentMembersOnly) {
    check_value_cases<KitchenTicketDoc>({
        {MINIMAL_TICKET, MINIMAL_TICKET},
        {R"({"_id":"kt-2","db_name":"kitchen_tickets","type":"kitchen_ticket","checkId":"c","tableName":"","source":"QR",)"
         R"("owner":"","orderId":null,"participantId":"p","note":"acılı","printer":"Mutfak","terminalId":"T-2",)"
         R"("items":[{"lineId":"l","lineIds":["a","b"],"name":"Köfte","quantity":0,"extras":[],"note":null,)"
         R"("price":5}],"placedAt":"t","printedAt":"x"})",
         R"({"_id":"kt-2","db_name":"kitchen_tickets","type":"kitchen_ticket","checkId":"c","tableName":"",)"
         R"("source":"QR","owner":"","participantId":"p","note":"acılı","items":[{"lineId":"l","lineIds":["a","b"],)"
         R"("name":"Köfte","quantity":0,"extras":[]}],"printer":"Mutfak","placedAt":"t","terminalId":"T-2"})"},
        {R"({"_id":"k","db_name":"d","type":"t","checkId":"c","tableName":"n","owner":"o","items":[],"placedAt":"p"})",
         "error: missing field `source`"},
        {R"({"_id":"k","db_name":"d","type":"t","checkId":"c","tableName":"n","source":"POS","owner":"o","placedAt":"p"})",
         "error: missing field `items`"},
        {R"({"_id":"k","db_name":"d","type":"t","checkId":null})", "error: invalid type: null, expected a string"},
        {R"({"items":[{"lineId":"l","name":"n","quantity":-1}]})", "error: invalid value: integer `-1`, expected u64"},
        {R"({"items":[{"lineId":"l","name":"n","quantity":1.5}]})",
         "error: invalid type: floating point `1.5`, expected u64"},
        {R"({"items":[{"lineId":"l","name":"n"}]})", "error: missing field `quantity`"},
        {R"({"items":[{"lineId":"l","name":"n","quantity":1,"extras":[1]}]})",
         "error: invalid type: integer `1`, expected a string"},
    });
    // As the JSON object the store writes: the nine required members, no null among them.
    auto ticket = common::json::decode_value<KitchenTicketDoc>(*common::json::parse(MINIMAL_TICKET));
    // The optional is dereferenced right below, so a failed decode has to end the test here.
    ASSERT_TRUE(ticket);
    const auto object = common::json::encode_value(*ticket).as_object();
    EXPECT_EQ(object.size(), 9u);
    // The text cases above compare whole documents; this checks the in-memory object, where an
    // absent optional must leave no null member behind.
    for (const auto& member : object) EXPECT_FALSE(member.value().is_null()) << member.key();
}

// The range ends at 4294967295; the next integer is an error and is not cut down to 32 bits. A
// null attempt or detail reads as absent and disappears on writing, which is why that case expects
// the bare document.
TEST(KitchenEventDoc, AttemptIsAnOptionalU32) {
    constexpr std::string_view HEAD =
        R"({"_id":"ke-1","db_name":"kitchen_events","type":"kitchen_event","ticketId":"kt-1","checkId":"c1",)"
        R"("status":"printed","kitchenDeviceId":"printer:Mutfak","occurredAt":"2026-12-17T09:00:01.000Z")";
    // HEAD has no closing brace, so a tail must begin with its own comma and the brace is added
    // here.
    const auto with = [&](std::string_view tail) { return std::string(HEAD) + std::string(tail) + "}"; };
    const std::string bare = with("");
    check_value_cases<KitchenEventDoc>({
        {bare, bare},
        {with(R"(,"attempt":null,"detail":null)"), bare},
        {with(R"(,"attempt":2,"detail":"kağıt yok")"), with(R"(,"attempt":2,"detail":"kağıt yok")")},
        {with(R"(,"attempt":4294967295)"), with(R"(,"attempt":4294967295)")},
        {with(R"(,"attempt":-1)"), "error: invalid value: integer `-1`, expected u32"},
        {with(R"(,"attempt":1.5)"), "error: invalid type: floating point `1.5`, expected u32"},
        {with(R"(,"attempt":4294967296)"), "error: invalid value: integer `4294967296`, expected u32"},
        {R"({"_id":"e","db_name":"d","type":"t","ticketId":"k","checkId":"c","status":"s","kitchenDeviceId":"d"})",
         "error: missing field `occurredAt`"},
    });
}

// Only "name" is required for a printer. Unlike the kitchen documents, a saved printer without a
// port is written with "device_port":null, so the member is present either way. Members such as
// "type" and "mission" are not kept.
TEST(PrinterSettings, SavedPrinterAndAutomationFlags) {
    check_value_cases<SavedPrinter>({
        {R"({"name":"Mutfak","device_port":"192.0.2.9:9100","type":"network","mission":"kitchen"})",
         R"({"name":"Mutfak","device_port":"192.0.2.9:9100"})"},
        {R"({"name":"Bar"})", R"({"name":"Bar","device_port":null})"},
        {R"({"device_port":"h:1"})", "error: missing field `name`"},
        {R"({"name":"Bar","device_port":9100})", "error: invalid type: integer `9100`, expected a string"},
    });
    // A flag that is absent counts as false, but a flag that is present must be a boolean: null
    // and 1 are errors, not false. The array form fills the flags in order and may be shorter than
    // two, so "[true]" sets only autoPrintOrders; a third element is refused.
    check_value_cases<PrintAutomationSettings>({
        {"{}", R"({"autoPrintOrders":false,"autoPrintPayments":false})"},
        {R"({"autoPrintOrders":true,"autoPrintPayments":true})",
         R"({"autoPrintOrders":true,"autoPrintPayments":true})"},
        // A near-miss name is just another unknown member.
        {R"({"autoPrintPayment":true,"AutoPrintOrders":true})",
         R"({"autoPrintOrders":false,"autoPrintPayments":false})"},
        {"[true]", R"({"autoPrintOrders":true,"autoPrintPayments":false})"},
        {"[]", R"({"autoPrintOrders":false,"autoPrintPayments":false})"},
        {R"({"autoPrintOrders":null})", "error: invalid type: null, expected a boolean"},
        {R"({"autoPrintPayments":1})", "error: invalid type: integer `1`, expected a boolean"},
        {"[true,false,true]", "error: invalid length 3, expected fewer elements in array"},
    });
}

// Every record names itself in a type error, and the positional form in a length error.
TEST(KitchenRecords, ExpectingTexts) {
    // An array is read as the members in their declared order, and for these records it must be
    // complete. The five-element ticket item fails although its values fit, and ["n"] fails for
    // SavedPrinter although an object with only "name" is accepted. The element counts in the
    // texts are the numbers of members, so adding a member to a record changes its expected text.
    const std::pair<std::string, std::string_view> cases[] = {
        {value_outcome<KitchenTicketDoc>("5"), "error: invalid type: integer `5`, expected struct KitchenTicketDoc"},
        {value_outcome<KitchenTicketDoc>("[]"),
         "error: invalid length 0, expected struct KitchenTicketDoc with 14 elements"},
        {value_outcome<KitchenEventDoc>("null"), "error: invalid type: null, expected struct KitchenEventDoc"},
        {value_outcome<KitchenEventDoc>(R"(["e"])"),
         "error: invalid length 1, expected struct KitchenEventDoc with 10 elements"},
        {value_outcome<KitchenTicketItem>(R"("x")"),
         "error: invalid type: string \"x\", expected struct KitchenTicketItem"},
        {value_outcome<KitchenTicketItem>(R"(["l",null,"n",1,null])"),
         "error: invalid length 5, expected struct KitchenTicketItem with 6 elements"},
        {value_outcome<SavedPrinter>("true"), "error: invalid type: boolean `true`, expected struct SavedPrinter"},
        {value_outcome<SavedPrinter>(R"(["n"])"),
         "error: invalid length 1, expected struct SavedPrinter with 2 elements"},
        {value_outcome<PrintAutomationSettings>(R"("on")"),
         "error: invalid type: string \"on\", expected struct PrintAutomationSettings"},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
    // The same records read from text carry the position and refuse a repeated member.
    tezgaro::testing::check_cases<SavedPrinter>({
        {R"({"name":"a","name":"b"})", "error: duplicate field `name` at line 1 column 19"},
        {R"(["n",null,1])", "error: invalid length 3, expected fewer elements in array at line 1 column 12"},
    });
}

}  // namespace
