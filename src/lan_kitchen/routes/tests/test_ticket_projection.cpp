// The kitchen board as computed from the store: which tickets a cook sees, with which status, for how long,
// and with what was voided since they printed.
#include "lan_kitchen/routes/ticket_projection.hpp"
#include "lan_kitchen/routes/tests/board_fixture.hpp"

#include <pos_guard/guard.hpp>

#include <boost/json/value_from.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

namespace json = boost::json;
using kitchen_test::at;
using kitchen_test::check_event;
using kitchen_test::DAY_START;
using kitchen_test::KitchenHub;
using kitchen_test::NOW;
using kitchen_test::READY_START;
using kitchen_test::status_event;
using kitchen_test::ticket;
using tezgaro::lan_kitchen::PrinterFilter;
using tezgaro::testing::AdapterOp;

// Computes the board directly, without routes or cache, and always at NOW, whatever the hub's
// clock says. A failed read throws instead of looking like an empty board.
std::vector<json::value> board(KitchenHub& hub, std::optional<PrinterFilter> filter = std::nullopt) {
    auto computed = common::testing::run(tezgaro::lan_kitchen::project_kitchen_tickets(hub.store, filter, NOW));
    if (!computed) throw std::runtime_error(computed.error().message());
    return *computed;
}

std::vector<std::string> ticket_ids(const std::vector<json::value>& views) {
    std::vector<std::string> ids;
    for (const auto& view : views) ids.emplace_back(view.at("ticketId").as_string());
    return ids;
}

std::vector<std::string> shown(KitchenHub& hub, std::optional<PrinterFilter> filter = std::nullopt) {
    return ticket_ids(board(hub, std::move(filter)));
}

// ticket() and status_event() take the bare name, while a view carries the full document id with
// this prefix.
std::string id(std::string_view name) { return "kitchen-ticket:" + std::string(name); }

TEST(KitchenBoard, ATicketOrEventOlderThanADayIsLeftOut) {
    KitchenHub hub;
    // The start of the day is inclusive: a ticket placed exactly then is shown, one placed 1 ms
    // earlier is not.
    write(hub, ticket("at-start", "c1", DAY_START));
    write(hub, ticket("before-start", "c2", DAY_START - 1));
    hub.write(status_event("at-start", "PREPARING", DAY_START - 1));
    // Its id looks like that of any other ticket, so a read by id prefix finds it; the db_name
    // must keep it out.
    auto other_collection = ticket("elsewhere", "c3", NOW);
    other_collection["db_name"] = "kitchen_events";
    write(hub, other_collection);
    // A time that cannot be parsed leaves the ticket out and does not fail the board.
    auto unreadable = ticket("unreadable", "c4", NOW);
    unreadable["placedAt"] = "gestern";
    write(hub, unreadable);

    const auto views = board(hub);
    ASSERT_EQ(ticket_ids(views), std::vector<std::string>{id("at-start")});
    EXPECT_EQ(views[0].at("status"), "NEW") << "an event older than a day does not count";
    EXPECT_FALSE(views[0].as_object().contains("statusAt"));
}

