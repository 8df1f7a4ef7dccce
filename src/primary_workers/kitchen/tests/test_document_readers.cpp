// The workers' readers of kitchen documents and print settings: objects only, exact keys, nulls only for
// optional members, one bad item or printer spoiling the whole record; and the documents' ids.
#include "common/json.hpp"
#include "primary_workers/kitchen/document_readers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tezgaro::primary_workers::kitchen;

// Each reader is fed JSON text and its record is written back to text, so one row tells both
// whether the input is readable and which members survive. The helpers ticket, with_item and event
// splice a fragment into a valid document, while stored_item and stored_event build the bytes
// expected from the writer. The same loop serves tickets, events, printers and print switches,
// each with a writer that suits it. The last tests cover the list readers, which skip what they
// cannot read, and the building of document ids.
struct ReaderCase {
    std::string input;
    std::string expected;  // the record as the writer stores it, or "unreadable"
};

// Works with any reader whose result is empty on failure. ASSERT_TRUE returns from this function
// only, so it must be void, and an input that is not valid JSON ends the table at that row. The
// word "unreadable" is therefore always the reader's verdict, not the parser's.
template <class Read, class Write>
void check_reader(Read read, Write write, const std::vector<ReaderCase>& cases) {
    for (const auto& c : cases) {
        auto value = common::json::parse(c.input);
        ASSERT_TRUE(value) << c.input;
        auto record = read(*value);
        EXPECT_EQ(record ? write(*record) : std::string("unreadable"), c.expected) << "input: " << c.input;
    }
}

// A ticket's members before its items, and after them.
constexpr std::string_view HEAD =
    R"({"_id":"kitchen-ticket:pos-A1","checkId":"c1","db_name":"kitchen_tickets","owner":"Ayşe","source":"POS",)"
    R"("tableName":"Masa 3","type":"kitchen_ticket")";
// Starts with a comma while HEAD ends without one, so whatever goes between them must be empty or
// start with its own comma.
constexpr std::string_view TAIL = R"(,"placedAt":"2026-12-17T09:00:00.000Z")";

// With an empty middle the result is still valid JSON but has no items member, which is how the
// missing-items case is made.
std::string ticket(std::string_view middle) {
    return std::string(HEAD) + std::string(middle) + std::string(TAIL) + "}";
}
// The argument goes between the brackets as it is, so it may also hold several items separated by
// commas.
std::string with_item(std::string_view item) { return ticket(R"(,"items":[)" + std::string(item) + "]"); }

// The same ticket as the writer stores it: members in ascending byte order.
std::string stored_item(std::string_view items, std::string_view after_placed_at = "") {
    // The extra text goes between placedAt and source, which is where a printer member belongs in
    // byte order: "pl" before "pr" before "s".
    return R"({"_id":"kitchen-ticket:pos-A1","checkId":"c1","db_name":"kitchen_tickets","items":[)" +
        std::string(items) + R"(],"owner":"Ayşe","placedAt":"2026-12-17T09:00:00.000Z")" +
        std::string(after_placed_at) + R"(,"source":"POS","tableName":"Masa 3","type":"kitchen_ticket"})";
}
// Expected wherever nulls and unknown members were added to the input, since none of them is
// written back.
const std::string STORED_EMPTY = stored_item("");

// For an optional member null means absent, but an empty text is a value and is written as "". A
// null in a required member, a wrong kind or a missing items list loses the ticket. One quantity
// given as the text "1" loses it too, even though the item before it is good. Members the reader
// does not know, such as _rev, are passed over whatever they hold.
TEST(KitchenReaders, TicketMembersReadByKindAndNullOnlyForOptionalMembers) {
    // The members are already in byte order, so the same text serves as input and as expected
    // output.
    const std::string item = R"({"lineId":"l1","name":"Çay","quantity":2})";
    check_reader(
        read_kitchen_ticket, write_kitchen_ticket,
        {
            {ticket(R"(,"items":[])"), STORED_EMPTY},  // the gate, not the reader, refuses no items
            {ticket(R"(,"items":[],"note":null,"printer":null,"terminalId":null,"orderId":null)"), STORED_EMPTY},
            {ticket(R"(,"items":[],"_rev":"1-a","_conflicts":["2-b"],"printedAt":null)"), STORED_EMPTY},
            {ticket(R"(,"items":[],"printer":"")"), stored_item("", R"(,"printer":"")")},
            {ticket(R"(,"items":[],"tableName":null)"), "unreadable"},
            {ticket(R"(,"items":[],"owner":null)"), "unreadable"},
            {ticket(R"(,"items":[],"note":5)"), "unreadable"},
            {ticket(R"(,"items":null)"), "unreadable"},
            {ticket(""), "unreadable"},
            {with_item(item), stored_item(item)},
            {with_item(item + R"(,{"lineId":"l2","name":"Su","quantity":"1"})"), "unreadable"},
            {with_item(R"(["l1",null,"Çay",2])"), "unreadable"},
            {"[]", "unreadable"},
            {"null", "unreadable"},
            {"true", "unreadable"},
            {"5", "unreadable"},
            {R"("kitchen-ticket:pos-A1")", "unreadable"},
        });
}

