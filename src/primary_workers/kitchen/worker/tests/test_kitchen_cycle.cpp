// The Kitchen worker's planning cycle, ticket writes and dispatch on the real guarded store, printing to real TCP
// printers on loopback.
#include "primary_workers/kitchen/document_readers.hpp"
#include "primary_workers/kitchen/worker/kitchen_worker.hpp"
#include "primary_workers/kitchen/print/layout.hpp"
#include "primary_workers/kitchen/tests/print_fixtures.hpp"
#include "primary_workers/kitchen/tests/printing_bed.hpp"
#include "primary_workers/store/check_event_cache.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <map>
#include <tuple>

namespace {

using namespace tezgaro::primary_workers;
using namespace tezgaro::primary_workers::kitchen;
namespace testing_ = tezgaro::testing;
namespace json = boost::json;
using testing_::AdapterOp;

// A test bed joining a seeded store, a fake printer from PrintingBed and a KitchenWorker. Tests
// write settings and check events through its helpers, run cycle(), then read back the tickets and
// dispatch events the worker stored and the jobs the printer received. The worker is built from
// shared, so the caches a test inspects through shared are the ones the worker fills.
struct KitchenBed : fixtures::PrintingBed {
    WorkerContext shared = context();  // the worker's, whose caches a test looks into
    // Takes shared and the inherited port, so it has to stay declared after shared: members are
    // initialised in declaration order.
    KitchenWorker worker{shared, port, fixtures::golden_time};

    // The seed gives two full routes: p-kebap is in cat-grill, which prints on Mutfak, and p-ayran
    // is in cat-drink, which prints on Bar. Printers themselves are not saved here, so a test that
    // saves none gets tickets without a printer.
    KitchenBed() {
        alldata.write(R"({"_id":"t1","db_name":"tables","name":"Masa 1"})");
        alldata.write(R"({"_id":"t2","db_name":"tables","name":"Bahçe 2"})");
        alldata.write(R"({"_id":"cat-grill","db_name":"categories","printer":"Mutfak"})");
        alldata.write(R"({"_id":"cat-drink","db_name":"categories","printer":"Bar"})");
        alldata.write(R"({"_id":"p-kebap","db_name":"products","cat_id":"cat-grill","name":"Adana Kebap"})");
        alldata.write(R"({"_id":"p-ayran","db_name":"products","cat_id":"cat-drink","name":"Ayran"})");
    }

    // A test that replaces a list it has already saved passes a higher version than before: 0 for
    // the first save, then 1, 2 and so on.
    void printers(std::string_view json_list, int version = 0) { settings("Printers", json_list, version); }
    // Both saved printers on this bed's one fake printer.
    void printers_here(int version = 0) {
        // The one address fills both entries, so connection and job counts on the fake printer add
        // up the slips of Mutfak and Bar.
        printers(fmt::format(R"([{{"name":"Mutfak","device_port":"{0}"}},{{"name":"Bar","device_port":"{0}"}}])",
                             fixtures::address_of(*printer)),
                 version);
    }

    // The order's name is part of the event id, and the planner's ticket key follows it: order A
    // opened here ends up under the key pos-A.
    void open_check(std::string_view order, std::string_view check, std::string_view payload = R"({"tableId":"t1"})") {
        alldata.write_check_event(fmt::format("{}-open", order), check, "ticket_opened", payload);
    }
    // Line n of a POS order, as a register writes it.
    void line(std::string_view order, std::string_view check, int n, std::string_view product, std::string_view name,
              std::string_view extra = "") {
        alldata.write_check_event(
            fmt::format("{}-line-{}", order, n), check, "ticket_line_added",
            fmt::format(R"({{"lineId":"line-{}-line-{}","productId":"{}","productNameSnapshot":"{}","quantity":1{}}})",
                        order, n, product, name, extra));
    }

