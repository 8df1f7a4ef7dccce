// The schema gate: every refusal text byte for byte, the number forms, the first failing rule, and no
// allocation on acceptance.
#include "primary_workers/schema_gate.hpp"
#include "primary_workers/tests/allocation_count.hpp"

#include <common/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

using tezgaro::primary_workers::testing::g_allocations;

namespace {

namespace gate = tezgaro::primary_workers::schema_gate;
using boost::json::value;

// Text that does not parse is reported by EXPECT_TRUE, which lets the test go on, so the caller
// gets a null value instead of reading an empty result.
value parse(std::string_view text) {
    auto v = common::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : value();
}

// An accepted ticket that the cases below change one member at a time. Its empty tableName and the
// empty name of the second item are deliberate edge values: these members have to be text but may
// be empty, unlike checkId or lineId. The first item's quantity of 1 is the smallest one accepted.
constexpr std::string_view KITCHEN_TICKET =
    R"({"_id":"kitchen-ticket:k1","db_name":"kitchen_tickets","type":"kitchen_ticket","source":"POS",)"
    R"("checkId":"c1","placedAt":"2024-05-01T09:00:00.000Z","tableName":"","owner":"ali",)"
    R"("items":[{"lineId":"l1","name":"Çay","quantity":1},{"lineId":"l2","name":"","quantity":3}]})";
// Accepted as it stands by the document gate. It has no operationId, aggregateId or payload, so it
// shows that this gate does not ask a kitchen event for the event envelope.
constexpr std::string_view KITCHEN_EVENT =
    R"({"db_name":"kitchen_events","type":"kitchen_event","ticketId":"t1","checkId":"c1","status":"printed",)"
    R"("kitchenDeviceId":"kd1","occurredAt":"2024-05-01T09:00:00.000Z"})";
// Not valid JSON by itself: the object is left open after a trailing comma, and check_event adds
// eventType, payload and the closing brace.
constexpr std::string_view CHECK_ENVELOPE =
    R"({"_id":"check-event:op-00001","db_name":"check_events","type":"check_event","schemaVersion":2,)"
    R"("operationId":"op-00001","aggregateId":"c1","occurredAt":"2024-05-01T09:00:00.000Z",)"
    R"("businessDayId":"business-day-event:d1","terminalId":"till-1","actorId":"staff-1","currency":"TRY",)";
// Both arguments are pasted in unescaped, so the type must need no JSON escaping and the payload
// must already be JSON text, such as "{}".
std::string check_event(std::string_view type, std::string_view payload) {
    return std::string(CHECK_ENVELOPE) + R"("eventType":")" + std::string(type) + R"(","payload":)" +
        std::string(payload) + "}";
}
const std::string OPENED = check_event("ticket_opened", R"({"tableId":"t1","ownerId":"o1","checkNo":"12"})");
// The price of 0 and the empty product name are accepted edge values. The quantity must be a
// positive integer here.
const std::string ADDED = check_event(
    "ticket_line_added", R"({"lineId":"l1","productId":"p1","productNameSnapshot":"","unitPrice":0,"quantity":2})");
// A voided quantity may be a fraction, so 0.5 passes where a line added would be refused. The
// optional member prepared is left out.
const std::string VOIDED =
    check_event("ticket_line_voided", R"({"targetLineEventId":"check-event:op-00001","reason":"r","quantity":0.5})");
// Differs from the check events in more than its names: schemaVersion is 1, source is required,
// and there is neither businessDayId nor currency.
constexpr std::string_view MARKETPLACE =
    R"({"_id":"marketplace-event:mp-00001","db_name":"marketplace_events","type":"marketplace_event",)"
    R"("schemaVersion":1,"operationId":"mp-00001","aggregateId":"c1","occurredAt":"2024-05-01T09:00:00.000Z",)"
    R"("source":"yemek","terminalId":"till-1","actorId":"staff-1","eventType":"marketplace_order_accepted",)"
    R"("payload":{"platform":"yemek","platformOrderId":"99","checkId":"c1"}})";

// `base` with the member at a dotted path ("payload.quantity", "items.0.quantity") set to `json`, or removed.
value set_at(value doc, std::string_view path, std::optional<std::string_view> json) {
    // Walks down inside the function's own copy of the document. For "items.1.quantity" it goes
    // from the root to the array items, then to element 1, and there sets or erases quantity.
    value* at = &doc;
    while (true) {
        const auto dot = path.find('.');
        // Without a dot, path.find gives npos and substr takes the whole rest as the last segment.
        const std::string_view head = path.substr(0, dot);
        const bool last = dot == std::string_view::npos;
        // Whether a segment is an index or a member name depends on the value reached, not on how
        // the segment looks. An index that is no number, or is past the end, throws and fails the
        // test.
        if (at->is_array()) {
            at = &at->get_array().at(std::stoul(std::string(head)));
            if (last) {
                *at = parse(*json);
                // An array element can be replaced but not removed, so a path that ends in an
                // index needs a json value.
                return doc;
            }
        } else if (last) {
            // Assigning through the key also inserts a member that is absent, which is how count
            // gets into a report that has none.
            if (json) {
                at->get_object()[head] = parse(*json);
            } else {
                // Erasing an absent member changes nothing, so a case may ask for the removal of a
                // field its base never had, as the marketplace case does with businessDayId.
                at->get_object().erase(head);
            }
            return doc;
        } else {
            // Members on the way must exist already, since at throws on a missing one. Only the
            // last member of a path can be created.
            at = &at->get_object().at(head);
        }
        // Reached only when a dot was found, because both branches for the last segment return.
        // With npos the sum would wrap to 0 and the loop would never end.
        path.remove_prefix(dot + 1);
    }
}
// The base text is parsed anew for each call, so one case's change cannot reach another. The json
// view is read before the call returns, which lets callers pass a temporary string.
value with(std::string_view base, std::string_view path, std::optional<std::string_view> json) {
    return set_at(parse(base), path, json);
}
value without(std::string_view base, std::string_view path) { return with(base, path, std::nullopt); }

// Selects the function under test: document runs gate::check, event runs gate::check_event.
enum class Gate { document, event };

// The name and the refusal are views, so the strings behind them must outlive the call to
// expect_cases. The tests keep their shared texts in locals for that reason.
struct Case {
    std::string_view name;
    Gate gate;
    value doc;
    std::string_view refusal;  // empty: accepted
};

// Maps acceptance to the empty string, so a single comparison covers both outcomes and a mismatch
// prints the refusal that came back.
std::string text_of(const gate::GateResult& r) { return r ? std::string() : r.error().text(); }

// A mismatch does not stop the loop, so one run shows all the rows that fail, each with its name.
void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const auto result = c.gate == Gate::document ? gate::check(c.doc) : gate::check_event(c.doc);
        EXPECT_EQ(text_of(result), c.refusal) << c.name;
    }
}

