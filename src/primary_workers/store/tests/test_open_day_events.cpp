// The check events the workers hold are bounded to the days not closed: on generated histories (many days,
// reopened checks, events without a day, late replicated events of closed days) every check a worker reads has
// exactly the events a read of every check event gives it.
#include "primary_workers/store/check_event_cache.hpp"
#include "primary_workers/store/kept_start_state_private.hpp"
#include "primary_workers/store/reads.hpp"
#include "primary_workers/tests/store_bed.hpp"

#include <pos_guard/closed_days.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <map>
#include <set>

namespace tezgaro::primary_workers {
namespace {

using boost::json::value;
using testing::parse;
using testing::StoreBed;

std::string day_id(int day) { return fmt::format("business-day-event:day-{:03}", day); }

struct History {
    StoreBed s;
    int events = 0;
    bool guard_days = false;  // the closed-days document written after each business-day event, as the guard does

    // Written straight to the store, as replication hands them over: the guard would refuse a late event of a
    // closed day from a till, but a peer's copy arrives all the same.
    void store(std::vector<std::string> docs) {
        std::vector<dorvikdb::Document> written;
        for (const auto& text : docs) written.push_back(*dorvikdb::Document::from_json(parse(text)));
        dorvikdb::BulkDocsOptions options;
        auto result = s.run(s.bed.adapter->bulk_docs(std::move(written), options));
        ASSERT_TRUE(result);
        for (const auto& r : *result) ASSERT_TRUE(r.ok) << r.id;
    }
    void open(int day) {
        store({fmt::format(R"({{"_id":"{}","db_name":"business_day_events","eventType":"business_day_opened",)"
                           R"("occurredAt":"2024-05-{:02}T08:00:00.000Z"}})",
                           day_id(day), day % 28 + 1)});
        if (guard_days) keep_closed_days();
    }
    void keep_closed_days() { ASSERT_TRUE(s.run(pos_guard::load_closed_days(*s.bed.adapter->inner, {}))); }
    void close(int day) {
        store({fmt::format(R"({{"_id":"business-day-event:close-{:03}","db_name":"business_day_events",)"
                           R"("eventType":"business_day_closed","occurredAt":"2024-05-{:02}T23:00:00.000Z",)"
                           R"("payload":{{"targetOpenEventId":"{}"}}}})",
                           day, day % 28 + 1, day_id(day))});
        if (guard_days) keep_closed_days();
    }
    // One event of `check`; no day when `day` is 0.
    std::string event(std::string_view check, int day, std::string_view type) {
        const std::string day_member = day == 0 ? "" : fmt::format(R"("businessDayId":"{}",)", day_id(day));
        const int n = ++events;
        return fmt::format(R"({{"_id":"check-event:{:06}","aggregateId":"{}",{}"db_name":"check_events",)"
                           R"("eventType":"{}","payload":{{"n":{}}}}})",
                           n, check, day_member, type, n);
    }
    // A day's checks: opened, lines (one of them without a day), closed.
    void day_of_checks(int day, int checks) {
        std::vector<std::string> docs;
        for (int c = 0; c < checks; ++c) {
            const std::string check = fmt::format("check-{:03}-{}", day, c);
            docs.push_back(event(check, day, "ticket_opened"));
            docs.push_back(event(check, day, "ticket_line_added"));
            docs.push_back(event(check, 0, "ticket_note_added"));
            docs.push_back(event(check, day, "ticket_closed"));
        }
        store(std::move(docs));
    }

    CheckEventsSnapshot held() {
        auto snapshot = s.run(store::refresh_check_event_cache(s.context));
        EXPECT_TRUE(snapshot) << (snapshot ? "" : snapshot.error().message());
        return snapshot ? *snapshot : std::make_shared<const CheckEventSnapshot>();
    }

    // The events of each check, from a list of check events.
    static std::map<std::string, std::vector<value>> by_check(const std::vector<value>& events) {
        std::map<std::string, std::vector<value>> out;
        for (const auto& event : events)
            if (const auto* check = event.get_object().if_contains("aggregateId"); check && check->is_string())
                out[std::string(check->get_string())].push_back(event);
        return out;
    }