    // A failed cycle is reported with its error message but does not stop the test, so the checks
    // after it still run and show what was stored.
    void cycle() {
        auto done = common::testing::run(worker.plan_cycle());
        EXPECT_TRUE(done) << (done ? "" : done.error().message());
    }
    std::vector<KitchenTicketDoc> tickets() { return read_kitchen_tickets(docs("kitchen-ticket:")); }
    std::vector<KitchenEventDoc> events() { return read_kitchen_events(docs("kitchen-event:")); }
    // Keeps the order of the listing, so comparisons with a fixed list depend on it: Bar's ticket
    // comes before Mutfak's for the same order.
    std::vector<std::string> ticket_ids() {
        std::vector<std::string> ids;
        for (const auto& t : tickets()) ids.push_back(t._id);
        return ids;
    }
};

// Proves the early exit by cost: a cycle without an open day may make exactly as many listing and
// change reads as one lookup of the day, and no write.
TEST(KitchenCycle, WithoutAnOpenDayNothingButTheDayIsRead) {
    testing_::Alldata alldata;  // no day opened
    auto context = WorkerContext::make(alldata.database, "T1", std::nullopt, "till-1", alldata.runtime());
    // Measured on a set of its own: a set reads the day once per store state.
    const auto measuring = WorkerContext::make(alldata.database, "T1", std::nullopt, "till-1", alldata.runtime());
    // Both kinds of read are summed, so the comparison holds whichever of the two the day lookup
    // uses.
    const auto before = alldata.adapter->calls(AdapterOp::all_docs) + alldata.adapter->calls(AdapterOp::changes);
    ASSERT_TRUE(common::testing::run(store::open_business_day_id(measuring)));
    const auto one_day_read =
        alldata.adapter->calls(AdapterOp::all_docs) + alldata.adapter->calls(AdapterOp::changes) - before;

    common::async::BlockingPool pool;
    // Declared after the pool its port uses, so the worker is destroyed first.
    KitchenWorker worker(
        context,
        std::make_shared<tezgaro::printer::PrinterPort>(std::make_shared<tezgaro::commands::PrinterAllowlist>(), pool),
        fixtures::golden_time);
    // A fresh starting count leaves out the reads spent on measuring; only the difference made by
    // the cycle is compared.
    const auto start = alldata.adapter->calls(AdapterOp::all_docs) + alldata.adapter->calls(AdapterOp::changes);
    ASSERT_TRUE(common::testing::run(worker.plan_cycle()));
    EXPECT_EQ(alldata.adapter->calls(AdapterOp::all_docs) + alldata.adapter->calls(AdapterOp::changes) - start,
              one_day_read);
    EXPECT_EQ(alldata.adapter->calls(AdapterOp::bulk_docs), 0u);
}

TEST(KitchenCycle, APosOrderGetsATicketPerPrinterOnceAndEachIsPrinted) {
    KitchenBed bed;
    bed.printers_here();
    bed.print_automation(true, false);
    bed.open_check("A", "check-1");
    bed.line("A", "check-1", 1, "p-kebap", "Adana Kebap");
    bed.line("A", "check-1", 2, "p-ayran", "Ayran");
    bed.line("A", "check-1", 3, "p-kebap", "Adana Kebap");
    bed.cycle();
    EXPECT_EQ(bed.ticket_ids(), (std::vector<std::string>{"kitchen-ticket:pos-A@Bar", "kitchen-ticket:pos-A@Mutfak"}));
    const auto tickets = bed.tickets();
    // Index 1 is Mutfak because the ids above were checked to list Bar first.
    const auto& mutfak = tickets[1];
    EXPECT_EQ(mutfak.tableName, "Masa 1");
    EXPECT_EQ(mutfak.owner, "staff-1");
    EXPECT_EQ(mutfak.terminalId, "till-1");
    EXPECT_FALSE(mutfak.note);  // the order opened the check
    ASSERT_EQ(mutfak.items.size(), 1u);
    EXPECT_EQ(mutfak.items[0].quantity, 2u);
    // Waits for the second job, so both slips have reached the printer before the outcomes are
    // checked.
    ASSERT_TRUE(bed.printer->wait_job(2));
    EXPECT_EQ(bed.events().size(), 2u);
    for (const auto& event : bed.events()) EXPECT_EQ(event.status, "DISPATCHED");

    // Taken after the first cycle's tickets and dispatch events are stored, so any further write
    // by the second cycle shows up as a difference.
    const auto writes = bed.alldata.adapter->calls(AdapterOp::bulk_docs);
    bed.cycle();
    EXPECT_EQ(bed.alldata.adapter->calls(AdapterOp::bulk_docs), writes);  // a second cycle writes nothing
    EXPECT_EQ(bed.printer->connections(), 2u);
}

// Two separate reasons to hold a ticket back: a POS order that announces more lines than have
// arrived, and a marketplace order that has not been accepted.
TEST(KitchenCycle, TicketsWaitForTheirOrdersLinesAndAcceptance) {
    KitchenBed bed;
    bed.open_check("A", "check-1");
    // Only the first line carries the count. With 3 announced and 2 stored the order waits; the
    // third line completes it.
    bed.line("A", "check-1", 1, "p-kebap", "Adana Kebap", R"(,"orderLineCount":3)");
    bed.line("A", "check-1", 2, "p-kebap", "Adana Kebap");
    bed.cycle();
    EXPECT_TRUE(bed.tickets().empty());
    bed.line("A", "check-1", 3, "p-ayran", "Ayran");
    bed.cycle();
    EXPECT_EQ(bed.tickets().size(), 1u);  // no printer saved: one ticket without a printer

    // The marketplaceOrderId on the opening event ties the check to order m1, and the acceptance
    // event written below names the same id as its aggregateId.
    bed.open_check("M", "check-m", R"({"tableId":"t1","marketplaceOrderId":"m1"})");
    bed.line("M", "check-m", 1, "p-kebap", "Adana Kebap");
    bed.cycle();
    // Still only order A's ticket: order M has its line but no acceptance yet.
    EXPECT_EQ(bed.tickets().size(), 1u);
    bed.alldata.write(R"({"_id":"marketplace-event:m1-accepted","eventType":"marketplace_order_accepted",)"
                      R"("aggregateId":"m1","db_name":"marketplace_events"})");
    bed.cycle();
    EXPECT_EQ(bed.ticket_ids(), (std::vector<std::string>{"kitchen-ticket:pos-A", "kitchen-ticket:pos-M"}));
}

// The ticket's table label comes from replaying the check's events: opened on t1, moved to t9,
// then to t2, with the customer's name in brackets behind the table's name.
TEST(KitchenCycle, LabelsNotesAndOwnersFollowTheChecksEvents) {
    KitchenBed bed;
    bed.open_check("A", "check-1", R"({"tableId":"t1","customerName":"Misafir"})");
    // No table t9 is seeded, so if this transfer won over move-2 the label could not read Bahçe 2.
    bed.alldata.write_check_event("move-1", "check-1", "table_transferred", R"({"toTableId":"t9"})");
    // Written out in full to control occurredAt: it ties with move-1, which leaves the event id to
    // decide between the two transfers.
    bed.alldata.write(
        R"({"_id":"check-event:move-2","aggregateId":"check-1","businessDayId":"business-day-event:day-0001",)"
        R"("db_name":"check_events","eventType":"table_transferred","occurredAt":"2024-05-01T09:00:00.000Z",)"
        R"("operationId":"move-2","payload":{"toTableId":"t2"},"schemaVersion":2,"tenantId":"T1",)"
        R"("terminalId":"till-1","type":"check_event","actorId":"staff-1"})");
    bed.line("A", "check-1", 1, "p-kebap", "Adana Kebap");
    // Order B joins the check later, written by a register without an actor.
    bed.alldata.write(
        R"({"_id":"check-event:B-line-1","aggregateId":"check-1","businessDayId":"business-day-event:day-0001",)"
        R"("db_name":"check_events","eventType":"ticket_line_added","occurredAt":"2024-05-01T09:01:00.000Z",)"
        R"("operationId":"B-line-1","payload":{"lineId":"line-B-line-1","productNameSnapshot":"Ayran"},)"
        R"("schemaVersion":2,"tenantId":"T1","terminalId":"","type":"check_event"})");
    bed.cycle();
    const auto tickets = bed.tickets();
    // One ticket per order, although both orders are on the same check: index 0 is order A, index
    // 1 is order B.
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(tickets[0].tableName, "Bahçe 2 (Misafir)");  // equal times: the greater event id wins
    EXPECT_FALSE(tickets[0].note);
    // Order B did not open the check, so its slip is marked as an addition; order A, which did,
    // has no note.
    EXPECT_EQ(tickets[1].note, "EK SIPARIS");
    // With no actorId on the line event the owner falls back to POS, and an empty terminalId is
    // stored as no terminal at all.
    EXPECT_EQ(tickets[1].owner, "POS");
    EXPECT_FALSE(tickets[1].terminalId);
}

// A QR order is ticketed from its own document, but only when each of its items has a matching
// line event on the check.
TEST(KitchenCycle, QrOrdersAreTicketedOnceAllTheirLinesAreOnTheCheck) {
    KitchenBed bed;
    bed.open_check("Q", "check-q");
    bed.alldata.write_check_event("q-line-1", "check-q", "ticket_line_added", R"({"lineId":"ql-1"})");
    // The lower-case status keeps this order out of the kitchen: its only line is already on the
    // check, yet no ticket for it appears in either cycle.
    bed.alldata.write(R"({"_id":"order-lower","db_name":"orders","checkId":"check-q","status":"approved",)"
                      R"("items":[{"lineId":"ql-1","productId":"p-kebap"}]})");
    bed.alldata.write(
        R"({"_id":"order-7","db_name":"orders","checkId":"check-q","status":"PAYED","participantId":"p7",)"
        R"("items":[{"lineId":"ql-1","productId":"p-kebap"},{"lineId":"ql-2","name":"Su"}]})");
    bed.cycle();
    // Order order-7 lists ql-1 and ql-2, and only ql-1 is on the check so far, so the whole order
    // waits instead of being ticketed in part.
    EXPECT_TRUE(bed.tickets().empty());
    bed.alldata.write_check_event("q-line-2", "check-q", "ticket_line_added", R"({"lineId":"ql-2"})");
    bed.cycle();
    const auto tickets = bed.tickets();
    ASSERT_EQ(tickets.size(), 1u);
    // The key is "order-" followed by the document's id, which itself starts with "order-", hence
    // the doubled word.
    EXPECT_EQ(tickets[0]._id, "kitchen-ticket:order-order-7");
    EXPECT_EQ(tickets[0].owner, "p7");
    EXPECT_EQ(tickets[0].participantId, "p7");
    EXPECT_EQ(tickets[0].source, "QR");
    ASSERT_EQ(tickets[0].items.size(), 2u);
    // The order's item has only a productId, so this name was looked up in the products; ql-2 has
    // no product and brings its own name.
    EXPECT_EQ(tickets[0].items[0].name, "Adana Kebap");
}

// Earlier days' orders outnumber any capped listing, and the new order's id sorts after every one of them.
TEST(KitchenCycle, AQrOrderAfterTenThousandStoredOrdersIsStillTicketedAndPrinted) {
    KitchenBed bed;
    bed.printers_here();
    bed.print_automation(true, false);
    // The numbers are padded to five digits, so the ids sort as digits and order-new, starting
    // with a letter, comes after them. The stored orders have a status that can be ticketed, but
    // their checks have no line events, so none of them may produce a ticket.
    bed.write_many(10001, [](size_t n) {
        return fmt::format(R"({{"_id":"order-{:05}","db_name":"orders","checkId":"old-check-{}","status":"PAYED",)"
                           R"("items":[{{"lineId":"old-{}","productId":"p-kebap"}}]}})",
                           n, n, n);
    });
    bed.open_check("Q", "check-q");
    bed.alldata.write_check_event("q-line-1", "check-q", "ticket_line_added", R"({"lineId":"ql-1"})");
    bed.alldata.write(R"({"_id":"order-new","db_name":"orders","checkId":"check-q","status":"APPROVED",)"
                      R"("items":[{"lineId":"ql-1","productId":"p-kebap"}]})");
    bed.cycle();
    // The full list is compared, which proves both that the new order was found and that no stored
    // order was ticketed.
    EXPECT_EQ(bed.ticket_ids(), std::vector<std::string>{"kitchen-ticket:order-order-new@Mutfak"});
    const auto job = bed.printer->wait_job(1);
    ASSERT_TRUE(job);
    EXPECT_NE(fixtures::as_text(job->bytes).find("Adana Kebap"), std::string::npos);
}

// Closed days of history, as replication leaves them in the store: each day's checks, their tickets and the
// tickets' dispatch events.
void store_closed_days(KitchenBed& bed, size_t days, int checks) {
    // Everything is collected first and written in one bulk call. Each day adds its opening, its
    // closing and three documents per check (two events and a ticket), so 365 days of 3 checks
    // make 365 * (2 + 9) = 4015 documents.
    std::vector<dorvikdb::Document> docs;
    const auto add = [&](std::string text) { docs.push_back(*dorvikdb::Document::from_json(json::parse(text))); };
    for (size_t day = 0; day < days; ++day) {
        add(fmt::format(R"({{"_id":"business-day-event:old-{:03}","db_name":"business_day_events",)"
                        R"("eventType":"business_day_opened","occurredAt":"2023-01-01T08:00:00.000Z"}})",
                        day));
        // A day counts as closed through targetOpenEventId, which must be the exact id of that
        // day's opening event; the three-digit padding has to match in both.
        add(fmt::format(R"({{"_id":"business-day-event:old-close-{0:03}","db_name":"business_day_events",)"
                        R"("eventType":"business_day_closed","occurredAt":"2023-01-01T23:00:00.000Z",)"
                        R"("payload":{{"targetOpenEventId":"business-day-event:old-{0:03}"}}}})",
                        day));
        for (int c = 0; c < checks; ++c) {
            // Day 7, check 2 gives old007x2. The same text goes into the check id, the line id and
            // the ticket id, which ties the stored ticket to its order.
            const std::string order = fmt::format("old{:03}x{}", day, c);
            for (const auto& [op, type, payload] :
                 {std::tuple<std::string, std::string, std::string>{order + "-open", "ticket_opened",
                                                                    R"({"tableId":"t1"})"},
                  {order + "-line-1", "ticket_line_added",
                   fmt::format(R"({{"lineId":"line-{}-line-1","productId":"p-kebap"}})", order)}})
                add(fmt::format(R"({{"_id":"check-event:{}","aggregateId":"check-{}",)"
                                R"("businessDayId":"business-day-event:old-{:03}","eventType":"{}","payload":{}}})",
                                op, order, day, type, payload));
            // The ticket has the id the planner would choose for this order on Mutfak and names
            // the same line id as the event above.
            add(fmt::format(R"({{"_id":"kitchen-ticket:pos-{0}@Mutfak","db_name":"kitchen_tickets",)"
                            R"("type":"kitchen_ticket","checkId":"check-{0}","tableName":"Masa 1","source":"POS",)"
                            R"("owner":"staff-1","items":[{{"lineId":"line-{0}-line-1","name":"Adana Kebap",)"
                            R"("quantity":1}}],"placedAt":"2023-01-01T09:00:00.000Z"}})",
                            order));
        }
    }
    dorvikdb::BulkDocsOptions options;
    if (docs.empty()) return;
    // A failure here ends only this helper, not the test that called it, though the test is still
    // marked as failed.
    ASSERT_TRUE(common::testing::run(bed.alldata.adapter->bulk_docs(std::move(docs), options)));
}

// Checks that the cost of a pass follows the open day and not the history, by looking into the
// caches the pass left behind in the shared context.
TEST(KitchenCycle, APassAfterAYearOfHistoryReadsOnlyTodaysChecks) {
    constexpr size_t DAYS = 365;
    KitchenBed bed;
    bed.printers_here();
    bed.print_automation(true, false);
    store_closed_days(bed, DAYS, 3);
    bed.open_check("A", "check-1");
    bed.line("A", "check-1", 1, "p-kebap", "Adana Kebap");
    bed.cycle();
    // 365 * 3 old tickets plus the new one, 1096 in all: nothing was added for the closed days.
    EXPECT_EQ(bed.ticket_ids().size(), DAYS * 3 + 1);
    EXPECT_TRUE(std::ranges::count(bed.ticket_ids(), "kitchen-ticket:pos-A@Mutfak"));
    ASSERT_TRUE(bed.printer->wait_job(1));

    // A reference, read again after the second cycle, so it shows how the same cache has grown by
    // then.
    const CheckEventCache& held = *bed.shared.check_event_cache->cache;
    EXPECT_EQ(held.docs.size(), 2u);  // today's check alone
    // The 1095 checks of closed days are remembered as dropped, while docs above holds just the
    // opening and the one line of today's check.
    EXPECT_EQ(held.open_days.dropped_checks.size(), DAYS * 3);
    EXPECT_TRUE(held.other_prefixes.at("kitchen-ticket:").docs.empty());  // read before today's was written
    // The next pass finds nothing to do, as a pass over the whole history would.
    const auto writes = bed.alldata.adapter->calls(AdapterOp::bulk_docs);
    bed.cycle();
    EXPECT_EQ(bed.alldata.adapter->calls(AdapterOp::bulk_docs), writes);
    EXPECT_EQ(held.other_prefixes.at("kitchen-ticket:").docs.size(), 1u);  // today's ticket alone
    // One connection over both passes: the 1095 older tickets in the store were not sent to the
    // printer.
    EXPECT_EQ(bed.printer->connections(), 1u);
}

// The worker remembers handled keys for as long as it lives, apart from what the store holds, so a
// ticket that disappears is not written anew.
TEST(KitchenCycle, AHandledKeyIsNeverPlannedAgainInTheRun) {
    KitchenBed bed;
    bed.open_check("A", "check-1");
    bed.line("A", "check-1", 1, "p-kebap", "Adana Kebap");
    bed.cycle();
    ASSERT_EQ(bed.tickets().size(), 1u);
    EXPECT_TRUE(bed.worker.handled_keys.contains("pos-A"));
    auto stored = bed.docs("kitchen-ticket:");
    // Turns the stored ticket into a deletion. Its order's lines are still on the check, so only
    // the entry in handled_keys keeps the next cycle from planning pos-A again.
    stored[0].as_object()["_deleted"] = true;
    bed.alldata.write(common::json::to_string(stored[0]));
    bed.cycle();
    EXPECT_TRUE(bed.tickets().empty());
}

// The group key is the id without the kitchen-ticket: prefix, cut at the first @. So pos-B@x@y
// gives pos-B, ids with and without a printer fall in one group, and an id that starts with @
// after the prefix gives an empty key.
TEST(KitchenCycle, TicketGroupKeys) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"kitchen-ticket:pos-A@Izgara", "pos-A"},
        {"kitchen-ticket:pos-A", "pos-A"},
        {"pos-B@x@y", "pos-B"},
        {"kitchen-ticket:@Bar", ""},
    };
    for (const auto& [id, key] : cases) EXPECT_EQ(ticket_group_key(id), key) << id;
}

