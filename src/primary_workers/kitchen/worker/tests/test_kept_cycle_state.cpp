// What the Kitchen worker keeps between cycles: the check events grouped, the stored ticket groups and the
// catalogue. After an event is added, changed in place or deleted, another day opens, a stored ticket comes or
// goes, or a catalogue document is written, what it kept must read as made fresh, and the worker must plan what
// a fresh worker plans.
#include "primary_workers/kitchen/worker/check_groups.hpp"
#include "primary_workers/kitchen/document_readers.hpp"
#include "primary_workers/kitchen/worker/kitchen_worker.hpp"
#include "primary_workers/kitchen/tests/print_fixtures.hpp"
#include "primary_workers/kitchen/tests/printing_bed.hpp"

#include <common/json.hpp>
#include <pos_guard/closed_days.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tezgaro::primary_workers::kitchen::kept_state_test {
namespace {

constexpr std::string_view DAY_1 = "business-day-event:day-0001";
constexpr std::string_view DAY_2 = "business-day-event:day-0002";

struct Bed : fixtures::PrintingBed {
    WorkerContext reader = context();
    // What a peer's replication writes: past the guard, which refuses it from a register.
    dorvikdb::Database peer{alldata.adapter};
    std::map<std::string, std::string, std::less<>> revs;  // of the events written through `event`

    // A check event by operation id; written again it is changed in place, as a replicated update arrives. A
    // peer's event passes the guard, as one of a day this primary saw closed may.
    void event(std::string_view operation, std::string_view check, std::string_view type, std::string_view payload,
               std::string_view day = DAY_1, bool from_peer = false) {
        const auto rev = revs.find(operation);
        const std::string json =
            fmt::format(R"({{"_id":"check-event:{0}",{5}"actorId":"staff-1","aggregateId":"{1}","businessDayId":"{2}",)"
                        R"("db_name":"check_events","eventType":"{3}","occurredAt":"2024-05-01T09:00:00.000Z",)"
                        R"("operationId":"{0}","payload":{4},"schemaVersion":2,"tenantId":"T1","terminalId":"till-1",)"
                        R"("type":"check_event"}})",
                        operation, check, day, type, payload,
                        rev == revs.end() ? std::string() : fmt::format(R"("_rev":"{}",)", rev->second));
        const auto written = rev == revs.end() && !from_peer ? alldata.write(json) : peer_write(json);
        if (written.rev) revs.insert_or_assign(std::string(operation), *written.rev);
    }
    dorvikdb::DocResult peer_write(std::string_view json) {
        auto doc = dorvikdb::Document::from_json(*common::json::parse(json));
        EXPECT_TRUE(doc) << json;
        auto written = common::testing::run(peer.put_document(std::move(*doc)));
        EXPECT_TRUE(written) << json << " -> " << (written ? "" : written.error().message());
        return written.value_or(dorvikdb::DocResult{});
    }
    void line(std::string_view order, std::string_view check, int n, std::string_view day = DAY_1,
              bool from_peer = false) {
        event(fmt::format("{}-line-{}", order, n), check, "ticket_line_added",
              fmt::format(
                  R"({{"lineId":"line-{}-line-{}","productId":"p-1","productNameSnapshot":"Ayran","quantity":1}})",
                  order, n),
              day, from_peer);
    }
    void remove(std::string_view operation) {
        const std::string id = fmt::format("check-event:{}", operation);
        EXPECT_TRUE(common::testing::run(peer.remove(id, revs.find(operation)->second)));
    }
    // The first day closed and the second opened, as another till's events arrive.
    void next_day() {
        close_first_day();
        open_second_day();
    }
    void close_first_day() {
        peer_write(fmt::format(
            R"({{"_id":"business-day-event:close-0001","db_name":"business_day_events","eventType":"business_day_closed",)"
            R"("occurredAt":"2024-05-01T22:00:00.000Z","tenantId":"T1","payload":{{"targetOpenEventId":"{}"}}}})",
            DAY_1));
    }
    void open_second_day() {
        peer_write(fmt::format(R"({{"_id":"{}","db_name":"business_day_events","eventType":"business_day_opened",)"
                               R"("occurredAt":"2024-05-02T08:00:00.000Z","tenantId":"T1"}})",
                               DAY_2));
    }