// Number rules go by the JSON form, not the value: a count of 1.0 is refused although it equals 1.
// The largest signed 64-bit integer, 9223372036854775807, passes and the next one up is refused.
// Stock totals only have to be finite numbers, so -1.5 passes there.
TEST(SchemaGateRefusals, DocumentGateTextsAndNumberForms) {
    // The type matters: a report of type "Activity", spelled exactly so, skips the count check,
    // while "activity" and "daily" are held to it.
    constexpr std::string_view REPORT = R"({"db_name":"reports","type":"daily"})";
    // Both totals may be absent, but a null total is refused: a member that is present is checked
    // whatever it holds. When both are bad, left_total is the one reported.
    constexpr std::string_view STOCK = R"({"db_name":"stocks"})";
    // One text serves for all faults of an item and names neither the index nor the member. The
    // cases break both item 0 and item 1, so a check of the first item alone would not pass them.
    const std::string items = "kitchen_tickets.items kalemleri lineId/name(str)/quantity>=1 taşımalı";
    // The row for the first failing rule breaks type, source and checkId at once and expects only
    // the text for type, so the order of the gate's checks is part of what is tested. Collection
    // names are matched exactly, including case: "Orders" is unknown, and "occations" is the
    // accepted spelling.
    expect_cases({
        {"array document", Gate::document, parse("[1]"), "Belge JSON nesnesi olmalı"},
        {"string document", Gate::document, parse(R"("x")"), "Belge JSON nesnesi olmalı"},
        {"no db_name", Gate::document, parse("{}"), "db_name alanı eksik"},
        {"db_name not text", Gate::document, parse(R"({"db_name":3})"), "db_name alanı eksik"},
        {"db_name empty", Gate::document, parse(R"({"db_name":""})"), "db_name alanı eksik"},
        {"wrong case", Gate::document, parse(R"({"db_name":"Orders"})"), "Bilinmeyen koleksiyon: Orders"},
        {"spelled as stored", Gate::document, parse(R"({"db_name":"occations"})"), ""},
        {"corrected spelling", Gate::document, parse(R"({"db_name":"occasions"})"), "Bilinmeyen koleksiyon: occasions"},
        {"tables anything", Gate::document, parse(R"({"db_name":"tables","x":[null,{"y":1.5}]})"), ""},
        {"Activity report skips counts", Gate::document,
         parse(R"({"db_name":"reports","type":"Activity","count":"x"})"), ""},
        {"activity lower case", Gate::document, parse(R"({"db_name":"reports","type":"activity","count":"x"})"),
         "reports.count tamsayı olmalı"},
        {"count 1.0", Gate::document, with(REPORT, "count", "1.0"), "reports.count tamsayı olmalı"},
        {"count -3", Gate::document, with(REPORT, "count", "-3"), ""},
        {"count i64 max", Gate::document, with(REPORT, "count", "9223372036854775807"), ""},
        {"count above i64", Gate::document, with(REPORT, "count", "9223372036854775808"),
         "reports.count tamsayı olmalı"},
        {"amountKurus after count", Gate::document, with(REPORT, "amountKurus", "\"1\""),
         "reports.amountKurus tamsayı olmalı"},
        {"stock without totals", Gate::document, parse(STOCK), ""},
        {"stock total null", Gate::document, with(STOCK, "total", "null"), "stocks.total sonlu sayı olmalı"},
        {"stock left_total first", Gate::document, parse(R"({"db_name":"stocks","left_total":"1","total":"2"})"),
         "stocks.left_total sonlu sayı olmalı"},
        {"stock fractions", Gate::document, parse(R"({"db_name":"stocks","left_total":-1.5,"total":2})"), ""},
        {"kitchen event", Gate::document, parse(KITCHEN_EVENT), ""},
        {"kitchen event type", Gate::document, with(KITCHEN_EVENT, "type", "\"kitchen_ticket\""),
         "kitchen_events.type 'kitchen_event' olmalı"},
        {"kitchen event ticketId", Gate::document, with(KITCHEN_EVENT, "ticketId", "\"\""),
         "kitchen_events.ticketId boş olamaz"},
        {"kitchen event device", Gate::document, without(KITCHEN_EVENT, "kitchenDeviceId"),
         "kitchen_events.kitchenDeviceId boş olamaz"},
        {"kitchen event occurredAt number", Gate::document, with(KITCHEN_EVENT, "occurredAt", "1"),
         "kitchen_events.occurredAt boş olamaz"},
        {"kitchen ticket", Gate::document, parse(KITCHEN_TICKET), ""},
        {"ticket type", Gate::document, without(KITCHEN_TICKET, "type"),
         "kitchen_tickets.type 'kitchen_ticket' olmalı"},
        {"ticket source qr", Gate::document, with(KITCHEN_TICKET, "source", "\"qr\""),
         "kitchen_tickets.source 'POS' veya 'QR' olmalı"},
        {"ticket source absent", Gate::document, without(KITCHEN_TICKET, "source"),
         "kitchen_tickets.source 'POS' veya 'QR' olmalı"},
        {"ticket source QR", Gate::document, with(KITCHEN_TICKET, "source", "\"QR\""), ""},
        {"ticket placedAt", Gate::document, with(KITCHEN_TICKET, "placedAt", "\"\""),
         "kitchen_tickets.placedAt boş olamaz"},
        {"ticket tableName null", Gate::document, with(KITCHEN_TICKET, "tableName", "null"),
         "kitchen_tickets.tableName metin olmalı"},
        {"ticket owner absent", Gate::document, without(KITCHEN_TICKET, "owner"), "kitchen_tickets.owner metin olmalı"},
        {"ticket items absent", Gate::document, without(KITCHEN_TICKET, "items"), "kitchen_tickets.items dizi olmalı"},
        {"ticket items object", Gate::document, with(KITCHEN_TICKET, "items", "{}"),
         "kitchen_tickets.items dizi olmalı"},
        {"ticket items empty", Gate::document, with(KITCHEN_TICKET, "items", "[]"), "kitchen_tickets.items boş olamaz"},
        {"item quantity 0", Gate::document, with(KITCHEN_TICKET, "items.1.quantity", "0"), items},
        {"item quantity 1.0", Gate::document, with(KITCHEN_TICKET, "items.1.quantity", "1.0"), items},
        {"item quantity -1", Gate::document, with(KITCHEN_TICKET, "items.0.quantity", "-1"), items},
        {"item lineId empty", Gate::document, with(KITCHEN_TICKET, "items.0.lineId", "\"\""), items},
        {"item name number", Gate::document, with(KITCHEN_TICKET, "items.0.name", "5"), items},
        {"item not object", Gate::document, with(KITCHEN_TICKET, "items.1", "\"l2\""), items},
        {"first failing rule only", Gate::document,
         with(R"({"db_name":"kitchen_tickets","type":"x","source":"y"})", "checkId", "\"\""),
         "kitchen_tickets.type 'kitchen_ticket' olmalı"},
        {"event collections pass the document gate", Gate::document, parse(R"({"db_name":"check_events"})"), ""},
    });
}