    // Every check with an event of a day in `days` has, in the held events, exactly the events the full read
    // gives it; nothing held differs from the store.
    void expect_same_as_full_read(const std::set<std::string>& days, std::string_view step) {
        const auto snapshot = held();
        const auto full = s.run(store::fetch_docs_by_id_prefix(s.context.database, "check-event:"));
        ASSERT_TRUE(full);
        const auto held_checks = by_check(snapshot->copy());
        const auto all_checks = by_check(*full);
        size_t compared = 0;
        for (const auto& [check, events] : all_checks) {
            const bool of_days = std::ranges::any_of(events, [&](const value& event) {
                const auto* day = event.get_object().if_contains("businessDayId");
                return day && day->is_string() && days.contains(std::string(day->get_string()));
            });
            if (!of_days) continue;
            ++compared;
            const auto found = held_checks.find(check);
            ASSERT_NE(found, held_checks.end()) << step << ": " << check << " is not held";
            EXPECT_EQ(found->second, events) << step << ": " << check;
        }
        for (const auto& [check, events] : held_checks) EXPECT_EQ(all_checks.at(check), events) << step;
        EXPECT_GT(compared, 0u) << step;
    }
};

TEST(OpenDayEvents, AClosedDayLeavesTheCacheAndEveryCheckOfTheOpenDayKeepsAllItsEvents) {
    History h;
    constexpr int DAYS = 12;
    for (int day = 1; day < DAYS; ++day) {
        h.open(day);
        h.day_of_checks(day, 4);
        h.expect_same_as_full_read({day_id(day)}, fmt::format("day {} open", day));
        h.close(day);
        // A late replicated event of the day just closed, for one of its checks and for a check never seen.
        h.store({h.event(fmt::format("check-{:03}-0", day), day, "ticket_note_added"),
                 h.event(fmt::format("late-{:03}", day), day, "ticket_opened")});
        const auto snapshot = h.held();
        EXPECT_TRUE(snapshot->empty()) << "day " << day << " closed, yet " << snapshot->size() << " events held";
    }
    h.open(DAYS);
    h.day_of_checks(DAYS, 3);
    // Checks of closed days reopened today: every earlier event comes back with them, the late one included.
    h.store({h.event("check-002-1", DAYS, "ticket_line_added"), h.event("check-003-0", DAYS, "ticket_reopened"),
             h.event("late-005", DAYS, "ticket_line_added")});
    h.expect_same_as_full_read({day_id(DAYS)}, "reopened today");
    EXPECT_EQ(h.held()->size(), 3u * 4u + 6u + 5u + 2u);

    // Loaded afresh (a restart), the cache holds the same.
    const auto before = h.held()->copy();
    h.s.context.check_event_cache->cache = std::make_shared<CheckEventCache>();
    EXPECT_EQ(h.held()->copy(), before);
    h.expect_same_as_full_read({day_id(DAYS)}, "after a restart");
    // An event of a check of a closed day that carries no day does not bring the check back.
    h.store({h.event("check-004-2", 0, "ticket_note_added")});
    EXPECT_EQ(h.held()->copy().size(), before.size());
}

TEST(OpenDayEvents, ADayNotYetClosedStaysHeldBesideTheOpenOneAndEventsWithoutADayStay) {
    History h;
    h.open(1);
    h.day_of_checks(1, 2);
    h.open(2);  // replicated from a till that opened the next day before this one saw the close
    h.day_of_checks(2, 2);
    h.store({h.event("no-day-check", 0, "ticket_note_added")});
    h.expect_same_as_full_read({day_id(1), day_id(2)}, "two days not closed");
    EXPECT_EQ(h.held()->size(), 2u * 2u * 4u + 1u);
    h.close(1);
    h.expect_same_as_full_read({day_id(2)}, "day 1 closed");
    EXPECT_EQ(h.held()->size(), 2u * 4u + 1u);
}

// The check events, the db_name index and the tickets are first loaded by one walk of every document. It must hold what
// their own reads hold, also where the listing builds bodies the walk never saw projected: a run of events
// that name no check makes it build the following rows whole for a while.
TEST(OpenDayEvents, OneWalkLoadsTheCheckEventsTheDbNameIndexAndTheTicketsAsTheirOwnReadsWould) {
    History h;
    h.open(1);
    h.day_of_checks(1, 150);
    h.close(1);
    h.open(2);
    h.day_of_checks(2, 150);
    std::vector<std::string> docs;
    for (int n = 0; n < 70; ++n)  // before every other event in id order
        docs.push_back(fmt::format(R"({{"_id":"check-event:000000-u{:02}","db_name":"check_events",)"
                                   R"("eventType":"ticket_note_added"}})",
                                   n));
    for (int n = 0; n < 30; ++n)
        docs.push_back(fmt::format(R"({{"_id":"order-{:02}","db_name":"orders","checkId":"check-002-{}",)"
                                   R"("status":"{}"}})",
                                   n, n % 4, n % 3 ? "APPROVED" : "PAYED"));
    // Tickets of a closed day's check and of an open day's, of a check never seen, and of none.
    std::set<std::string> held_tickets;
    for (const auto* check : {"check-001-3", "check-002-3", "check-999-0", ""}) {
        const std::string id = fmt::format("kitchen-ticket:{}", *check ? check : "none");
        const std::string member = *check ? fmt::format(R"("checkId":"{}",)", check) : "";
        docs.push_back(fmt::format(R"({{"_id":"{}",{}"db_name":"kitchen_tickets"}})", id, member));
        if (std::string_view(check) != "check-001-3") held_tickets.insert(id);
    }
    h.store(std::move(docs));

    const auto snapshot = h.held();
    ASSERT_TRUE(h.s.context.check_event_cache->cache->db_names.loaded) << "loaded by the same walk";
    h.expect_same_as_full_read({day_id(2)}, "one walk");
    const auto unnamed = std::ranges::count_if(
        snapshot->docs(), [](const value* event) { return !event->get_object().contains("aggregateId"); });
    EXPECT_EQ(unnamed, 70);
    EXPECT_EQ(snapshot->size(), 150u * 4u + 70u);

    DbNameIndex whole;  // every change read with its body
    const auto feed = h.s.run(h.s.context.database.changes(dorvikdb::ChangesQuery{.include_docs = true}));
    ASSERT_TRUE(feed);
    for (auto row : feed->results) {
        auto body = h.s.run(store::change_row_body(h.s.context.database, row));
        ASSERT_TRUE(body);
        whole.apply(row.id, *body ? &**body : nullptr);
    }
    const DbNameIndex& loaded = h.s.context.check_event_cache->cache->db_names;
    EXPECT_EQ(loaded.name_of_id, whole.name_of_id);
    EXPECT_EQ(loaded.ids_of_name, whole.ids_of_name);
    EXPECT_EQ(loaded.linked_of_id, whole.linked_of_id);
    EXPECT_EQ(loaded.linked_ids_of_check, whole.linked_ids_of_check);
    EXPECT_EQ(loaded.linked_ids_of_status, whole.linked_ids_of_status);
    EXPECT_EQ(loaded.rows_of_name, whole.rows_of_name);

    // The same walk holds the tickets of the checks held, without a walk of their own.
    const auto listings = h.s.recorder->count("all_docs");
    const auto tickets = h.s.run(store::refresh_prefix_docs(h.s.context, "kitchen-ticket:"));
    ASSERT_TRUE(tickets);
    std::set<std::string> ticket_ids;
    for (const auto* ticket : (*tickets)->docs()) ticket_ids.emplace(ticket->get_object().at("_id").get_string());
    EXPECT_EQ(ticket_ids, held_tickets);
    EXPECT_EQ(h.s.recorder->count("all_docs"), listings);
}

// The first walk passes the events and tickets of checks it already knows belong to closed days, rather than
// listing them: a check it passed and that a later event holds again (first an event of no day, then of a closed
// day, then of the open one) still comes back whole, its ticket with it.
TEST(OpenDayEvents, AFirstWalkHoldsWholeACheckItPassedUntilAnOpenDayEventReachedIt) {
    History h;
    h.open(1);
    h.store({h.event("check-mixed", 0, "ticket_opened"), h.event("check-mixed", 1, "ticket_line_added")});
    h.day_of_checks(1, 3);
    h.close(1);
    h.open(2);
    h.day_of_checks(2, 2);
    h.store({h.event("check-mixed", 2, "ticket_reopened"), h.event("check-001-1", 0, "ticket_note_added"),
             R"({"_id":"kitchen-ticket:mixed","checkId":"check-mixed","db_name":"kitchen_tickets"})",
             R"({"_id":"kitchen-ticket:closed","checkId":"check-001-0","db_name":"kitchen_tickets"})"});

    h.expect_same_as_full_read({day_id(2)}, "first walk");
    const auto held = History::by_check(h.held()->copy());
    ASSERT_TRUE(held.contains("check-mixed"));
    EXPECT_EQ(held.at("check-mixed").size(), 3u);
    EXPECT_FALSE(held.contains("check-001-1")) << "an event of no day brings no closed day's check back";
    const auto tickets = h.s.run(store::refresh_prefix_docs(h.s.context, "kitchen-ticket:"));
    ASSERT_TRUE(tickets);
    ASSERT_EQ((*tickets)->size(), 1u);
    EXPECT_EQ((**tickets)[0].get_object().at("_id"), "kitchen-ticket:mixed");
}

// What a start loads: the set as a walk of every document gives it, the tickets and the db_name index included.
struct StartLoad {
    std::vector<value> events;
    std::set<std::string> tickets;
    std::map<std::string, std::string> names;
    std::map<std::string, DbNameIndex::Linked> linked;
    // The index's lists the readers select by: ids by name, by check and by status.
    std::map<std::string, std::vector<std::string>, std::less<>> by_name;
    std::map<std::string, std::set<std::string>> by_check;
    std::map<std::string, std::set<std::string>> by_status;
    // What the readers ask the index, by question.
    std::map<std::string, std::vector<std::string>> answers;
    bool walked = false;  // a listing of every document was made
    friend bool operator==(const StartLoad& a, const StartLoad& b) {
        return a.events == b.events && a.tickets == b.tickets && a.names == b.names && a.linked == b.linked &&
            a.by_name == b.by_name && a.by_check == b.by_check && a.by_status == b.by_status && a.answers == b.answers;
    }
};

// The index's answers to the questions its readers ask, as it holds them now.
std::map<std::string, std::vector<std::string>> answers_of(const DbNameIndex& index) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto* name : {"orders", "menu_payment_intents", "tables", "products", "kitchen_tickets"})
        out[fmt::format("named {}", name)] = index.ids_named(name);
    std::set<std::string, std::less<>> checks;
    for (int day = 1; day <= 8; ++day) checks.insert(fmt::format("check-{:03}-1", day));
    for (const std::string_view name : CHECK_LINKED_NAMES) {
        for (const auto* status : {"APPROVED", "PAYED", "WAITING", "REFUNDED"})
            out[fmt::format("{} with {}", name, status)] = index.ids_with_status(name, status);
        out[fmt::format("{} of the checks", name)] = index.ids_of_checks(name, checks);
        out[fmt::format("{} of one check", name)] = index.ids_of_checks(name, {"check-002-1"});
    }
    return out;
}