    // Two checks of the first day: check-1 at t1 with orders A and X, check-2 at t2 with order Z; every line of
    // product p-1.
    void day_so_far() {
        alldata.write(R"({"_id":"t1","db_name":"tables","name":"Masa 1"})");
        alldata.write(R"({"_id":"t2","db_name":"tables","name":"Bahçe 2"})");
        alldata.write(R"({"_id":"p-1","db_name":"products","cat_id":"cat-1","name":"Ayran"})");
        event("A-open", "check-1", "ticket_opened", R"({"tableId":"t1"})");
        line("A", "check-1", 1);
        line("X", "check-1", 1);
        event("Z-open", "check-2", "ticket_opened", R"({"tableId":"t2"})");
        line("Z", "check-2", 1);
    }

    // An order after the change, on the check the change touched: check-1, or the new day's check-3.
    void late_order() {
        const std::string day = open_day();
        line("L", day == DAY_1 ? "check-1" : "check-3", 1, day);
    }

    CheckEventsSnapshot snapshot() {
        auto got = common::testing::run(store::refresh_check_event_cache(reader));
        EXPECT_TRUE(got) << (got ? "" : got.error().message());
        return got.value_or(nullptr);
    }
    std::string open_day() {
        auto got = common::testing::run(store::open_business_day_id(reader));
        EXPECT_TRUE(got && *got);
        return got && *got ? **got : std::string();
    }
};

// Everything a cycle reads of the open day's checks.
std::string shown(const CheckEventGroups& groups) {
    std::string text;
    for (const auto& check_id : groups.open_day_checks()) {
        const CheckGroup& group = *groups.group(check_id);
        std::vector<std::string> ids;
        for (const auto* doc : groups.events(check_id)) ids.emplace_back(doc->at("_id").as_string());
        text += fmt::format("{}: {} table={} customer={} marketplace={} orders={}\n", check_id, ids,
                            group.table.value_or("-"), group.customer.value_or("-"),
                            group.marketplace_order.value_or("-"), group.line_orders);
    }
    return text;
}

struct Case {
    const char* name;
    std::function<void(Bed&)> change;
    bool regroups_all;
};

const Case CASES[] = {
    {"an event added",
     [](Bed& bed) {
         // Sorts between check-1's events, and moves the check.
         bed.event("B-move", "check-1", "table_transferred", R"({"toTableId":"t2"})");
         bed.line("B", "check-1", 1);
     },
     false},
    {"an event changed in place",
     [](Bed& bed) { bed.event("A-open", "check-1", "ticket_opened", R"({"tableId":"t2","customerName":"Misafir"})"); },
     true},
    {"an event deleted", [](Bed& bed) { bed.remove("X-line-1"); }, true},
    {"another day opened",
     [](Bed& bed) {
         bed.next_day();
         bed.event("N-open", "check-3", "ticket_opened", R"({"tableId":"t1"})", DAY_2);
         bed.line("N", "check-3", 1, DAY_2);
     },
     true},
};

TEST(KeptCheckGroups, ReadAsAFreshGroupingOfTheSameSnapshot) {
    for (const auto& c : CASES) {
        Bed bed;
        bed.day_so_far();
        CheckEventGroups kept;
        kept.refresh(bed.snapshot(), bed.open_day());
        const std::string before = shown(kept);
        c.change(bed);
        const auto snapshot = bed.snapshot();
        const std::string day = bed.open_day();
        kept.refresh(snapshot, day);
        CheckEventGroups fresh;
        fresh.refresh(snapshot, day);
        EXPECT_EQ(shown(kept), shown(fresh)) << c.name;
        EXPECT_NE(shown(kept), before) << c.name;  // the change is one a cycle sees
        EXPECT_EQ(kept.full_regroups(), c.regroups_all ? 2u : 1u) << c.name;
    }
}

// The kitchen documents of a prefix as stored, without their revisions.
std::vector<std::string> stored(Bed& bed, std::string prefix = "kitchen-ticket:") {
    std::vector<std::string> texts;
    for (const auto& doc : bed.docs(std::move(prefix))) {
        auto ticket = doc;
        ticket.as_object().erase("_rev");
        texts.push_back(common::json::to_string(ticket));
    }
    return texts;
}

TEST(KeptCheckGroups, AWorkerThatKeptThemPlansAsAFreshWorker) {
    for (const auto& c : CASES) {
        // Kept: a cycle before the change and one after it, which plans the late order.
        Bed kept_bed;
        KitchenWorker kept(kept_bed.context(), kept_bed.port, fixtures::golden_time);
        kept_bed.day_so_far();
        ASSERT_TRUE(common::testing::run(kept.plan_cycle())) << c.name;
        const auto first = stored(kept_bed);
        const auto first_handled = kept.handled_keys;
        c.change(kept_bed);
        kept_bed.late_order();
        ASSERT_TRUE(common::testing::run(kept.plan_cycle())) << c.name;
        auto planned = stored(kept_bed);
        std::erase_if(planned, [&](const std::string& t) { return std::ranges::find(first, t) != first.end(); });
        ASSERT_FALSE(planned.empty()) << c.name;

        // Fresh: the same documents, and the keys the first cycle handled.
        Bed fresh_bed;
        fresh_bed.day_so_far();
        c.change(fresh_bed);
        fresh_bed.late_order();
        KitchenWorker fresh(fresh_bed.context(), fresh_bed.port, fixtures::golden_time);
        fresh.handled_keys = first_handled;
        ASSERT_TRUE(common::testing::run(fresh.plan_cycle())) << c.name;
        EXPECT_EQ(planned, stored(fresh_bed)) << c.name;
    }
}

// A stored and printed ticket of order B as another primary wrote it, before B's line reaches this one: on a printer
// this one does not route B to, so a kept group of it holds B back and a missing one lets B be ticketed.
void peer_ticket(Bed& bed) {
    bed.peer_write(
        R"({"_id":"kitchen-ticket:pos-B@Bar","db_name":"kitchen_tickets","type":"kitchen_ticket","checkId":"check-1",)"
        R"("tableName":"Masa 1","source":"POS","owner":"staff-1","items":[{"lineId":"line-B-line-1","name":"Ayran",)"
        R"("quantity":1}],"printer":"Bar","placedAt":"2024-05-01T08:00:00.000Z"})");
    bed.peer_write(
        R"({"_id":"kitchen-event:kitchen-ticket:pos-B@Bar:DISPATCHED","db_name":"kitchen_events",)"
        R"("type":"kitchen_event","ticketId":"kitchen-ticket:pos-B@Bar","checkId":"check-1","status":"DISPATCHED",)"
        R"("kitchenDeviceId":"till-2","occurredAt":"2024-05-01T08:00:00.000Z"})");
}

// A change between two cycles, and what the bed holds before the first.
struct Steps {
    const char* name;
    std::function<void(Bed&)> before_first_cycle;
    std::function<void(Bed&)> change;
};

// The tickets and kitchen events of order B, which arrives after the change, planned by a worker that ran a cycle
// before the change (`kept`) or by one that starts after it knowing the keys the first cycle handled.
std::pair<std::vector<std::string>, std::vector<std::string>> plan_of_b(const Steps& steps, bool kept) {
    Bed bed;
    KitchenWorker worker(bed.context(), bed.port, fixtures::golden_time);
    bed.day_so_far();
    steps.before_first_cycle(bed);
    if (kept) {
        EXPECT_TRUE(common::testing::run(worker.plan_cycle())) << steps.name;
    }
    worker.handled_keys = {{"pos-A", 1}, {"pos-X", 1}, {"pos-Z", 1}};
    steps.change(bed);
    bed.line("B", "check-1", 1);
    EXPECT_TRUE(common::testing::run(worker.plan_cycle())) << steps.name;
    auto of_b = std::pair(stored(bed), stored(bed, "kitchen-event:"));
    const auto not_b = [](const std::string& text) { return text.find("pos-B") == std::string::npos; };
    std::erase_if(of_b.first, not_b);
    std::erase_if(of_b.second, not_b);
    return of_b;
}

TEST(KeptTicketGroups, AWorkerThatKeptThemPlansAsAFreshWorker) {
    const Steps cases[] = {
        {"a ticket added", [](Bed&) {}, peer_ticket},
        {"a ticket deleted", peer_ticket,
         [](Bed& bed) {
             std::string rev;
             for (const auto& doc : bed.docs("kitchen-ticket:"))
                 if (doc.at("_id") == "kitchen-ticket:pos-B@Bar") rev = doc.at("_rev").as_string();
             EXPECT_TRUE(common::testing::run(bed.peer.remove("kitchen-ticket:pos-B@Bar", rev)));
         }},
    };
    for (const auto& c : cases) EXPECT_EQ(plan_of_b(c, true), plan_of_b(c, false)) << c.name;
}

// The catalogue and the print settings are kept while none of their documents is written; each of these must
// reach the next ticket.
TEST(KeptCatalog, AWorkerThatKeptItPlansAsAFreshWorker) {
    const auto none = [](Bed&) {};
    const auto saved_printers = [](Bed& bed) {
        bed.settings("Printers",
                     R"([{"name":"Mutfak","device_port":"127.0.0.1:9"},{"name":"Bar","device_port":"127.0.0.1:9"}])");
    };
    const Steps cases[] = {
        {"a table renamed", none,
         [](Bed& bed) {
             const auto table = bed.docs("t1");
             bed.peer_write(fmt::format(R"({{"_id":"t1","_rev":"{}","db_name":"tables","name":"Teras 1"}})",
                                        std::string(table.at(0).at("_rev").as_string())));
         }},
        {"a printer saved", none, saved_printers},
        {"the printers changed", saved_printers,
         [](Bed& bed) { bed.settings("Printers", R"([{"name":"Izgara","device_port":"127.0.0.1:9"}])", 1); }},
        // Printed to a port nothing listens on, the slip's failure is recorded; not printed, it is not.
        {"printing turned on", saved_printers, [](Bed& bed) { bed.print_automation(true, false); }},
        {"a category given a printer", saved_printers,
         [](Bed& bed) { bed.alldata.write(R"({"_id":"cat-1","db_name":"categories","printer":"Bar"})"); }},
    };
    for (const auto& c : cases) {
        const auto kept = plan_of_b(c, true);
        EXPECT_EQ(kept, plan_of_b(c, false)) << c.name;
        EXPECT_EQ(kept.first.size(), 1u) << c.name;
    }
}

// The open day is kept while the business-day events and the closed-days document stay as they were. A day closed
// or opened between two cycles must reach the next one, whether by an event or by the closed-days document alone
// (the guard records a day there while it checks a deletion, before anything is written).
TEST(KeptOpenDay, ACycleSeesADayClosedOrOpenedSinceTheLastOne) {
    Bed bed;
    KitchenWorker worker(bed.context(), bed.port, fixtures::golden_time);
    bed.day_so_far();
    const auto tickets_after_cycle = [&] {
        EXPECT_TRUE(common::testing::run(worker.plan_cycle()));
        return stored(bed).size();
    };
    ASSERT_EQ(tickets_after_cycle(), 3u);  // A, X and Z
    ASSERT_EQ(tickets_after_cycle(), 3u);  // the first to keep the day it read

    bed.close_first_day();
    bed.line("C", "check-1", 1, DAY_1, true);
    EXPECT_EQ(tickets_after_cycle(), 3u) << "an order of the closed day";

    bed.open_second_day();
    bed.event("N-open", "check-3", "ticket_opened", R"({"tableId":"t1"})", DAY_2);
    bed.line("N", "check-3", 1, DAY_2);
    EXPECT_EQ(tickets_after_cycle(), 4u) << "the order of the day opened since";

    const pos_guard::DaySet closed{std::string(DAY_2)};
    ASSERT_TRUE(common::testing::run(
        pos_guard::put_closed_days(*bed.alldata.adapter, pos_guard::closed_days_json(closed, {}))));
    bed.line("M", "check-3", 1, DAY_2, true);
    EXPECT_EQ(tickets_after_cycle(), 4u) << "an order of the day the closed-days document closed";
}

// The kept day's id ("none" without one), checked against the plain read of the same store.
std::string kept_day_read(store::KeptOpenDay& kept, const WorkerContext& context) {
    const auto read = common::testing::run(kept.get(context));
    const auto plain = common::testing::run(store::open_business_day(context));
    EXPECT_TRUE(read && plain);
    if (!read || !plain) return "failed";
    EXPECT_EQ(*read, *plain);
    return *read ? (*read)->id : "none";
}

// The kept day answers what the plain read answers, when the days changed before the check events that tell it
// of changes were first loaded (by the walk of every document, or from a start state another set kept before or
// after the change, whose changes after it are read on top) as well as after.
TEST(KeptOpenDay, ADayChangedBeforeTheCheckEventsWereLoadedReachesTheNextRead) {
    enum class Load { walk, state_kept_before, state_kept_after };
    for (const Load load : {Load::walk, Load::state_kept_before, Load::state_kept_after}) {
        SCOPED_TRACE(static_cast<int>(load));
        Bed bed;
        bed.day_so_far();
        // Another worker set's first load keeps the start state a later one loads from.
        const auto keep_start_state = [&] {
            ASSERT_TRUE(common::testing::run(store::refresh_check_event_cache(bed.context())));
        };
        if (load == Load::state_kept_before) keep_start_state();
        const WorkerContext context = bed.context();
        store::KeptOpenDay kept;
        const auto day_read = [&] { return kept_day_read(kept, context); };
        EXPECT_EQ(day_read(), DAY_1);
        bed.next_day();
        if (load == Load::state_kept_after) keep_start_state();
        ASSERT_TRUE(common::testing::run(store::refresh_check_event_cache(context)));  // loaded after the change
        EXPECT_EQ(day_read(), DAY_2);
        bed.event("N-open", "check-3", "ticket_opened", R"({"tableId":"t1"})", DAY_2);
        EXPECT_EQ(day_read(), DAY_2);
        bed.peer_write(fmt::format(
            R"({{"_id":"business-day-event:close-0002","db_name":"business_day_events","eventType":"business_day_closed",)"
            R"("occurredAt":"2024-05-02T22:00:00.000Z","tenantId":"T1","payload":{{"targetOpenEventId":"{}"}}}})",
            DAY_2));
        day_read();
    }
}

// An administrator's write of the closed-days document is counted as the guard lets it through, before it lands.
TEST(KeptOpenDay, AClosedDaysWriteCountedBeforeItLandsReachesTheNextRead) {
    Bed bed;
    bed.day_so_far();
    const WorkerContext context = bed.context();
    store::KeptOpenDay kept;
    EXPECT_EQ(kept_day_read(kept, context), DAY_1);
    EXPECT_EQ(kept_day_read(kept, context), DAY_1);
    pos_guard::note_closed_days_write();
    EXPECT_EQ(kept_day_read(kept, context), DAY_1) << "read before the write landed";
    const pos_guard::DaySet closed{std::string(DAY_1)};
    ASSERT_TRUE(common::testing::run(
        bed.alldata.adapter->put_local(pos_guard::CLOSED_DAYS_DOC, pos_guard::closed_days_json(closed, {}))));
    EXPECT_EQ(kept_day_read(kept, context), "none");
}

}  // namespace
}  // namespace tezgaro::primary_workers::kitchen::kept_state_test