// The name follows the id, so lines with different ids stay separate items. An empty category
// means that no category printer applies and the line takes the default.
KitchenLine kline(std::string id, std::optional<std::string> category, uint64_t quantity = 1) {
    return KitchenLine{.line_id = id, .name = "Urun " + id, .category_id = std::move(category), .quantity = quantity};
}

// Calls write_ticket directly with a handmade catalog and stored groups, so routing and the choice
// of new lines are tested without the planning cycle.
TEST(KitchenWrites, LinesAreRoutedToPrintersAndStoredGroupsDecideWhatIsAdded) {
    KitchenBed bed;
    // Category gone points to Eski, which is not among the printer names; its lines must fall back
    // to Mutfak, the first name.
    PlanningCatalog catalog{.printer_names = {"Mutfak", "Bar"},
                            .printer_of_category = {{"drink", "Bar"}, {"grill", "Mutfak"}, {"gone", "Eski"}}};
    const TicketData data{.check_id = "check-1", .table_name = "Masa 1", .source = "POS", .owner = "a"};
    // Captures catalog by reference, so the later reset of catalog also changes what this lambda
    // passes on.
    const auto write = [&](std::string key, std::vector<KitchenLine> lines, const TicketGroups& groups) {
        return common::testing::run(bed.worker.write_ticket(data, key, lines, catalog, groups));
    };
    // Bar, Mutfak, Bar: the Bar ticket first with both its lines; an unknown printer goes to the first name.
    auto written =
        write("pos-R", {kline("1", "drink"), kline("2", "grill"), kline("3", "drink"), kline("4", "gone")}, {});
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]._id, "kitchen-ticket:pos-R@Bar");
    EXPECT_EQ(written[0].items.size(), 2u);
    EXPECT_EQ(written[1]._id, "kitchen-ticket:pos-R@Mutfak");

    // Stands for a ticket written earlier: its id and the line ids it printed. It exists only as
    // this argument, not in the bed's store.
    const TicketGroups stored{{"pos-S", {.ids = {"kitchen-ticket:pos-S@Mutfak"}, .line_ids = {"1"}}}};
    struct Case {
        const char* name;
        std::vector<KitchenLine> lines;
    };
    // The stored ticket prints line 1, on whichever printer the line would go to now.
    const Case nothing_new[] = {
        {"the stored line", {kline("1", "grill", 3)}},
        {"the stored line, grown", {kline("1", "grill", 5)}},
        {"the stored line, routed elsewhere now", {kline("1", "drink", 5)}},
    };
    for (const auto& c : nothing_new) {
        // Emptied before each case, so the key found afterwards was put there by this case and not
        // by the one before.
        bed.worker.handled_keys.clear();
        EXPECT_TRUE(write("pos-S", c.lines, stored).empty()) << c.name;
        EXPECT_TRUE(bed.worker.handled_keys.contains("pos-S")) << c.name;
    }
    // The store is checked as well as the returned list: a line already on a ticket is not written
    // again, even with a larger quantity or another printer.
    EXPECT_TRUE(bed.docs("kitchen-ticket:pos-S").empty());
    // With no printer names there is nowhere to route to, so the ticket has no printer and its id
    // has no @ part.
    catalog = {};
    written = write("pos-N", {kline("1", "drink")}, {});
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]._id, "kitchen-ticket:pos-N");
    EXPECT_FALSE(written[0].printer);
    // An order without lines writes no ticket, but its key is still marked as handled.
    EXPECT_TRUE(write("pos-E", {}, {}).empty());
    EXPECT_TRUE(bed.worker.handled_keys.contains("pos-E"));
}