StartLoad restart(History& h) {
    // A new process: no cache and no calendar read yet.
    h.s.context.check_event_cache = std::make_shared<SharedCheckEventCache>();
    const auto listings = h.s.recorder->listings.size();
    StartLoad out;
    out.events = h.held()->copy();
    const auto tickets = h.s.run(store::refresh_prefix_docs(h.s.context, "kitchen-ticket:"));
    EXPECT_TRUE(tickets);
    if (tickets)
        for (const auto* ticket : (*tickets)->docs()) out.tickets.emplace(ticket->get_object().at("_id").get_string());
    const DbNameIndex& index = h.s.context.check_event_cache->cache->db_names;
    const auto text = [](std::optional<std::string_view> at) {
        return at ? std::optional<std::string>(*at) : std::nullopt;
    };
    index.for_each_entry([&](const DbNameIndex::Entry& entry) {
        const std::string id(entry.id);
        out.names.emplace(id, entry.name);
        out.by_name[std::string(entry.name)].push_back(id);
        if (!entry.linked) return;
        out.linked.emplace(id, DbNameIndex::Linked{.check = text(entry.check), .status = text(entry.status)});
        if (entry.check) out.by_check[std::string(*entry.check)].insert(id);
        if (entry.status) out.by_status[std::string(*entry.status)].insert(id);
    });
    out.answers = answers_of(index);
    for (size_t at = listings; at < h.s.recorder->listings.size(); ++at)
        if (!h.s.recorder->listings[at].keys && !h.s.recorder->listings[at].start_key) out.walked = true;
    return out;
}