TEST(KitchenReaders, AMisspelledRequiredKeyMakesTheTicketUnreadable) {
    std::string input = ticket(R"(,"items":[])");
    // Renames the key in place; both spellings have seven characters. Keys match by exact case, so
    // checkid is just an unknown member and the required checkId is missing.
    input.replace(input.find("checkId"), 7, "checkid");
    check_reader(read_kitchen_ticket, write_kitchen_ticket, {{input, "unreadable"}});
}

// The array lists an item's values without their keys, and it is refused: values are never matched
// to members by position. The unknown price is dropped from the written item.
TEST(KitchenReaders, AnItemReadsFromAnObjectOnly) {
    // Items are stored inside tickets, so the test encodes a single item itself and puts it in
    // canonical form to get comparable bytes.
    const auto written = [](const KitchenTicketItem& item) {
        return common::json::canonical(common::json::encode_value(item));
    };
    check_reader(
        read_kitchen_ticket_item, written,
        {
            {R"({"lineId":"l","name":"n","quantity":1,"price":5})", R"({"lineId":"l","name":"n","quantity":1})"},
            {R"(["l",null,"n",1])", "unreadable"},
            {R"({"lineId":"l","name":null,"quantity":1})", "unreadable"},
        });
}

// The range ends at 18446744073709551615, which is 2^64 - 1; one more is refused, not rounded or
// wrapped. The way the number is written counts as well, so 2.0 and 1e0 are refused though their
// values are whole. Zero is readable here and is left for the gate to refuse.
TEST(KitchenReaders, ItemQuantityIsAJsonIntegerWithinU64) {
    check_reader(read_kitchen_ticket, write_kitchen_ticket,
                 {
                     {with_item(R"({"lineId":"l","name":"n","quantity":0})"),
                      stored_item(R"({"lineId":"l","name":"n","quantity":0})")},
                     {with_item(R"({"lineId":"l","name":"n","quantity":18446744073709551615})"),
                      stored_item(R"({"lineId":"l","name":"n","quantity":18446744073709551615})")},
                     {with_item(R"({"lineId":"l","name":"n","quantity":18446744073709551616})"), "unreadable"},
                     {with_item(R"({"lineId":"l","name":"n","quantity":2.0})"), "unreadable"},
                     {with_item(R"({"lineId":"l","name":"n","quantity":1e0})"), "unreadable"},
                     {with_item(R"({"lineId":"l","name":"n","quantity":-1})"), "unreadable"},
                     {with_item(R"({"lineId":"l","name":"n","quantity":null})"), "unreadable"},
                     {with_item(R"({"lineId":"l","name":"n"})"), "unreadable"},
                 });
}

// Empty and absent stay apart: [] and "" are written back as they came, while null members vanish
// from the output. A single element that is not a text, as in ["a",1], makes the whole ticket
// unreadable.
TEST(KitchenReaders, ItemListsHoldTextsAndPresentEmptyListsAreWritten) {
    check_reader(read_kitchen_ticket, write_kitchen_ticket,
                 {
                     {with_item(R"({"extras":[],"lineId":"l","lineIds":[],"name":"n","note":"","quantity":1})"),
                      stored_item(R"({"extras":[],"lineId":"l","lineIds":[],"name":"n","note":"","quantity":1})")},
                     {with_item(R"({"extras":null,"lineId":"l","lineIds":null,"name":"n","note":null,"quantity":1})"),
                      stored_item(R"({"lineId":"l","name":"n","quantity":1})")},
                     {with_item(R"({"extras":["a",1],"lineId":"l","name":"n","quantity":1})"), "unreadable"},
                     {with_item(R"({"lineId":"l","lineIds":["a",null],"name":"n","quantity":1})"), "unreadable"},
                     {with_item(R"({"lineId":"l","lineIds":"a","name":"n","quantity":1})"), "unreadable"},
                 });
}