// Lines of a category on the default go to the first order printer, whichever was saved first.
TEST(KitchenWrites, DefaultLinesGoToTheFirstOrderPrinterNotTheFirstSaved) {
    KitchenBed bed;
    const TicketData data{.check_id = "check-1", .table_name = "Masa 1", .source = "POS", .owner = "a"};
    const auto saved = [](std::string name, std::optional<std::string> mission) {
        return SavedPrinter{.name = std::move(name), .device_port = "", .mission = std::move(mission)};
    };
    struct Case {
        const char* name;
        std::vector<SavedPrinter> printers;
        const char* expected;
    };
    // The mission Sipariş marks an order printer. Without one, the first saved printer is the
    // default, whatever its mission.
    const Case cases[] = {
        {"the bill printer saved first", {saved("Adisyon", "Adisyon"), saved("Ocak", "Sipariş")}, "Ocak"},
        {"the order printer saved first", {saved("Ocak", "Sipariş"), saved("Adisyon", "Adisyon")}, "Ocak"},
        {"no order printer", {saved("Adisyon", "Adisyon"), saved("Ocak", std::nullopt)}, "Adisyon"},
    };
    for (const auto& c : cases) {
        // Bar is not among the saved printers in any case, so the drink line falls back to the
        // default together with the line that has no category. That is why a single ticket with
        // two items is expected.
        PlanningCatalog catalog{.printers = c.printers, .printer_of_category = {{"drink", "Bar"}}};
        for (const auto& p : c.printers) catalog.printer_names.push_back(p.name);
        // The cases share one bed, so each needs its own key. The loop variable is a reference
        // into the array, so the pointer difference is the index: pos-Ocak0, pos-Ocak1,
        // pos-Adisyon2.
        const std::string key = std::string("pos-") + c.expected + std::to_string(&c - cases);
        const std::vector<KitchenLine> lines{kline("1", std::nullopt), kline("2", "drink")};
        const auto written = common::testing::run(bed.worker.write_ticket(data, key, lines, catalog, {}));
        ASSERT_EQ(written.size(), 1u) << c.name;
        EXPECT_EQ(written[0].printer, c.expected) << c.name;
        EXPECT_EQ(written[0].items.size(), 2u) << c.name;
    }
}