// The paths in the refusals have two roots. Envelope fields start with the collection, as in
// check_events.payload, while payload fields start with the event type, as in
// ticket_opened.payload.checkNo. A change to either prefix breaks these texts.
TEST(SchemaGateRefusals, EventGateTextsAndNumberForms) {
    // The length limits are inclusive: 8 and 64 characters pass, 7 and 65 do not. "abc.defgh" and
    // "abcdefgğ" are within the length range whether characters or bytes are counted, so it is
    // their alphabet that gets them refused.
    const std::string op_id = "check_events.operationId 8..=64 karakterlik [A-Za-z0-9_-] olmalı";
    // The order of checks shows in two rows: a bad db_name is reported by the document gate before
    // any event rule, and a document with both a bad payload and no _id is refused for the
    // payload. Event types belong to their collection, so ticket_opened is unexpected in
    // marketplace_events. The voided member prepared may be absent, but if present it must be a
    // boolean, and null is not one.
    expect_cases({
        {"array event", Gate::event, parse("[]"), "Belge JSON nesnesi olmalı"},
        {"opened", Gate::event, parse(OPENED), ""},
        {"added", Gate::event, parse(ADDED), ""},
        {"voided", Gate::event, parse(VOIDED), ""},
        {"marketplace", Gate::event, parse(MARKETPLACE), ""},
        {"document gate first", Gate::event, with(OPENED, "db_name", "\"Check_events\""),
         "Bilinmeyen koleksiyon: Check_events"},
        {"payload absent", Gate::event, without(OPENED, "payload"), "check_events.payload nesne olmalı"},
        {"payload before _id", Gate::event, set_at(with(OPENED, "payload", "[]"), "_id", std::nullopt),
         "check_events.payload nesne olmalı"},
        {"_id empty", Gate::event, with(OPENED, "_id", "\"\""), "check_events._id boş olamaz"},
        {"aggregateId", Gate::event, without(OPENED, "aggregateId"), "check_events.aggregateId boş olamaz"},
        {"operationId 7", Gate::event, with(OPENED, "operationId", "\"abcdefg\""), op_id},
        {"operationId 8", Gate::event, with(OPENED, "operationId", "\"abcdefgh\""), ""},
        {"operationId 64", Gate::event, with(OPENED, "operationId", '"' + std::string(64, 'a') + '"'), ""},
        {"operationId 65", Gate::event, with(OPENED, "operationId", '"' + std::string(65, 'a') + '"'), op_id},
        {"operationId dot", Gate::event, with(OPENED, "operationId", "\"abc.defgh\""), op_id},
        {"operationId non-ASCII", Gate::event, with(OPENED, "operationId", "\"abcdefgğ\""), op_id},
        {"type", Gate::event, with(OPENED, "type", "\"check\""), "check_events.type 'check_event' olmalı"},
        {"schemaVersion 1", Gate::event, with(OPENED, "schemaVersion", "1"), "check_events.schemaVersion 2 olmalı"},
        {"schemaVersion 2.0", Gate::event, with(OPENED, "schemaVersion", "2.0"), "check_events.schemaVersion 2 olmalı"},
        {"businessDayId", Gate::event, without(OPENED, "businessDayId"), "check_events.businessDayId boş olamaz"},
        {"currency", Gate::event, with(OPENED, "currency", "\"\""), "check_events.currency boş olamaz"},
        {"ticket_closed", Gate::event, parse(check_event("ticket_closed", "{}")),
         "Beklenmeyen check_events eventType: ticket_closed"},
        {"opened checkNo", Gate::event, with(OPENED, "payload.checkNo", "12"),
         "ticket_opened.payload.checkNo boş olamaz"},
        {"added productId", Gate::event, without(ADDED, "payload.productId"),
         "ticket_line_added.payload.productId boş olamaz"},
        {"added name null", Gate::event, with(ADDED, "payload.productNameSnapshot", "null"),
         "ticket_line_added.payload.productNameSnapshot metin olmalı"},
        {"added price 1.0", Gate::event, with(ADDED, "payload.unitPrice", "1.0"),
         "ticket_line_added.payload.unitPrice negatif olmayan tamsayı olmalı"},
        {"added price -1", Gate::event, with(ADDED, "payload.unitPrice", "-1"),
         "ticket_line_added.payload.unitPrice negatif olmayan tamsayı olmalı"},
        {"added price above i64", Gate::event, with(ADDED, "payload.unitPrice", "9223372036854775808"),
         "ticket_line_added.payload.unitPrice negatif olmayan tamsayı olmalı"},
        {"added quantity 0", Gate::event, with(ADDED, "payload.quantity", "0"),
         "ticket_line_added.payload.quantity pozitif tamsayı olmalı"},
        {"added quantity 2.0", Gate::event, with(ADDED, "payload.quantity", "2.0"),
         "ticket_line_added.payload.quantity pozitif tamsayı olmalı"},
        {"voided quantity 0", Gate::event, with(VOIDED, "payload.quantity", "0"),
         "ticket_line_voided.payload.quantity pozitif sayı olmalı"},
        {"voided quantity -1", Gate::event, with(VOIDED, "payload.quantity", "-1"),
         "ticket_line_voided.payload.quantity pozitif sayı olmalı"},
        {"voided quantity text", Gate::event, with(VOIDED, "payload.quantity", "\"1\""),
         "ticket_line_voided.payload.quantity pozitif sayı olmalı"},
        {"voided prepared null", Gate::event, with(VOIDED, "payload.prepared", "null"),
         "ticket_line_voided.payload.prepared boolean olmalı"},
        {"voided prepared true", Gate::event, with(VOIDED, "payload.prepared", "true"), ""},
        {"voided reason", Gate::event, with(VOIDED, "payload.reason", "\"\""),
         "ticket_line_voided.payload.reason boş olamaz"},
        {"marketplace schemaVersion 2", Gate::event, with(MARKETPLACE, "schemaVersion", "2"),
         "marketplace_events.schemaVersion 1 olmalı"},
        {"marketplace needs no day", Gate::event, without(MARKETPLACE, "businessDayId"), ""},
        {"marketplace source", Gate::event, without(MARKETPLACE, "source"), "marketplace_events.source boş olamaz"},
        {"marketplace envelope path", Gate::event, with(MARKETPLACE, "operationId", "\"short\""),
         "marketplace_events.operationId 8..=64 karakterlik [A-Za-z0-9_-] olmalı"},
        {"marketplace checkId", Gate::event, with(MARKETPLACE, "payload.checkId", "\"\""),
         "marketplace_order_accepted.payload.checkId boş olamaz"},
        {"marketplace other type", Gate::event, with(MARKETPLACE, "eventType", "\"ticket_opened\""),
         "Beklenmeyen marketplace_events eventType: ticket_opened"},
    });
}