// Six days, each with a ticket, a QR order and a payment intent of one check; every day but the last closed, the
// start state kept as each day is read.
void days_with_orders(History& h) {
    for (int day = 1; day <= 6; ++day) {
        h.open(day);
        h.day_of_checks(day, 3);
        const std::string check = fmt::format("check-{:03}-1", day);
        h.store(
            {fmt::format(R"({{"_id":"kitchen-ticket:{}","checkId":"{}","db_name":"kitchen_tickets"}})", check, check),
             fmt::format(R"({{"_id":"order-{:03}","db_name":"orders","checkId":"{}","status":"APPROVED"}})", day,
                         check),
             fmt::format(R"({{"_id":"intent-{:03}","db_name":"menu_payment_intents","checkId":"{}",)"
                         R"("status":"{}"}})",
                         day, check, day % 2 ? "APPROVED" : "PAYED")});
        h.held();  // the first start walks, and keeps what it found; a closed day keeps it again
        if (day < 6) h.close(day);
    }
    h.store({R"({"_id":"t-1","db_name":"tables","name":"Masa 1"})"});
}

// A stored document rewritten on its revision: `change` edits its body (null: removed).
void rewrite(History& h, std::string_view id, const std::function<void(boost::json::object&)>& change) {
    auto got = h.s.run(h.s.context.database.get(std::string(id)));
    ASSERT_TRUE(got) << id;
    auto doc = got->to_json();
    if (change) {
        change(doc.as_object());
    } else {
        doc.as_object()["_deleted"] = true;
    }
    h.store({std::string(boost::json::serialize(doc))});
}