// An order whose lines reach the primary in several batches: the lines after its ticket was written print on a
// follow-up ticket of their own, on their own printers, and none of them twice.
TEST(KitchenWrites, LinesThatComeAfterTheOrdersTicketAreNotLost) {
    KitchenBed bed;
    const PlanningCatalog catalog{.printer_names = {"Mutfak", "Bar"}, .printer_of_category = {{"drink", "Bar"}}};
    const TicketData data{.check_id = "check-1", .table_name = "Masa 1", .source = "POS", .owner = "a"};
    const TicketGroups stored{
        {"pos-L", {.ids = {"kitchen-ticket:pos-L@Mutfak"}, .line_ids = {"line-L-line-1", "line-L-line-2"}}}};
    const std::vector<KitchenLine> lines{kline("line-L-line-1", {}), kline("line-L-line-2", {}),
                                         kline("line-L-line-3", {}), kline("line-L-line-4", "drink")};
    // The final argument, 7, is the value stored for this key in handled_keys, as checked below.
    const auto written = common::testing::run(bed.worker.write_ticket(data, "pos-L", lines, catalog, stored, 7));
    ASSERT_EQ(written.size(), 2u);
    // The id pos-L@Mutfak is taken by the stored ticket, so the follow-up adds + and the id of its
    // line. Reusing the plain id would collide with that ticket.
    EXPECT_EQ(written[0]._id, "kitchen-ticket:pos-L@Mutfak+line-L-line-3");
    ASSERT_EQ(written[0].items.size(), 1u);
    EXPECT_EQ(written[0].items[0].lineId, "line-L-line-3");
    EXPECT_EQ(written[0].printer, "Mutfak");
    EXPECT_EQ(written[1]._id, "kitchen-ticket:pos-L@Bar");
    EXPECT_EQ(bed.worker.handled_keys.at("pos-L"), 7u);
    // Follow-ups must lead back to their order's key, with or without a printer; otherwise their
    // lines would not count as printed for that order.
    EXPECT_EQ(ticket_group_key(written[0]._id), "pos-L");
    EXPECT_EQ(ticket_group_key(follow_up_ticket_id("pos-L", std::nullopt, "x")), "pos-L");
}