// A kitchen event is held to its own rules, then to the envelope, and only then refused as no event collection.
TEST(SchemaGateRefusals, KitchenEventAtTheEventGateMeetsEveryRuleFirst) {
    // Meets the kitchen event's own rules and also carries the envelope members _id, operationId,
    // eventType, aggregateId and payload. The operationId has exactly the minimum of 8 characters.
    constexpr std::string_view ENVELOPE_FIELDS =
        R"({"db_name":"kitchen_events","type":"kitchen_event","ticketId":"t1","checkId":"c1","status":"s",)"
        R"("kitchenDeviceId":"kd1","occurredAt":"2024-05-01T09:00:00.000Z","_id":"kitchen-event:k1",)"
        R"("operationId":"abcdefgh","eventType":"printed","aggregateId":"c1","payload":{}})";
    // Each of the first three rows breaks one rule and must get that rule's text, not the one
    // about the collection. The last row breaks none, which leaves the collection itself as the
    // reason for refusal.
    expect_cases({
        {"own rule", Gate::event, with(ENVELOPE_FIELDS, "ticketId", "\"\""), "kitchen_events.ticketId boş olamaz"},
        {"envelope", Gate::event, without(ENVELOPE_FIELDS, "payload"), "kitchen_events.payload nesne olmalı"},
        {"envelope operationId", Gate::event, with(ENVELOPE_FIELDS, "operationId", "\"x\""),
         "kitchen_events.operationId 8..=64 karakterlik [A-Za-z0-9_-] olmalı"},
        {"all passed", Gate::event, parse(ENVELOPE_FIELDS), "Beklenmeyen olay koleksiyonu: kitchen_events"},
    });
}