boost::json::array names_as_list(const value& kept_doc);

// The kept start state and the changes after it give what a walk of every document gives: after days closed,
// checks reopened, late events of closed days, tickets and QR orders written after the last keep.
TEST(OpenDayEvents, ARestartFromTheKeptStateHoldsWhatAWalkOfEveryDocumentHolds) {
    History h;
    days_with_orders(h);
    // After the last keep: a check of a closed day reopened, a late event of a closed day, an event without a day,
    // a ticket of a closed day's check, an order paid and one of today's events rewritten.
    h.store({h.event("check-002-1", 6, "ticket_reopened"), h.event("check-004-0", 4, "ticket_note_added"),
             h.event("late-003", 3, "ticket_opened"), h.event("check-006-2", 0, "ticket_note_added"),
             R"({"_id":"kitchen-ticket:late","checkId":"check-005-0","db_name":"kitchen_tickets"})"});
    auto paid = h.s.run(h.s.context.database.get("order-006"));
    ASSERT_TRUE(paid);
    paid->body.as_object()["status"] = "PAYED";
    h.store({std::string(boost::json::serialize(paid->to_json()))});

    const auto kept = restart(h);
    EXPECT_FALSE(kept.walked) << "a start with a kept state walks no history";
    h.expect_same_as_full_read({day_id(6)}, "restart from the kept state");
    ASSERT_TRUE(h.s.run(h.s.bed.adapter->inner->remove_local(START_STATE_DOC)));
    const auto walked = restart(h);
    EXPECT_TRUE(walked.walked);
    EXPECT_TRUE(kept == walked);
    EXPECT_EQ(kept.linked.at("order-006").status, "PAYED");
    EXPECT_EQ(kept.by_status.at("PAYED"),
              (std::set<std::string>{"intent-002", "intent-004", "intent-006", "order-006"}));
    EXPECT_EQ(kept.by_status.at("APPROVED").size(), 5u + 3u);
    EXPECT_EQ(kept.by_check.at("check-006-1"), (std::set<std::string>{"intent-006", "order-006"}));
    EXPECT_EQ(kept.answers.at("orders with PAYED"), std::vector<std::string>{"order-006"});
    EXPECT_TRUE(kept.tickets.contains("kitchen-ticket:check-002-1"));

    // A kept state that does not fit the store is not taken: the start walks, and holds the same.
    const auto kept_doc = h.s.run(h.s.bed.adapter->inner->get_local(START_STATE_DOC));
    ASSERT_TRUE(kept_doc);

    // A copy kept by an older start is taken as it stands: the checks let go as a `length:id` text or as a list,
    // the names as a list.
    std::string_view front_coded = kept_doc->at("dropped").as_string();
    ASSERT_TRUE(front_coded.starts_with('~'));
    front_coded.remove_prefix(1);
    std::string plain;
    boost::json::array listed;
    for (std::string check; !front_coded.empty();) {
        ASSERT_TRUE(common::take_front_coded_entry(front_coded, check));
        common::append_length_prefixed(plain, check);
        listed.push_back(value(check));
    }
    ASSERT_GT(listed.size(), 10u);
    for (const value& older : {value(plain), value(listed)}) {
        auto doc = *kept_doc;
        doc.as_object()["dropped"] = older;
        doc.as_object()["names"] = names_as_list(*kept_doc);
        ASSERT_TRUE(h.s.run(h.s.bed.adapter->inner->put_local(START_STATE_DOC, std::move(doc))));
        const auto again = restart(h);
        EXPECT_FALSE(again.walked) << boost::json::serialize(older);
        EXPECT_TRUE(again == walked) << boost::json::serialize(older);
        h.expect_same_as_full_read({day_id(6)}, "restart from an older copy");
    }

    const std::pair<std::string_view, value> unfit[] = {
        {"database", value("another-store")},
        {"seq", value(uint64_t{1} << 40)},
        {"format", value(99)},
        {"events", value("damaged")},
        {"closedDays", boost::json::array{"business-day-event:never-closed"}},
    };
    for (const auto& [member, replaced] : unfit) {
        auto doc = *kept_doc;
        doc.as_object()[member] = replaced;
        ASSERT_TRUE(h.s.run(h.s.bed.adapter->inner->put_local(START_STATE_DOC, std::move(doc))));
        const auto again = restart(h);
        EXPECT_TRUE(again.walked) << member;
        EXPECT_TRUE(again == walked) << member;
    }

    // A day that closes keeps the state again at once; a restart after more writes takes that one.
    h.close(6);
    h.open(7);
    h.day_of_checks(7, 2);
    h.held();
    const auto kept_again = h.s.run(h.s.bed.adapter->inner->get_local(START_STATE_DOC));
    ASSERT_TRUE(kept_again);
    EXPECT_EQ(dorvikdb::Seq(kept_again->at("seq").to_number<uint64_t>()), h.s.bed.update_seq());
    h.store({h.event("check-006-0", 6, "ticket_note_added"), h.event("check-005-2", 7, "ticket_reopened"),
             h.event("check-007-1", 0, "ticket_note_added")});
    const auto after_close = restart(h);
    EXPECT_FALSE(after_close.walked);
    h.expect_same_as_full_read({day_id(7)}, "restart after the day closed");
    ASSERT_TRUE(h.s.run(h.s.bed.adapter->inner->remove_local(START_STATE_DOC)));
    EXPECT_TRUE(after_close == restart(h));
}