TEST(KitchenWrites, ADispatchEventOfAttemptZeroKeepsItInTheDocumentOnly) {
    KitchenBed bed;
    // Attempt 0 adds no number to the event id, which ends with the status, but the field is still
    // stored. The empty detail is likewise kept as an empty string and not left out.
    common::testing::run(bed.worker.write_dispatch_event(0u, "kitchen-ticket:pos-A", "check-1", "DISPATCHED", ""));
    const auto events = bed.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]._id, "kitchen-event:kitchen-ticket:pos-A:DISPATCHED");
    EXPECT_EQ(events[0].attempt, 0u);
    EXPECT_EQ(events[0].detail, "");
    EXPECT_EQ(events[0].kitchenDeviceId, "till-1");
}

// Dispatch outcomes: one POS ticket on the Mutfak printer, through printers that print, refuse or have no address.
TEST(KitchenDispatch, FailuresWaitForAResendOfTheirAttempt) {
    KitchenBed bed;
    // A second printer that refuses connections, separate from the bed's own, so the connections
    // of the good printer are counted from zero once the setting switches to it.
    auto refusing = fixtures::start_printer(testing_::FakePrinterMode::refused);
    ASSERT_TRUE(refusing);
    bed.printers(fmt::format(R"([{{"name":"Mutfak","device_port":"{}"}}])", fixtures::address_of(*refusing)));
    bed.print_automation(true, false);
    bed.open_check("A", "check-1");
    bed.line("A", "check-1", 1, "p-kebap", "Adana Kebap");
    testing_::LogCapture log;
    bed.cycle();
    auto events = bed.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, "DISPATCH_FAILED");
    // Attempts are numbered from 1, and the failure records the attempt it belongs to; a resend
    // request refers to that number.
    EXPECT_EQ(events[0].attempt, 1u);
    ASSERT_TRUE(events[0].detail);
    // The limit is in characters, not bytes, which matters for the Turkish letters in messages.
    EXPECT_LE(count_chars(*events[0].detail), 200u);
    // The log line ends with the same text that is stored as the event's detail, and it is written
    // once for the failed attempt.
    EXPECT_EQ(
        log.count(fmt::format("[PrimaryWorkers::Kitchen] Sipariş fişi basılamadı (kitchen-ticket:pos-A@Mutfak): {}",
                              *events[0].detail)),
        1u);
    bed.cycle();
    EXPECT_EQ(bed.events().size(), 1u);  // the failure stands until a resend is asked

    bed.printers_here(1);
    // Writes the request as another device would. It names the attempt it answers, so a request
    // for 1 matches the stored failure of attempt 1 and allows attempt 2.
    const auto resend = [&](int attempt) {
        bed.alldata.write(fmt::format(
            R"({{"_id":"kitchen-event:kitchen-ticket:pos-A@Mutfak:RESEND_REQUESTED:{0}","db_name":"kitchen_events",)"
            R"("type":"kitchen_event","ticketId":"kitchen-ticket:pos-A@Mutfak","checkId":"check-1",)"
            R"("status":"RESEND_REQUESTED","kitchenDeviceId":"till-2","occurredAt":"2026-12-17T18:06:00.000Z","attempt":{0}}})",
            attempt));
    };
    resend(1);
    bed.cycle();
    ASSERT_TRUE(bed.printer->wait_job(1));
    // The resend counted as attempt 2. A missing entry would be created as 0 by the index operator
    // and fail the comparison.
    EXPECT_EQ(bed.worker.dispatched_attempts["kitchen-ticket:pos-A@Mutfak"], 2u);
    // Another request, now that the ticket is dispatched: it must not open a new connection.
    resend(0);
    bed.cycle();
    EXPECT_EQ(bed.printer->connections(), 1u);  // done: a dispatched ticket is never sent again
}

// Compares only the beginning of each line, because the reason after it depends on the error met.
size_t lines_starting(const testing_::LogCapture& log, std::string_view head) {
    return static_cast<size_t>(std::ranges::count_if(log.lines(), [&](const auto& l) { return l.starts_with(head); }));
}

// "DISPATCHED" is a slip handed to its printer or one that needs none: settings that do not read are neither.
TEST(KitchenDispatch, SettingsThatDoNotReadAreNotPrintingOff) {
    const struct {
        const char* name;
        std::string_view key, value;
        std::string_view log;
    } cases[] = {
        {"PrintAutomation of another shape", "PrintAutomation", R"({"autoPrintOrders":"evet"})",
         "[PrimaryWorkers::Kitchen] Yazdırma ayarı okunamadı (PrintAutomation): "},
        {"Printers of another shape", "Printers", R"({"name":"Mutfak"})",
         "[PrimaryWorkers::Kitchen] Yazıcı ayarı okunamadı (Printers): "},
        {"Printers without one usable entry", "Printers", R"([{"device_port":"127.0.0.1:9"}])",
         "[PrimaryWorkers::Kitchen] Yazıcı ayarı okunamadı (Printers): "},
    };
    for (const auto& c : cases) {
        KitchenBed bed;
        bed.printers_here();
        bed.print_automation(true, false);
        // Version 1 replaces just one of the two good settings saved above, so each case has a
        // single unreadable setting.
        bed.settings(c.key, c.value, 1);
        bed.open_check("A", "check-1");
        bed.line("A", "check-1", 1, "p-kebap", "Adana Kebap");
        testing_::LogCapture log;
        bed.cycle();
        bed.cycle();
        // Neither a dispatch nor a failure is recorded, so the ticket stays open for a later
        // cycle, and retry_due tells that work is still waiting.
        EXPECT_TRUE(bed.events().empty()) << c.name;
        EXPECT_TRUE(bed.worker.retry_due) << c.name;
        EXPECT_EQ(lines_starting(log, c.log), 1u) << c.name;  // once, however often the cycle meets it
        // Mended settings print what waited.
        if (c.key == "Printers")
            bed.printers_here(2);
        else
            bed.print_automation(true, false, 2);
        // No resend request is needed here: without a recorded outcome, the waiting ticket is
        // simply sent once the settings can be read.
        bed.cycle();
        ASSERT_TRUE(bed.printer->wait_job(1)) << c.name;
        const auto events = bed.events();
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].status, "DISPATCHED") << c.name;
    }
}