// Kept apart from the remaining members so that stored_event can slip attempt in between.
constexpr std::string_view EVENT_ID = R"({"_id":"kitchen-event:kitchen-ticket:pos-A1:DISPATCH_FAILED")";
constexpr std::string_view EVENT_REST =
    R"(,"checkId":"c1","db_name":"kitchen_events",)"
    R"("kitchenDeviceId":"primary","occurredAt":"2026-12-17T09:00:01.000Z","status":"DISPATCH_FAILED",)"
    R"("ticketId":"kitchen-ticket:pos-A1","type":"kitchen_event")";

// The extra members go at the end, out of byte order, so these rows also show that the reader
// accepts members in any order and the writer sorts them.
std::string event(std::string_view tail) {
    return std::string(EVENT_ID) + std::string(EVENT_REST) + std::string(tail) + "}";
}
// `attempt` sorts right after `_id`.
std::string stored_event(std::string_view attempt) {
    // The byte order is _id, attempt, checkId, because "_" is 0x5F and "a" is 0x61.
    return std::string(EVENT_ID) + std::string(attempt) + std::string(EVENT_REST) + "}";
}

// The limit is 4294967295, and 4294967296 is refused although it is an ordinary JSON integer. An
// attempt of 0 is a value and is stored, whereas null is the same as no attempt. Numbers written
// as 3.0 or "3" are refused.
TEST(KitchenReaders, EventAttemptIsAJsonIntegerWithinU32) {
    check_reader(read_kitchen_event, write_kitchen_event,
                 {
                     {event(""), stored_event("")},
                     {event(R"(,"attempt":null,"detail":null)"), stored_event("")},
                     {event(R"(,"attempt":0)"), stored_event(R"(,"attempt":0)")},
                     {event(R"(,"attempt":4294967295)"), stored_event(R"(,"attempt":4294967295)")},
                     {event(R"(,"attempt":4294967296)"), "unreadable"},
                     {event(R"(,"attempt":-1)"), "unreadable"},
                     {event(R"(,"attempt":3.0)"), "unreadable"},
                     {event(R"(,"attempt":"3")"), "unreadable"},
                     {event(R"(,"detail":7)"), "unreadable"},
                     {event(R"(,"status":null)"), "unreadable"},
                     // A kitchen display's own members are skipped.
                     {event(R"(,"schemaVersion":2,"createdAt":"x","updatedAt":"y","deviceId":"kds-1","tenantId":"t")"),
                      stored_event("")},
                     {"[]", "unreadable"},
                 });
}

// Where one bad item costs a ticket, one bad ticket costs only itself: of the four values, the
// null and the ticket with the item 1 are skipped and the other two keep their order.
TEST(KitchenReaders, UnreadableStoredDocumentsArePassedOverInOrder) {
    std::vector<boost::json::value> stored;
    for (const auto& text : {ticket(R"(,"items":[])"), std::string("null"), ticket(R"(,"items":[1])"),
                             ticket(R"(,"items":[],"printer":"Bar")")}) {
        // The text null is valid JSON, so this parses to a value holding null and can be
        // dereferenced.
        stored.push_back(*common::json::parse(text));
    }
    const auto tickets = read_kitchen_tickets(stored);
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_FALSE(tickets[0].printer);
    EXPECT_EQ(tickets[1].printer, "Bar");
    // The same tickets hold no readable event, as they have no status or ticketId.
    EXPECT_TRUE(read_kitchen_events(stored).empty());
}

// Shows an absent port as "<absent>" and an empty one as nothing. The expected "Bar=;" thus says
// that a printer without a device_port member reads as one with an empty text.
std::string written_printers(const std::vector<SavedPrinter>& printers) {
    std::string out;
    for (const auto& printer : printers) out += printer.name + "=" + printer.device_port.value_or("<absent>") + ";";
    return out;
}