// The calendar a start takes from its kept copy is the one a listing and fold of every business-day event gives;
// once a business-day event or the closed-days document moved since, the start reads it from the store.
TEST(OpenDayEvents, AStartTakesTheKeptCalendarOnlyWhileItIsWhatAReadOfEveryDayEventGives) {
    History h;
    h.guard_days = true;
    days_with_orders(h);
    auto& local = *h.s.bed.adapter->inner;
    // Whether the business-day events were read since `from` (listings, changes reads): listed, or scanned from
    // the first change while no closed-days document is kept.
    const auto read_days = [&](std::pair<size_t, size_t> from) {
        for (size_t at = from.first; at < h.s.recorder->listings.size(); ++at)
            if (h.s.recorder->listings[at].start_key == "business-day-event:") return true;
        for (size_t at = from.second; at < h.s.recorder->changes_since.size(); ++at)
            if (h.s.recorder->changes_since[at] == dorvikdb::Seq(uint64_t{0})) return true;
        return false;
    };
    // A start's calendar beside a read of the store by a calendar of its own.
    const auto start = [&](std::string_view step) {
        const std::pair from{h.s.recorder->listings.size(), h.s.recorder->changes_since.size()};
        restart(h);
        const auto taken = h.s.run(h.s.context.check_event_cache->calendar.read(h.s.context.database));
        const bool listed = read_days(from);
        CalendarReads own;
        const auto read = h.s.run(own.read(h.s.context.database, true));
        EXPECT_TRUE(taken && read) << step;
        if (taken && read) {
            EXPECT_EQ((*taken)->closed_days, (*read)->closed_days) << step;
            EXPECT_EQ((*taken)->state, (*read)->state) << step;
        }
        return !listed;
    };
    EXPECT_TRUE(start("kept at the last keep"));
    // Other documents written since leave it current: the changes after it hold no business-day event.
    h.store({h.event("check-006-0", 6, "ticket_note_added"), h.event("check-006-9", 0, "ticket_opened")});
    EXPECT_TRUE(start("after check events"));
    const auto kept = h.s.run(local.get_local(KEPT_CALENDAR_DOC));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->at("state").at("currentBusinessDayId").as_string(), day_id(6));

    // Not taken: a kept copy of another store, of a later state, of another format, or damaged.
    const std::pair<std::string_view, value> unfit[] = {
        {"database", value("another-store")},
        {"seq", value(uint64_t{1} << 40)},
        {"format", value(99)},
        {"state", value("damaged")},
        {"days", boost::json::array{1, 2}},
        {"closedDaysDoc", value("0000000000000000-0")},
    };
    for (const auto& [member, replaced] : unfit) {
        auto doc = *kept;
        doc.as_object()[member] = replaced;
        ASSERT_TRUE(h.s.run(local.put_local(KEPT_CALENDAR_DOC, std::move(doc))));
        EXPECT_FALSE(start(member)) << member;
    }
    ASSERT_TRUE(h.s.run(local.put_local(KEPT_CALENDAR_DOC, *kept)));
    EXPECT_TRUE(start("put back"));

    // A day closed after the keep, read by no set since: the kept copy names the day open, and is not taken.
    h.close(6);
    EXPECT_FALSE(start("a day closed since"));
    // The start that read the store kept it again, the day closed.
    h.s.run(store::refresh_check_event_cache(h.s.context));
    EXPECT_TRUE(start("kept after the close"));
    EXPECT_EQ(h.s.run(local.get_local(KEPT_CALENDAR_DOC))->at("state").at("state"), "closed");

    // The closed-days document rewritten with a day of its own: the calendar derives from it, so it is read. Gone,
    // the calendar is read from every revision of the events, and none read so is kept.
    auto days = boost::json::object{{"days", boost::json::array{"business-day-event:day-900"}},
                                    {"ranges", boost::json::object{}},
                                    {"scanned", true}};
    ASSERT_TRUE(h.s.run(local.put_local(pos_guard::CLOSED_DAYS_DOC, days)));
    EXPECT_FALSE(start("the closed-days document rewritten"));
    const auto calendar = h.s.run(h.s.context.check_event_cache->calendar.read(h.s.context.database));
    ASSERT_TRUE(calendar);
    EXPECT_TRUE((*calendar)->closed_days.contains("business-day-event:day-900"));
    h.guard_days = false;
    ASSERT_TRUE(h.s.run(local.remove_local(pos_guard::CLOSED_DAYS_DOC)));
    ASSERT_TRUE(h.s.run(local.remove_local(KEPT_CALENDAR_DOC)));
    h.close(7);
    EXPECT_FALSE(start("without the closed-days document"));
    EXPECT_FALSE(h.s.run(local.get_local(KEPT_CALENDAR_DOC)));
}