// One printer entry that does not read (a null address) is logged once and fails its own slips; the other
// printer still prints.
TEST(KitchenDispatch, APrinterEntryWithoutAnAddressLeavesTheOtherPrinting) {
    KitchenBed bed;
    // Only Mutfak's entry is unusable. The list as a whole still reads, unlike the unreadable
    // lists of the test above, so the ticket for Mutfak gets a recorded failure instead of
    // waiting.
    bed.printers(fmt::format(R"([{{"name":"Mutfak","device_port":null}},{{"name":"Bar","device_port":"{}"}}])",
                             fixtures::address_of(*bed.printer)));
    bed.print_automation(true, false);
    bed.open_check("A", "check-1");
    bed.line("A", "check-1", 1, "p-kebap", "Adana Kebap");
    bed.line("A", "check-1", 2, "p-ayran", "Ayran");
    testing_::LogCapture log;
    bed.cycle();
    // A second cycle on the same settings must add neither a log line nor another connection.
    bed.cycle();
    const auto job = bed.printer->wait_job(1);
    ASSERT_TRUE(job);
    EXPECT_NE(fixtures::as_text(job->bytes).find("Ayran"), std::string::npos);
    std::map<std::string, std::pair<std::string, std::string>> outcome;
    // Keyed by ticket, so a later event for the same ticket would replace the earlier one; a
    // missing detail reads as an empty string.
    for (const auto& event : bed.events()) outcome[event.ticketId] = {event.status, event.detail.value_or("")};
    EXPECT_EQ(outcome,
              (std::map<std::string, std::pair<std::string, std::string>>{
                  {"kitchen-ticket:pos-A@Bar", {"DISPATCHED", ""}},
                  {"kitchen-ticket:pos-A@Mutfak", {"DISPATCH_FAILED", "yazıcı adresi geçersiz"}}}));
    EXPECT_EQ(lines_starting(log, "[PrimaryWorkers::Kitchen] Yazıcı adresi okunamadı (Mutfak): "), 1u);
    EXPECT_EQ(bed.printer->connections(), 1u);
}

// A ticket failed by a broken printer entry is sent once more when the saved printers change, once per change:
// still broken, it fails its next attempt and waits for the next change; corrected, it prints.
TEST(KitchenDispatch, AChangeOfTheSavedPrintersSendsTheFailedTicketsOnceMore) {
    KitchenBed bed;
    // The entry has a port but no host, so the ticket fails before any connection is made.
    bed.printers(R"([{"name":"Mutfak","device_port":":9100"}])");
    bed.print_automation(true, false);
    bed.open_check("A", "check-1");
    bed.line("A", "check-1", 1, "p-kebap", "Adana Kebap");
    // Turns each event into status:attempt, with 0 where no attempt is stored. Sorting makes the
    // result independent of the listing order; DISPATCHED sorts before DISPATCH_FAILED because E
    // comes before the underscore.
    const auto statuses = [&] {
        std::vector<std::string> found;
        for (const auto& event : bed.events())
            found.push_back(fmt::format("{}:{}", event.status, event.attempt.value_or(0)));
        std::ranges::sort(found);
        return found;
    };
    bed.cycle();
    bed.cycle();  // the same entry: nothing more
    EXPECT_EQ(statuses(), (std::vector<std::string>{"DISPATCH_FAILED:1"}));
    // The entry has changed but is still unusable, with port 0. That allows exactly one more
    // attempt, number 2, and the second cycle on it adds nothing.
    bed.printers(R"([{"name":"Mutfak","device_port":"10.0.0.5:0"}])", 1);
    bed.cycle();
    bed.cycle();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"DISPATCH_FAILED:1", "DISPATCH_FAILED:2"}));
    bed.printers(fmt::format(R"([{{"name":"Mutfak","device_port":"{}"}}])", fixtures::address_of(*bed.printer)), 2);
    bed.cycle();
    const auto job = bed.printer->wait_job(1);
    ASSERT_TRUE(job);
    EXPECT_NE(fixtures::as_text(job->bytes).find("Adana Kebap"), std::string::npos);
    // One more change of the printers after the slip was printed: only failed tickets are sent
    // again, so the connection count stays at 1.
    bed.printers_here(3);
    bed.cycle();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"DISPATCHED:0", "DISPATCH_FAILED:1", "DISPATCH_FAILED:2"}));
    EXPECT_EQ(bed.printer->connections(), 1u);
}

// Mutfak a printer that takes the connection and never reads, Bar this bed's printer, and a worker whose sends
// wait far longer than any test.
struct StalledMutfakBed : KitchenBed {
    // Can be empty if the printer does not start; the constructor then leaves the settings
    // unwritten, and the tests check it before using it.
    std::unique_ptr<testing_::FakePrinter> stalled = fixtures::start_printer(testing_::FakePrinterMode::stall);
    // Has a context of its own and a write timeout of one hour, so a hanging send cannot end by
    // timing out during a test. It shares the bed's allowlist and pool.
    KitchenWorker patient_worker{context(),
                                 std::make_shared<tezgaro::printer::PrinterPort>(
                                     allowlist, pool, tezgaro::printer::SendTimeouts{.write = std::chrono::hours(1)}),
                                 fixtures::golden_time};

    StalledMutfakBed() {
        if (!stalled) return;
        printers(fmt::format(R"([{{"name":"Mutfak","device_port":"{}"}},{{"name":"Bar","device_port":"{}"}}])",
                             fixtures::address_of(*stalled), fixtures::address_of(*printer)));
        print_automation(true, false);
    }
};