// A missing device_port is accepted, but a null or a number in its place makes the whole list
// unreadable, including the good printers beside it. An empty list is readable and gives no text,
// which differs from "unreadable".
TEST(KitchenReaders, ANullDevicePortMakesThePrinterListUnreadable) {
    check_reader(
        read_saved_printers, written_printers,
        {
            {R"([{"name":"Mutfak","device_port":"10.0.0.5:9100","type":"LAN","mission":"kitchen"},)"
             R"({"name":"Bar"}])",
             "Mutfak=10.0.0.5:9100;Bar=;"},
            {"[]", ""},
            {R"([{"name":"Mutfak","device_port":"10.0.0.5"},{"name":"Bar","device_port":null}])", "unreadable"},
            {R"([{"name":"Mutfak"},{"device_port":"10.0.0.5"}])", "unreadable"},
            {R"([{"name":"Mutfak"},["Bar","10.0.0.6"]])", "unreadable"},
            {R"([{"name":"Mutfak","device_port":9100}])", "unreadable"},
            {R"({"name":"Mutfak"})", "unreadable"},
            {"null", "unreadable"},
        });
}

std::string written_missions(const std::vector<SavedPrinter>& printers) {
    std::string out;
    for (const auto& printer : printers) out += printer.name + "=" + printer.mission.value_or("<none>") + ";";
    return out;
}

// Unlike device_port, a mission of the wrong kind does no harm beyond itself: with 7 and null both
// printers are still read, each without a mission.
TEST(KitchenReaders, APrintersMissionIsReadWhenItIsATextAndNeverMakesItUnreadable) {
    check_reader(read_saved_printers, written_missions,
                 {
                     {R"([{"name":"Adisyon","device_port":"10.0.0.5","mission":"Adisyon"},)"
                      R"({"name":"Mutfak","device_port":"10.0.0.6","mission":"Sipariş"},{"name":"Bar"}])",
                      "Adisyon=Adisyon;Mutfak=Sipariş;Bar=<none>;"},
                     {R"([{"name":"Mutfak","device_port":"10.0.0.6","mission":7},{"name":"Bar","mission":null}])",
                      "Mutfak=<none>;Bar=<none>;"},
                 });
}

std::string written_switches(const PrintAutomationSettings& s) {
    return std::string(s.autoPrintOrders ? "orders" : "-") + "," + (s.autoPrintPayments ? "payments" : "-");
}

// An absent switch is off, but a present one must be a JSON boolean: null, 1 and "true" are
// refused, not converted. The misspelled autoPrintPayment counts as an unknown key, so payments
// stay off without an error.
TEST(KitchenReaders, PrintSwitchesAreBooleansDefaultingToOff) {
    check_reader(read_print_automation, written_switches,
                 {
                     {"{}", "-,-"},
                     {R"({"autoPrintOrders":true,"autoPrintPayments":true,"theme":"dark"})", "orders,payments"},
                     {R"({"autoPrintOrders":true,"autoPrintPayment":true})", "orders,-"},
                     {R"({"autoPrintOrders":"true"})", "unreadable"},
                     {R"({"autoPrintOrders":null})", "unreadable"},
                     {R"({"autoPrintPayments":1})", "unreadable"},
                     {"[true,true]", "unreadable"},
                     {"null", "unreadable"},
                 });
}

// An absent printer and an empty one give the same ticket id, and a named one adds "@" and the
// name. Attempt 0 likewise gives the same event id as no attempt, while 3 adds ":3". The ticket id
// is embedded whole, with its own colon and printer suffix.
TEST(KitchenDocumentIds, PrinterAndAttemptSuffixesOnlyWhenNotEmpty) {
    EXPECT_EQ(kitchen_ticket_id("pos-A1", std::nullopt), "kitchen-ticket:pos-A1");
    EXPECT_EQ(kitchen_ticket_id("pos-A1", std::string()), "kitchen-ticket:pos-A1");
    EXPECT_EQ(kitchen_ticket_id("order-o1", std::string("Mutfak")), "kitchen-ticket:order-o1@Mutfak");
    const std::string t = "kitchen-ticket:pos-A1@Bar";
    EXPECT_EQ(kitchen_event_id(t, "DISPATCHED", std::nullopt), "kitchen-event:kitchen-ticket:pos-A1@Bar:DISPATCHED");
    EXPECT_EQ(kitchen_event_id(t, "DISPATCHED", 0u), "kitchen-event:kitchen-ticket:pos-A1@Bar:DISPATCHED");
    EXPECT_EQ(kitchen_event_id(t, "DISPATCH_FAILED", 3u), "kitchen-event:kitchen-ticket:pos-A1@Bar:DISPATCH_FAILED:3");
}

}  // namespace