// The ranks rise from NEW over PREPARING and READY to CANCELLED; the two dispatch events have no
// rank and leave a ticket NEW without a statusAt. The time shown is the latest one of the winning
// status: with READY at 6 and 2 minutes and PREPARING at 1 minute before now, it is 2. READY and
// CANCELLED times stay under ten minutes here, or those tickets would leave the board.
TEST(KitchenBoard, TheStatusIsTheHighestReportedNotTheLatest) {
    const struct {
        std::string name;
        std::vector<std::pair<std::string, int64_t>> events;  // (status, minutes before now)
        std::string status;
        std::optional<int64_t> status_at;  // minutes before now
    } cases[] = {
        {"back-to-preparing", {{"PREPARING", 5}, {"READY", 4}, {"PREPARING", 1}}, "READY", 4},
        {"cancelled-wins", {{"CANCELLED", 3}, {"READY", 1}}, "CANCELLED", 3},
        {"dispatch-only", {{"DISPATCHED", 2}, {"DISPATCH_FAILED", 1}}, "NEW", std::nullopt},
        {"latest-ready-time", {{"READY", 6}, {"READY", 2}, {"PREPARING", 1}}, "READY", 2},
        {"preparing", {{"DISPATCHED", 9}, {"PREPARING", 8}}, "PREPARING", 8},
    };
    KitchenHub hub;
    for (const auto& c : cases) {
        write(hub, ticket(c.name, "c-" + c.name, NOW - 60'000));
        int n = 0;
        for (const auto& [status, minutes] : c.events) {
            // The running number tells apart two events of one ticket with the same status, such
            // as the two READY ones.
            hub.write(status_event(c.name, status, NOW - minutes * 60'000, std::to_string(++n)));
        }
    }
    const auto views = board(hub);
    ASSERT_EQ(views.size(), std::size(cases));
    for (const auto& c : cases) {
        // Looked up by id, because all tickets have the same time and their order is not the
        // subject here.
        const auto view = std::ranges::find_if(
            views, [&](const json::value& v) { return v.at("ticketId").as_string() == id(c.name); });
        ASSERT_NE(view, views.end()) << c.name;
        EXPECT_EQ(view->at("status").as_string(), c.status) << c.name;
        const auto* status_at = view->as_object().if_contains("statusAt");
        if (c.status_at) {
            ASSERT_NE(status_at, nullptr) << c.name;
            EXPECT_EQ(status_at->as_string(), at(NOW - *c.status_at * 60'000)) << c.name;
        } else {
            EXPECT_EQ(status_at, nullptr) << c.name;
        }
    }
}

TEST(KitchenBoard, AFinishedTicketGoesAfterTenMinutesAndAStartedOneStaysAllDay) {
    KitchenHub hub;
    // All five tickets are placed at the same early time, so what decides is when the status was
    // reported. The ten-minute limit is inclusive: a report at READY_START stays and one 1 ms
    // earlier goes. PREPARING has no such limit and stays for the whole day.
    const struct {
        std::string name;
        std::string status;
        int64_t reported_at;
    } tickets[] = {{"ready-at-limit", "READY", READY_START},
                   {"ready-aged", "READY", READY_START - 1},
                   {"cancelled-aged", "CANCELLED", READY_START - 1},
                   {"cancelled-fresh", "CANCELLED", NOW},
                   {"preparing-old", "PREPARING", DAY_START + 1}};
    for (const auto& t : tickets) {
        write(hub, ticket(t.name, "c-" + t.name, DAY_START + 1));
        hub.write(status_event(t.name, t.status, t.reported_at));
    }
    // With equal placing times the ids decide the order, which is why this is alphabetical and not
    // the order of writing.
    EXPECT_EQ(shown(hub), (std::vector<std::string>{id("cancelled-fresh"), id("preparing-old"), id("ready-at-limit")}));
}

TEST(KitchenBoard, APrinterFilterKeepsItsPrintersAndTheTicketsWithoutOne) {
    KitchenHub hub;
    auto kitchen = ticket("kitchen", "c1", NOW - 3);
    kitchen["printer"] = "Mutfak";
    auto bar = ticket("bar", "c2", NOW - 2);
    bar["printer"] = "Bar";
    auto unnamed = ticket("no-printer", "c3", NOW - 1);
    unnamed["printer"] = 7;  // not a text: passes as if absent
    write(hub, kitchen);
    write(hub, bar);
    write(hub, unnamed);
    // The ticket without a usable printer name passes every filter, so that no order is missed at
    // all displays because its printer is unknown.
    EXPECT_EQ(shown(hub, PrinterFilter{"Bar"}), (std::vector<std::string>{id("bar"), id("no-printer")}));
    EXPECT_EQ(shown(hub).size(), 3u);
}

// Needed members are checked strictly, and one bad member drops the whole ticket. An optional one,
// such as the note, is only left out of the view when its type is wrong.
TEST(KitchenBoard, ATicketWithoutTheMembersOfAViewIsNeverShown) {
    const struct {
        std::string name;
        std::string member;
        json::value value;  // null: the member removed
    } broken[] = {
        {"lower-source", "source", "pos"}, {"waiter-source", "source", "Garson"},
        {"no-source", "source", nullptr},  {"no-owner", "owner", nullptr},
        {"number-table", "tableName", 12}, {"items-object", "items", json::object()},
        {"number-check", "checkId", 4},
    };
    KitchenHub hub;
    for (const auto& b : broken) {
        auto doc = ticket(b.name, "c-" + b.name, NOW - 1);
        // Null in the table means that the member is taken away, not that it is stored as null.
        if (b.value.is_null())
            doc.erase(b.member);
        else
            doc[b.member] = b.value;
        write(hub, doc);
    }
    auto qr = ticket("qr", "c-qr", NOW);
    qr["source"] = "QR";
    qr["note"] = "acısız";
    qr["printer"] = "Izgara";
    qr["orderId"] = "order-1";  // not a member of a view
    write(hub, qr);
    auto no_note = ticket("note-number", "c-n", NOW);
    no_note["note"] = 5;
    write(hub, no_note);

    const auto views = board(hub);
    ASSERT_EQ(ticket_ids(views), (std::vector<std::string>{id("note-number"), id("qr")}));
    EXPECT_FALSE(views[0].as_object().contains("note"));
    // The exact text fixes the full set of members, so orderId or any other stored member that
    // slipped into a view would show up here.
    EXPECT_EQ(
        common::json::to_string(views[1]),
        R"({"checkId":"c-qr","items":[{"lineId":"line-1","name":"Çorba","quantity":1}],"note":"acısız",)"
        R"("owner":"Ali","placedAt":")" +
            at(NOW) +
            R"(","printer":"Izgara","source":"QR","status":"NEW","tableName":"Masa 1","ticketId":"kitchen-ticket:qr"})");
}

TEST(KitchenBoard, TicketsOfACheckClosedAtATableLeaveUnlessItWasReopened) {
    using kitchen_test::table;
    // A close hides a ticket only when its check counts as one at a table. A takeaway channel, or
    // a table named exactly "Paket Servis" or "Hızlı Satış", keeps it on the board; a null
    // channel, the channel "table" or no table at all does not. The names are matched with their
    // case, so "Paket servis" is an ordinary table.
    const struct {
        std::string check;
        std::vector<std::string> events;  // after the opening: (eventType:payload)
        std::string opened_payload;
        bool shown;
    } cases[] = {
        {"open", {}, R"({"tableId":"t1"})", true},
        {"closed", {"ticket_closed"}, R"({"tableId":"t1"})", false},
        {"reopened", {"ticket_closed", "ticket_reopened"}, R"({"tableId":"t1"})", true},
        {"closed-again", {"ticket_closed", "ticket_reopened", "ticket_closed"}, R"({"tableId":"t1"})", false},
        {"takeaway", {"ticket_closed"}, R"({"tableId":"t1","channel":"takeaway"})", true},
        {"table-channel", {"ticket_closed"}, R"({"tableId":"t1","channel":"table"})", false},
        {"null-channel", {"ticket_closed"}, R"({"tableId":"t1","channel":null})", false},
        {"no-table", {"ticket_closed"}, R"({})", false},
        {"paket", {"ticket_closed"}, R"({"tableId":"t-paket"})", true},
        {"hizli", {"ticket_closed"}, R"({"tableId":"t-hizli"})", true},
        {"paket-case", {"ticket_closed"}, R"({"tableId":"t-paket-lower"})", false},
    };
    KitchenHub hub;
    hub.write(table("t1", "Masa 1"));
    hub.write(table("t-paket", "Paket Servis"));
    hub.write(table("t-hizli", "Hızlı Satış"));
    hub.write(table("t-paket-lower", "Paket servis"));
    std::vector<std::string> expected;
    int64_t placed = NOW - 1'000;
    for (const auto& c : cases) {
        // Each ticket is placed 1 ms after the one before, from NOW - 999 on, so the board's order
        // is the order of the cases and expected can be filled along the way.
        write(hub, ticket(c.check, c.check, ++placed));
        if (c.shown) expected.push_back(id(c.check));
        hub.write(check_event(c.check + "-open", c.check, "ticket_opened", c.opened_payload));
        int n = 0;
        std::string last_close;
        for (const auto& type : c.events) {
            // The number keeps several closes of one check apart, and a reopening undoes only the
            // close it names. In "closed-again" event 2 takes back event 1, while event 3 still
            // stands and hides the ticket.
            const std::string op = c.check + "-" + std::to_string(++n);
            const std::string payload =
                type == "ticket_reopened" ? R"({"targetCloseEventId":"check-event:)" + last_close + "\"}" : "{}";
            if (type == "ticket_closed") last_close = op;
            hub.write(check_event(op, c.check, type, payload));
        }
    }
    EXPECT_EQ(shown(hub), expected);
}

TEST(KitchenBoard, VoidsCutTheItemsUpToWhatWasOrdered) {
    KitchenHub hub;
    auto doc = ticket("voided", "check-v", NOW);
    // The fourth item has both lineIds and lineId. The list wins, and the single id is not added
    // to it.
    doc["items"] = json::array{
        json::object{{"lineId", "twice"}, {"name", "Ayran"}, {"quantity", 3}},
        json::object{{"lineId", "over"}, {"name", "Kola"}, {"quantity", 3}},
        json::object{{"lineId", "half"}, {"name", "Pide"}, {"quantity", 2}},
        json::object{
            {"lineIds", json::array{"merged-a", "merged-b"}}, {"lineId", "ignored"}, {"name", "Su"}, {"quantity", 4}},
        json::object{{"lineId", "capped-add"}, {"name", "Çay"}, {"quantity", 5}},
        json::object{{"lineId", "untouched"}, {"name", "Lahmacun"}, {"quantity", 1}},
    };
    write(hub, doc);
    // For each line: the quantity its add event carries and the voids against it. The item's own
    // quantity above can differ, and the voided amount is limited by both: "capped-add" has an
    // item of 5, a line of 1 and a void of 3, which gives 1.
    const struct {
        std::string line;
        double added;
        std::vector<double> voids;
    } lines[] = {{"twice", 3, {1, 1}}, {"over", 3, {5}},       {"half", 2, {0.5}},  {"merged-a", 1, {1}},
                 {"merged-b", 2, {2}}, {"capped-add", 1, {3}}, {"ignored", 1, {1}}, {"untouched", 1, {0, -1}}};
    // Counts on over all lines, so that no two voids get the same event id.
    int n = 0;
    for (const auto& l : lines) {
        hub.write(check_event("add-" + l.line, "check-v", "ticket_line_added",
                              fmt::format(R"({{"lineId":"{}","quantity":{}}})", l.line, l.added)));
        for (double v : l.voids) {
            // A void names the add event and not the line. The board has to read that event to
            // learn the line's id, and only then can it find the item.
            hub.write(
                check_event("void-" + std::to_string(++n), "check-v", "ticket_line_voided",
                            fmt::format(R"({{"targetLineEventId":"check-event:add-{}","quantity":{}}})", l.line, v)));
        }
    }
    const auto views = board(hub);
    ASSERT_EQ(views.size(), 1u);
    const auto& items = views[0].at("items").as_array();
    EXPECT_EQ(common::json::to_string(items[0].at("voidedQuantity")), "2") << "a whole quantity is an integer";
    EXPECT_EQ(common::json::to_string(items[1].at("voidedQuantity")), "3") << "never more than the item holds";
    EXPECT_EQ(common::json::to_string(items[2].at("voidedQuantity")), "0.5");
    // merged-a gives 1 and merged-b gives 2. Had the void of "ignored" counted as well, the sum
    // would be 4, which the item's quantity would allow.
    EXPECT_EQ(common::json::to_string(items[3].at("voidedQuantity")), "3") << "merged lines sum their voids";
    EXPECT_EQ(common::json::to_string(items[4].at("voidedQuantity")), "1") << "never more than the line added";
    EXPECT_FALSE(items[5].as_object().contains("voidedQuantity")) << "voids of 0 or less count for nothing";
}

TEST(KitchenBoard, OfManyEligibleTicketsTheNewest200ShowOldestFirst) {
    KitchenHub hub;
    // Ticket i is placed at NOW - 250 + i, so the limit cuts off t000 to t049. The newest are
    // chosen first and only then put in order from the oldest; a cut after sorting upwards would
    // keep the wrong end.
    for (int i = 0; i < 250; ++i) write(hub, ticket(fmt::format("t{:03}", i), fmt::format("c{:03}", i), NOW - 250 + i));
    const auto ids = shown(hub);
    ASSERT_EQ(ids.size(), 200u);
    EXPECT_EQ(ids.front(), id("t050"));
    EXPECT_EQ(ids.back(), id("t249"));
}

// The one stored ticket is too old, so no check is left whose events or table would have to be
// looked up.
TEST(KitchenBoard, WithoutViewsNoFindIsMade) {
    KitchenHub hub;
    write(hub, ticket("old", "c1", DAY_START - 1));
    EXPECT_TRUE(board(hub).empty());
    EXPECT_EQ(hub.adapter->calls(AdapterOp::all_docs), 2u) << "the two prefix reads";
    EXPECT_EQ(hub.adapter->calls(AdapterOp::changes), 1u) << "the changes made during them";
    EXPECT_EQ(hub.adapter->calls(AdapterOp::other), 0u);
}

// First a hub without failures is measured for how often each kind of read is made. Then every one
// of those reads fails once, each in a new hub with the same documents.
TEST(KitchenBoard, AnyFailedReadFailsTheWholeBoard) {
    // The reads in order: tickets, events, the lifecycle find, the tables, the voids find, the add events.
    KitchenHub seed;
    // The check is closed but belongs to a "Paket Servis" table, so its ticket is still shown.
    // That takes the events, the table, the void and the add event behind it, so no read can be
    // skipped.
    const auto fill = [](KitchenHub& hub) {
        write(hub, ticket("t", "check-x", NOW));
        hub.write(check_event("open", "check-x", "ticket_opened", R"({"tableId":"t-paket"})"));
        hub.write(check_event("close", "check-x", "ticket_closed", "{}"));
        hub.write(kitchen_test::table("t-paket", "Paket Servis"));
        hub.write(check_event("add", "check-x", "ticket_line_added", R"({"lineId":"line-1","quantity":1})"));
        hub.write(check_event("void", "check-x", "ticket_line_voided",
                              R"({"targetLineEventId":"check-event:add","quantity":1})"));
    };
    fill(seed);
    constexpr AdapterOp READS[] = {AdapterOp::all_docs, AdapterOp::changes, AdapterOp::get, AdapterOp::bulk_get,
                                   AdapterOp::other};
    // Taken after the filling, so that the differences below count the board's own reads only.
    std::vector<uint64_t> before;
    for (auto op : READS) before.push_back(seed.adapter->calls(op));
    // The voided quantity is known only at the end of the chain of reads, so a 1 here proves that
    // the chain was walked to its end.
    ASSERT_EQ(board(seed)[0].at("items").at(0).at("voidedQuantity"), 1) << "every read was made";
    uint64_t failures = 0;
    for (size_t i = 0; i < std::size(READS); ++i) {
        const uint64_t reads = seed.adapter->calls(READS[i]) - before[i];
        for (uint64_t k = 1; k <= reads; ++k, ++failures) {
            // A new hub for each failure, because k counts on from this hub's own calls and an
            // earlier run would shift it.
            KitchenHub hub;
            fill(hub);
            hub.adapter->fail_call(READS[i], hub.adapter->calls(READS[i]) + k, dorvikdb::DbError::io("disk gone"));
            auto computed = common::testing::run(tezgaro::lan_kitchen::project_kitchen_tickets(hub.store, {}, NOW));
            ASSERT_FALSE(computed) << "read " << k << " of kind " << i;
            EXPECT_EQ(computed.error().message(), "io error: disk gone");
        }
    }
    // Guards the loops themselves: if the counts came out as 0, they would run through without
    // testing anything.
    EXPECT_GE(failures, 6u) << "two prefix reads, two finds, two reads by id";

    // Through the guard's index the finds share one read of the checks' events, which fails the board the same.
    const auto guarded = [](KitchenHub& hub) {
        dorvikdb::Database store = pos_guard::register_guard(hub.store, std::nullopt).first;
        auto guard = pos_guard::registered_guard(store);
        // The index is built here, before any count is taken. Otherwise the listings that fill it
        // would be counted as the board's, and a failure could hit the warming instead.
        EXPECT_TRUE(common::testing::run(guard->warm_check_index()));
        return store;
    };
    KitchenHub warmed;
    fill(warmed);
    const dorvikdb::Database seeded = guarded(warmed);
    // Counted after the guard is in place, so the difference below is what one board costs with a
    // warm index.
    const uint64_t listed = warmed.adapter->calls(AdapterOp::all_docs);
    ASSERT_TRUE(common::testing::run(tezgaro::lan_kitchen::project_kitchen_tickets(seeded, {}, NOW)));
    const uint64_t reads = warmed.adapter->calls(AdapterOp::all_docs) - listed;
    EXPECT_EQ(reads, 4u)
        << "two prefix reads, the checks' events once (the voided line's add event among them), the tables";
    for (uint64_t k = 1; k <= reads; ++k) {
        KitchenHub hub;
        fill(hub);
        // Must come before the failure is set, since k is counted from the calls made up to then.
        const dorvikdb::Database store = guarded(hub);
        hub.adapter->fail_call(AdapterOp::all_docs, hub.adapter->calls(AdapterOp::all_docs) + k,
                               dorvikdb::DbError::io("disk gone"));
        auto computed = common::testing::run(tezgaro::lan_kitchen::project_kitchen_tickets(store, {}, NOW));
        ASSERT_FALSE(computed) << "listing " << k;
        EXPECT_EQ(computed.error().message(), "io error: disk gone");
    }
}

// The hub's board reads the checks' events through the guard's check-day index instead of scanning every
// document; over weeks of history (closed and reopened checks, takeaway and quick-sale tables, voids, tickets of
// old checks placed today, a check without an id) it must show exactly what the full read shows, also after
// writes the index has to catch up with.
TEST(KitchenBoard, OverWeeksOfHistoryTheIndexedBoardShowsWhatTheFullReadShows) {
    KitchenHub hub;
    hub.write(kitchen_test::table("t-1", "Masa 1"));
    hub.write(kitchen_test::table("t-paket", "Paket Servis"));
    hub.write(kitchen_test::table("t-hizli", "Hızlı Satış"));
    constexpr int DAYS = 21;
    constexpr int CHECKS_PER_DAY = 12;
    // Picked by n % 5: checks 2 and 7 sit at the takeaway table, 4 and 9 at the quick-sale one,
    // the rest at Masa 1.
    const char* const tables[] = {"t-1", "t-1", "t-paket", "t-1", "t-hizli"};
    const char* const statuses[] = {"PREPARING", "READY", "DISPATCHED", "CANCELLED"};
    const auto write_check = [&](int day, int n, int64_t placed) {
        // Two digits with leading zeros, so that ids sort in the order of the days and checks.
        const std::string check = fmt::format("check-{:02}-{:02}", day, n);
        const std::string tag = fmt::format("{:02}-{:02}", day, n);
        // Checks 3 and 10 are takeaway by channel; 4 and 11 have a null channel, which is not the
        // same as none in the stored event.
        const std::string channel = n % 7 == 3 ? R"(,"channel":"takeaway")" : (n % 7 == 4 ? R"(,"channel":null)" : "");
        hub.write(check_event(tag + "-open", check, "ticket_opened",
                              fmt::format(R"({{"tableId":"{}"{}}})", tables[n % 5], channel)));
        // The three lines carry the quantities 1, 2 and 3.
        for (int line = 0; line < 3; ++line) {
            hub.write(check_event(fmt::format("{}-add-{}", tag, line), check, "ticket_line_added",
                                  fmt::format(R"({{"lineId":"line-{}-{}","quantity":{}}})", tag, line, line + 1)));
        }
        if (n % 3 == 0) {
            hub.write(check_event(tag + "-void", check, "ticket_line_voided",
                                  fmt::format(R"({{"targetLineEventId":"check-event:{}-add-1","quantity":{}}})", tag,
                                              n % 2 == 0 ? "5" : "0.5")));
        }
        // Even checks are closed, and of these 0, 4 and 8 are reopened. Check 6 is then the only
        // one that stays closed at an ordinary table.
        if (n % 2 == 0) hub.write(check_event(tag + "-close", check, "ticket_closed", "{}"));
        if (n % 4 == 0) {
            hub.write(check_event(tag + "-reopen", check, "ticket_reopened",
                                  fmt::format(R"({{"targetCloseEventId":"check-event:{}-close"}})", tag)));
        }
        auto doc = ticket(tag, check, placed);
        json::array both_lines{fmt::format("line-{}-0", tag), fmt::format("line-{}-2", tag)};
        doc["items"] = json::array{json::object{{"lineId", fmt::format("line-{}-1", tag)}, {"quantity", 2}},
                                   json::object{{"lineIds", std::move(both_lines)}, {"quantity", 4}}};
        doc["printer"] = n % 2 == 0 ? "Mutfak" : "Bar";
        write(hub, doc);
        hub.write(status_event(tag, statuses[n % 4], placed + 60'000));
    };
    for (int day = 0; day < DAYS; ++day) {
        for (int n = 0; n < CHECKS_PER_DAY; ++n) {
            // On the last day the tickets run from 12 hours to 1 hour before NOW, plus 1 ms. The
            // newest ticket of the day before is already about 25 hours old and off the board. The
            // product of days and milliseconds is an int: 20 days make 1,728,000,000, while 25
            // would no longer fit in 32 bits.
            write_check(day, n, NOW - (DAYS - 1 - day) * 86'400'000 - (CHECKS_PER_DAY - n) * 3'600'000 + 1);
        }
    }
    // Late tickets of checks of older days, placed today.
    write(hub, ticket("late-closed", "check-03-00", NOW - 120'000));
    // Check 05-01 was never closed, and the 03-00 used above was closed and reopened. Both tickets
    // are of today, but the events that decide about them are weeks old, so an index read limited
    // to recent days would go wrong.
    write(hub, ticket("late-open", "check-05-01", NOW - 100'000));

    const dorvikdb::Database indexed = pos_guard::register_guard(hub.store, std::nullopt).first;
    // Compares the two reads with no filter and with one printer. hub.store itself stays without
    // the guard, so it keeps giving the full read.
    const auto same_boards = [&](std::string_view when) {
        for (const auto& filter :
             {std::optional<PrinterFilter>(), std::optional<PrinterFilter>(PrinterFilter{"Bar"})}) {
            auto full = common::testing::run(tezgaro::lan_kitchen::project_kitchen_tickets(hub.store, filter, NOW));
            auto read = common::testing::run(tezgaro::lan_kitchen::project_kitchen_tickets(indexed, filter, NOW));
            // A failed ASSERT leaves only this lambda; the test goes on with its next step, and
            // the text in when tells which step it was.
            ASSERT_TRUE(full && read) << when;
            EXPECT_EQ(json::value_from(*read), json::value_from(*full)) << when;
        }
    };
    // Checked before the comparison, since two empty boards would be equal as well and prove
    // nothing.
    const auto full = board(hub);
    ASSERT_GE(full.size(), 5u);
    EXPECT_LT(full.size(), static_cast<size_t>(CHECKS_PER_DAY) + 3) << "some of today's checks are hidden";
    // Check 20-00 supplies this: its void of 5 on a line of 2 shows on the item at index 0.
    EXPECT_TRUE(std::ranges::any_of(
        full, [](const json::value& view) { return view.at("items").at(0).as_object().contains("voidedQuantity"); }));
    same_boards("as stored");
    // The last day's checks closed at a table, one reopened, a void more: the index catches up.
    hub.write(check_event("20-01-close", "check-20-01", "ticket_closed", "{}"));
    // Closed and reopened in one go, so the index has to take in both events and the link between
    // them before the next read.
    hub.write(check_event("20-05-close", "check-20-05", "ticket_closed", "{}"));
    hub.write(check_event("20-05-reopen", "check-20-05", "ticket_reopened",
                          R"({"targetCloseEventId":"check-event:20-05-close"})"));
    hub.write(check_event("20-07-void", "check-20-07", "ticket_line_voided",
                          R"({"targetLineEventId":"check-event:20-07-add-2","quantity":1})"));
    same_boards("after more writes");
    // The empty check id has no events to find; both reads have to treat such a ticket alike.
    write(hub, ticket("no-check", "", NOW - 90'000));
    same_boards("with a ticket of a check without an id");
}

// A find keeps at most 20 lifecycle events per check, the first by id: the board reading them through the index
// must cut where the find does. Here the cut leaves out the reopening, so the check stays closed on both.
TEST(KitchenBoard, TheIndexedBoardCutsACheckWithTooManyLifecycleEventsWhereTheFindDoes) {
    KitchenHub hub;
    hub.write(kitchen_test::table("t-1", "Masa 1"));
    write(hub, ticket("busy", "check-busy", NOW - 60'000));
    write(hub, ticket("calm", "check-calm", NOW - 50'000));
    // The letters a, m and z in the ids set the order: the close sorts first, the openings in the
    // middle, the reopening last.
    for (const std::string check : {"check-busy", "check-calm"}) {
        hub.write(check_event(check + "-a-close", check, "ticket_closed", "{}"));
        hub.write(check_event(check + "-z-reopen", check, "ticket_reopened",
                              fmt::format(R"({{"targetCloseEventId":"check-event:{}-a-close"}})", check)));
    }
    // With these, check-busy has 42 lifecycle events. The first 20 by id are the close and the
    // openings 00 to 18, so the reopening, the last of the 42, is not read.
    for (int n = 0; n < 40; ++n) {
        hub.write(check_event(fmt::format("check-busy-m-open-{:02}", n), "check-busy", "ticket_opened",
                              R"({"tableId":"t-1"})"));
    }
    // check-calm has the same kinds of events but only three of them, so its reopening is read and
    // its ticket stays. It shows that the number of events, and not their kind, makes the
    // difference.
    hub.write(check_event("check-calm-m-open", "check-calm", "ticket_opened", R"({"tableId":"t-1"})"));
    const dorvikdb::Database indexed = pos_guard::register_guard(hub.store, std::nullopt).first;
    auto full = common::testing::run(tezgaro::lan_kitchen::project_kitchen_tickets(hub.store, std::nullopt, NOW));
    auto read = common::testing::run(tezgaro::lan_kitchen::project_kitchen_tickets(indexed, std::nullopt, NOW));
    ASSERT_TRUE(full && read);
    EXPECT_EQ(ticket_ids(*full), std::vector<std::string>{id("calm")}) << "the busy check's reopening was cut";
    // Equal boards mean that the index applies the same limit; if it read all 42 events, it would
    // show the busy ticket too.
    EXPECT_EQ(json::value_from(*read), json::value_from(*full));
}

}  // namespace