// Each printer has its own queue: a printer that takes the connection and then nothing holds up only its own
// slip. Its send waits far longer than the test; the other printer's slip comes out while it waits.
TEST(KitchenDispatch, APrinterThatDoesNotAnswerHoldsUpOnlyItsOwnSlips) {
    StalledMutfakBed bed;
    ASSERT_TRUE(bed.stalled);
    auto& stalled = bed.stalled;
    auto& worker = bed.patient_worker;
    bed.open_check("A", "check-1");
    bed.line("A", "check-1", 1, "p-kebap", "Adana Kebap");  // Mutfak's ticket is queued first
    bed.line("A", "check-1", 2, "p-ayran", "Ayran");
    // Runs on another thread because the call does not return while Mutfak's send hangs, and this
    // thread has to watch Bar meanwhile.
    auto cycle = std::async(std::launch::async, [&] { return common::testing::run(worker.plan_cycle()); });
    const auto bar = bed.printer->wait_job(1);
    ASSERT_TRUE(bar);
    EXPECT_NE(fixtures::as_text(bar->bytes).find("Ayran"), std::string::npos);
    stalled.reset();  // the stalled printer goes away: its send ends as a lost connection
    // Has to follow the reset of the stalled printer, or the wait would last as long as the send.
    // The cycle itself succeeds: a lost connection is the ticket's outcome, not an error of the
    // cycle.
    EXPECT_TRUE(cycle.get());
    std::map<std::string, std::string> outcome;
    for (const auto& event : bed.events()) outcome[event.ticketId] = event.status;
    EXPECT_EQ(outcome,
              (std::map<std::string, std::string>{{"kitchen-ticket:pos-A@Bar", "DISPATCHED"},
                                                  {"kitchen-ticket:pos-A@Mutfak", "DISPATCH_FAILED"}}));
}

// A cycle hands its slips to the printers' lanes and does not wait for them: with Mutfak's send hanging, the
// cycle ends, and a later order's slip for Bar comes out while Mutfak's ticket still has no outcome.
TEST(KitchenDispatch, AStalledPrinterHoldsUpNoLaterCycle) {
    StalledMutfakBed bed;
    ASSERT_TRUE(bed.stalled);
    auto& stalled = bed.stalled;
    auto& worker = bed.patient_worker;
    // The test drives its own io_context so that it can see a cycle end while the sends it started
    // are still running there.
    boost::asio::io_context io;
    // Keeps run() from returning when there is nothing to do between cycles, so the one runner
    // thread serves them all.
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    // A cycle that waited for its sends would not end before the hour is up; the bound only ends a failing run.
    const auto cycle = [&] {
        auto done = boost::asio::co_spawn(io, worker.plan_cycle(), boost::asio::use_future);
        // get() is called only once the result is ready; on a timeout the check is false at once
        // instead of blocking on a cycle that has not ended.
        return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready && done.get().has_value();
    };
    bed.open_check("A", "check-1");
    bed.line("A", "check-1", 1, "p-kebap", "Adana Kebap");
    bed.line("A", "check-1", 2, "p-ayran", "Ayran");
    EXPECT_TRUE(cycle());
    ASSERT_TRUE(bed.printer->wait_job(1));
    // Order B joins the check that order A opened, so its slip has the note EK SIPARIS, which
    // tells Bar's second job from the first.
    bed.line("B", "check-1", 1, "p-ayran", "Ayran");
    EXPECT_TRUE(cycle());
    const auto later = bed.printer->wait_job(2);
    ASSERT_TRUE(later);
    EXPECT_NE(fixtures::as_text(later->bytes).find("EK SIPARIS"), std::string::npos);
    const auto outcome = [&] {
        std::map<std::string, std::string> found;
        for (const auto& event : bed.events()) found[event.ticketId] = event.status;
        return found;
    };
    // No event for Mutfak's ticket yet, although two cycles have ended: its outcome is recorded
    // only when the send is over.
    EXPECT_FALSE(outcome().contains("kitchen-ticket:pos-A@Mutfak"));

    stalled.reset();  // the stalled printer goes away: its send ends as a lost connection
    std::map<std::string, std::string> last;
    // The outcomes are written in the background after the sends end, so the store is polled: at
    // most 3000 rounds of 10 ms, about 30 seconds, ending early once all three tickets have one.
    for (int i = 0; i < 3000 && last.size() < 3; ++i) {
        last = outcome();
        if (last.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(last,
              (std::map<std::string, std::string>{{"kitchen-ticket:pos-A@Bar", "DISPATCHED"},
                                                  {"kitchen-ticket:pos-A@Mutfak", "DISPATCH_FAILED"},
                                                  {"kitchen-ticket:pos-B@Bar", "DISPATCHED"}}));
    // The guard has to go before the join, since run() returns only when no work is left. The
    // thread must be joined before it is destroyed, and the objects its tasks use are still alive
    // here.
    work.reset();
    runner.join();
}

TEST(KitchenDispatch, PrintingOffOrNoAddressIsRecordedWithoutAJob) {
    struct Case {
        const char* name;
        bool print_orders;
        std::string printers;
        std::string status;
        std::optional<std::string> detail;
    };
    // A slip that needs no printing counts as dispatched, with no detail: printing is off, or no
    // printer is saved and the ticket has none. A saved printer without a usable address is a
    // failure with a reason.
    const Case cases[] = {
        {"printing off", false, R"([{"name":"Mutfak","device_port":"127.0.0.1:9"}])", "DISPATCHED", std::nullopt},
        {"no saved printer", true, "[]", "DISPATCHED", std::nullopt},
        {"no address", true, R"([{"name":"Mutfak","device_port":":9100"}])", "DISPATCH_FAILED",
         "yazıcı adresi geçersiz"},
    };
    for (const auto& c : cases) {
        KitchenBed bed;
        bed.printers(c.printers);
        bed.print_automation(c.print_orders, false);
        bed.open_check("A", "check-1");
        bed.line("A", "check-1", 1, "p-kebap", "Adana Kebap");
        bed.cycle();
        const auto events = bed.events();
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].status, c.status) << c.name;
        // Compares optionals, so the first two cases require that no detail is stored, not merely
        // an empty one.
        EXPECT_EQ(events[0].detail, c.detail) << c.name;
        EXPECT_EQ(bed.printer->connections(), 0u) << c.name;
    }
}

}  // namespace