// The QR orders and payment intents a start reads from the kept state are the ones changes then reach: a status
// moved, one removed, one moved to another database, a new one on a check that has one; and a table rewritten. The
// running index answers what a walk of every document answers.
TEST(OpenDayEvents, ChangesAfterAStartFromTheKeptStateReachTheEntriesItKept) {
    History h;
    days_with_orders(h);
    const auto kept = restart(h);
    ASSERT_FALSE(kept.walked);
    ASSERT_EQ(kept.answers.at("named orders").size(), 6u);

    rewrite(h, "order-002", [](boost::json::object& order) { order["status"] = "REFUNDED"; });
    rewrite(h, "intent-003", nullptr);
    rewrite(h, "order-004", [](boost::json::object& order) { order["db_name"] = "tables"; });
    rewrite(h, "intent-005", [](boost::json::object& intent) { intent.erase("status"); });
    rewrite(h, "t-1", [](boost::json::object& table) { table["name"] = "Masa 2"; });  // an entry of no check
    h.store({R"({"_id":"order-002-b","db_name":"orders","checkId":"check-002-1","status":"WAITING"})",
             R"({"_id":"intent-000","db_name":"menu_payment_intents","checkId":"check-002-1","status":"APPROVED"})"});
    h.held();
    const auto followed = answers_of(h.s.context.check_event_cache->cache->db_names);
    ASSERT_TRUE(h.s.run(h.s.bed.adapter->inner->remove_local(START_STATE_DOC)));
    const auto walked = restart(h);
    ASSERT_TRUE(walked.walked);
    EXPECT_EQ(followed, walked.answers);
    EXPECT_EQ(followed.at("orders of one check"), (std::vector<std::string>{"order-002", "order-002-b"}));
    EXPECT_EQ(followed.at("menu_payment_intents with APPROVED"),
              (std::vector<std::string>{"intent-000", "intent-001"}));
    EXPECT_EQ(followed.at("named tables"), (std::vector<std::string>{"order-004", "t-1"}));
    // The state kept by the walk, read back, answers the same again.
    const auto again = restart(h);
    EXPECT_FALSE(again.walked);
    EXPECT_TRUE(again == walked);
}