// Callers can read a refusal without taking its text apart. What data() holds depends on the kind:
// the dotted path for Field, the collection name as received for UnknownCollection.
TEST(SchemaGateRefusals, RefusalCarriesItsKindAndData) {
    const auto refused = gate::check(with(KITCHEN_TICKET, "checkId", "7"));
    // Stops the test on an unexpected acceptance, since error() may be read only when there is a
    // refusal.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), gate::SchemaGateError::Kind::Field);
    EXPECT_EQ(refused.error().data(), "kitchen_tickets.checkId");
    // The number 7 is reported as Empty, not NotText: a required text that is missing, of another
    // type or empty gets the same problem kind.
    EXPECT_EQ(refused.error().problem().kind(), tezgaro::primary_workers::FieldProblem::Kind::Empty);
    const auto unknown = gate::check(parse(R"({"db_name":"Orders"})"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), gate::SchemaGateError::Kind::UnknownCollection);
    EXPECT_EQ(unknown.error().data(), "Orders");
}

TEST(SchemaGateAllocations, AcceptanceAllocatesNothing) {
    // Parsing allocates, so the documents are built before the counter is first read. The
    // collection retail_stock_events passes with db_name alone.
    const value docs[] = {parse(KITCHEN_TICKET), parse(KITCHEN_EVENT), parse(R"({"db_name":"retail_stock_events"})"),
                          parse(R"({"db_name":"reports","count":-3,"amountKurus":5})")};
    const value events[] = {parse(OPENED), parse(ADDED), parse(VOIDED), parse(MARKETPLACE)};
    const uint64_t before = g_allocations.load();
    // Results are gathered in a plain bool so that no test macro runs between the two readings,
    // where an allocation of its own would be counted against the gate. After a refusal the &&
    // skips the remaining calls, but the test fails on all anyway.
    bool all = true;
    for (const auto& d : docs) all = all && gate::check(d).has_value();
    for (const auto& e : events) all = all && gate::check_event(e).has_value();
    // Read before the expectations for the same reason.
    const uint64_t after = g_allocations.load();
    EXPECT_TRUE(all);
    EXPECT_EQ(after - before, 0u);
    // The counter sees the gate: a refusal allocates its path.
    const value refused = with(KITCHEN_TICKET, "checkId", "7");
    // Taken after the refused document is built, so its parsing cannot account for the increase
    // expected below.
    const uint64_t before_refusal = g_allocations.load();
    EXPECT_FALSE(gate::check(refused).has_value());
    EXPECT_GT(g_allocations.load(), before_refusal);
}

}  // namespace