// The entries of a kept state's `names` text as an older copy lists them: [id, name] or [id, name, check, status].
boost::json::array names_as_list(const value& kept_doc) {
    boost::json::array out;
    const auto text_or_null = [](std::optional<std::string_view> text) { return text ? value(*text) : value(); };
    EXPECT_TRUE(store::read_kept_names(kept_doc.at("names").as_string(), [&](const store::KeptName& entry) {
        boost::json::array listed{entry.id, entry.name};
        if (entry.linked) {
            listed.push_back(text_or_null(entry.check));
            listed.push_back(text_or_null(entry.status));
        }
        out.push_back(std::move(listed));
    }));
    return out;
}

// The same entries as one text in the order of `list`.
std::string names_as_text(const boost::json::array& list) {
    store::KeptNamesText text;
    for (const auto& entry : list) {
        const auto& fields = entry.as_array();
        const auto text_at = [&](size_t at) -> std::optional<std::string_view> {
            if (fields.size() <= at || fields[at].is_null()) return std::nullopt;
            return std::string_view(fields[at].as_string());
        };
        text.add({.id = *text_at(0),
                  .name = *text_at(1),
                  .linked = fields.size() == 4,
                  .check = text_at(2),
                  .status = text_at(3)});
    }
    return text.text();
}

// A kept copy whose entries are in another order than a start writes them (each name's ids in no order, names
// taking turns), as one text or as an older copy's list, is read as it stands: the same answers as a walk. One
// that names an id twice holds it as the later entry says.
TEST(OpenDayEvents, AKeptCopyInAnotherOrderAnswersAsAWalk) {
    History h;
    days_with_orders(h);
    const auto walked = restart(h);
    const auto kept_doc = h.s.run(h.s.bed.adapter->inner->get_local(START_STATE_DOC));
    ASSERT_TRUE(kept_doc);
    const auto names = names_as_list(*kept_doc);
    ASSERT_GT(names.size(), 13u);  // the orders, the intents, the table and the business days
    const auto id_of = [](const value& entry) { return entry.as_array().at(0).as_string(); };

    // A restart from the kept state with `form` as its names: taken, not walked.
    const auto restart_with = [&](const value& form) {
        auto doc = *kept_doc;
        doc.as_object()["names"] = form;
        EXPECT_TRUE(h.s.run(h.s.bed.adapter->inner->put_local(START_STATE_DOC, std::move(doc))));
        auto again = restart(h);
        EXPECT_FALSE(again.walked) << boost::json::serialize(form);
        return again;
    };

    boost::json::array reversed(names.rbegin(), names.rend());
    boost::json::array taking_turns(names.begin(), names.end());
    std::ranges::stable_sort(taking_turns, {}, [&](const value& entry) {
        const std::string_view id = id_of(entry);
        return id.substr(id.size() - 3);  // the day: an intent and an order each
    });
    // As kept, and in other orders; each as one text and as an older copy listed them.
    for (const auto& shape : {names, reversed, taking_turns})
        for (const value& form : {value(names_as_text(shape)), value(shape)})
            EXPECT_TRUE(restart_with(form) == walked) << boost::json::serialize(form);

    const std::pair<value, std::string_view> twice[] = {
        {boost::json::array{"order-003", "tables"}, "tables"},
        {boost::json::array{"order-003", "menu_payment_intents", "check-003-1", "PAYED"}, "menu_payment_intents"},
        {boost::json::array{"business-day-event:day-001", "orders", nullptr, "WAITING"}, "orders"},
    };
    for (const auto& [entry, name] : twice) {
        auto with_entry = names;
        with_entry.push_back(entry);
        for (const value& form : {value(with_entry), value(names_as_text(with_entry))}) {
            const auto again = restart_with(form);
            const std::string id(entry.as_array().at(0).as_string());
            EXPECT_EQ(again.names.at(id), name) << id;
            const auto named = again.answers.at(fmt::format("named {}", name));
            EXPECT_TRUE(std::ranges::binary_search(named, id)) << id;
            EXPECT_EQ(again.answers.at("orders with WAITING"),
                      name == "orders" ? std::vector<std::string>{id} : std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace tezgaro::primary_workers
