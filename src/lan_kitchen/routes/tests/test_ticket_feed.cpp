// A display's poll of its board and of the printer names: the token before any read, the tag and its 304, the
// printer filter, the cache of boards, and the 503 of a failed read.
#include "lan_kitchen/routes/ticket_feed_private.hpp"
#include "lan_kitchen/routes/tests/board_fixture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <dorvikdb/testing/forwarding_adapter.hpp>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace json = boost::json;
using kitchen_test::KitchenHub;
using kitchen_test::NOW;
using kitchen_test::Served;
using kitchen_test::ticket;
using tezgaro::lan_kitchen::parse_printer_filter;
using tezgaro::lan_kitchen::PrinterFilter;
using tezgaro::testing::AdapterOp;

// A paired display together with the hub it polls. It holds a reference, so the hub must outlive
// it.
struct Display {
    KitchenHub& hub;
    // Pairs a display as soon as the struct is made. The initializer uses hub, so hub has to stay
    // declared before this member.
    std::string authorization = hub.paired_display();

    Served get(std::string_view target, std::vector<std::pair<std::string, std::string>> headers = {}) {
        headers.emplace_back("Authorization", authorization);
        return hub.serve("GET", target, {}, std::move(headers));
    }
    // The query is appended as written, without encoding, so that tests can send malformed
    // escapes. The If-None-Match header is left out altogether when no value is given.
    Served tickets(std::string_view query = "", std::optional<std::string> if_none_match = std::nullopt) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (if_none_match) headers.emplace_back("If-None-Match", *if_none_match);
        return get(std::string("/_tezgaro/kitchen/tickets") + (query.empty() ? "" : "?") + std::string(query),
                   std::move(headers));
    }
};

// The counters run from the hub's start, so a test that expects 0 also covers what its own setup
// did.
uint64_t store_reads(const KitchenHub& hub) {
    uint64_t reads = 0;
    for (auto op : {AdapterOp::info, AdapterOp::get, AdapterOp::all_docs, AdapterOp::changes, AdapterOp::other}) {
        reads += hub.adapter->calls(op);
    }
    return reads;
}

// Three paths with three authorizations make nine requests. A display is paired first, so the
// refusals come from the token and not from an empty registry.
TEST(KitchenFeed, ANoTokenPollReadsNothing) {
    KitchenHub hub;
    hub.paired_display();
    const struct {
        std::string method;
        std::string target;
    } device_paths[] = {{"GET", "/_tezgaro/kitchen/tickets"},
                        {"GET", "/_tezgaro/kitchen/printers"},
                        {"POST", "/_tezgaro/kitchen/tickets/kitchen-ticket:t1/status"}};
    for (const auto& path : device_paths) {
        for (const std::string authorization : {"", "Device 00", "Bearer x"}) {
            std::vector<std::pair<std::string, std::string>> headers;
            // The empty text stands for a request without the header, not for an empty header.
            if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
            const Served refused = hub.serve(path.method, path.target, "{}", headers);
            EXPECT_EQ(refused.reply.status, 401) << path.target << " " << authorization;
        }
    }
    EXPECT_EQ(store_reads(hub), 0u);
}

// The clock is set by hand, so the polls up to the first change of hub.now fall on the same
// instant. Their tags can then differ only through the filter.
TEST(KitchenFeed, TheTagHoldsForAWindowAndMovesWithAWriteAFilterAndTime) {
    KitchenHub hub;
    write(hub, ticket("t1", "c1", NOW - 1));
    Display display{hub};

    const Served first = display.tickets();
    ASSERT_EQ(first.reply.status, 200);
    const std::string tag = first.header("ETag");
    EXPECT_TRUE(tag.starts_with("W/\"")) << tag;
    EXPECT_EQ(first.header("Cache-Control"), "no-cache");
    EXPECT_EQ(first.json().at("serverTime"), "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(first.json().at("tickets").as_array().size(), 1u);

    // Counted after the first poll, which had to read the store; an equal count after the second
    // shows that no listing was made for it.
    const uint64_t reads = hub.adapter->calls(AdapterOp::all_docs);
    const Served again = display.tickets();
    EXPECT_EQ(again.header("ETag"), tag);
    EXPECT_EQ(again.reply.body, first.reply.body);
    EXPECT_EQ(hub.adapter->calls(AdapterOp::all_docs), reads) << "the second answer comes from the cache";

    // The header is read as a comma-separated list with blanks around each tag, and one equal
    // element is enough. The comparison is on the exact text: without its W/ the tag does not
    // match, the star has no special meaning here, and one byte more makes it another tag.
    const struct {
        std::string if_none_match;
        bool matches;
    } conditions[] = {{tag, true},
                      {"W/\"other\", \t" + tag + " ", true},
                      {tag.substr(2), false},  // the strong form
                      {"*", false},
                      {tag + "\x01", false}};
    for (const auto& c : conditions) {
        const Served answered = display.tickets("", c.if_none_match);
        EXPECT_EQ(answered.reply.status, c.matches ? 304 : 200) << c.if_none_match;
        if (c.matches) {
            EXPECT_TRUE(answered.reply.body.empty());
            EXPECT_EQ(answered.header("ETag"), tag);
            EXPECT_EQ(answered.header("Cache-Control"), "no-cache");
        }
    }

    EXPECT_NE(display.tickets("printers=Bar").header("ETag"), tag);
    // NOW is the start of a 15-second window, so 14,999 ms later is its last millisecond, and
    // 15,000 ms later is the first of the next.
    hub.now = NOW + 14'999;
    EXPECT_EQ(display.tickets().header("ETag"), tag) << "the same 15-second window";
    hub.now = NOW + 15'000;
    // Kept as the new reference, so that the next comparison sees the effect of the write alone
    // and not of the time.
    const std::string next_window = display.tickets().header("ETag");
    EXPECT_NE(next_window, tag);
    // A table is no ticket and leaves the board as it was, yet it moves the store's update
    // sequence, which is part of the tag. A changed tag therefore does not prove a changed board.
    hub.write(kitchen_test::table("t9", "Masa 9"));
    EXPECT_NE(display.tickets().header("ETag"), next_window) << "any write to the store";
}

TEST(KitchenFeed, ThePrinterFilterReadsTheRawQuery) {
    // The value is decoded first and split at commas afterwards, so an encoded comma separates
    // too: "Mutfak,Bar%2CSoguk" gives three names. Names are trimmed, empty ones dropped and
    // repeats merged. Only the first "printers" counts, and the key is matched with its case. A
    // broken escape, bytes that are not UTF-8, or no name left all give nullopt, which is no
    // filter, not an empty one.
    const struct {
        std::string query;
        std::optional<PrinterFilter> filter;
    } cases[] = {
        {"printers=Bar", PrinterFilter{"Bar"}},
        {"printers=Bar%20Arka,+Mutfak+ , Bar+Arka,,", PrinterFilter{"Bar Arka", "Mutfak"}},
        {"printers=Mutfak,Bar%2CSoguk", PrinterFilter{"Bar", "Mutfak", "Soguk"}},
        {"x=1&printers=Izgara&printers=Bar", PrinterFilter{"Izgara"}},
        {"printers=%C4%B0%C3%A7ecek", PrinterFilter{"İçecek"}},
        {"printers=Bar%2", std::nullopt},
        {"printers=%zzBar", std::nullopt},
        {"printers=%FF", std::nullopt},
        {"printers=", std::nullopt},
        {"printers=,%20,", std::nullopt},
        {"PRINTERS=Bar", std::nullopt},
        {"xprinters=Bar", std::nullopt},
        {"printers", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_printer_filter(c.query), c.filter) << c.query;

    KitchenHub hub;
    auto bar = ticket("bar", "c1", NOW);
    bar["printer"] = "Bar Arka";
    write(hub, bar);
    Display display{hub};
    // Both queries come down to the set {"Bar Arka", "Mutfak"}, so displays that list their
    // printers in another order share one cached board.
    const std::string tag = display.tickets("printers=Bar%20Arka,Mutfak").header("ETag");
    EXPECT_EQ(display.tickets("printers=Mutfak,+Bar+Arka+,Mutfak").header("ETag"), tag) << "the same set";
    EXPECT_EQ(display.tickets("printers=Izgara").json().at("tickets").as_array().size(), 0u);
}

// The clock stands still and nothing is written, so the ten tags differ in their filter only and
// each one takes a place in the cache.
TEST(KitchenFeed, TenFiltersInOneWindowLeaveTheLastEightCached) {
    KitchenHub hub;
    Display display{hub};
    std::vector<std::string> tags;
    for (int i = 0; i < 10; ++i) tags.push_back(display.tickets("printers=P" + std::to_string(i)).header("ETag"));
    // P0 and P1 were pushed out. The tags come oldest first, so what is left is P2 to P9 in the
    // order of the polls.
    EXPECT_EQ(hub.state.ticket_cache->tags(), std::vector<std::string>(tags.begin() + 2, tags.end()));
    // Listings and change reads are counted together: once the documents are held, a board is
    // computed anew after reading the changes only, and a count of listings alone could miss that.
    const auto board_reads = [&] { return hub.adapter->calls(AdapterOp::all_docs) + hub.adapter->calls(AdapterOp::changes); };
    const uint64_t reads = board_reads();
    display.tickets("printers=P5");
    EXPECT_EQ(board_reads(), reads) << "a tag held answers from the cache";
    display.tickets("printers=P0");
    EXPECT_GT(board_reads(), reads) << "the dropped one is computed again";

    // Two misses of one tag computed at once: the later replaces the earlier.
    const auto held = hub.state.ticket_cache->tags();
    // Storing a tag that is already held must not push out another one: the size stays at eight,
    // and the tag moves to the newest end.
    hub.state.ticket_cache->store(held[3], json::array{});
    EXPECT_EQ(hub.state.ticket_cache->tags().size(), 8u);
    EXPECT_EQ(hub.state.ticket_cache->tags().back(), held[3]);
}

// The two failures hit different steps: first the read of the store's info, from which the tag is
// made, then a listing for the board itself.
TEST(KitchenFeed, AFailedReadAnswers503WithOneLineAndLeavesTheCache) {
    KitchenHub hub;
    Display display{hub};
    tezgaro::testing::LogCapture log;
    // The call to fail is given by its number since the hub's start, so the count so far plus one
    // means the next call of that kind.
    hub.adapter->fail_call(AdapterOp::info, hub.adapter->calls(AdapterOp::info) + 1,
                           dorvikdb::DbError::io("disk gone"));
    const Served no_info = display.tickets();
    EXPECT_EQ(no_info.reply.status, 503);
    EXPECT_EQ(no_info.reply.body,
              R"({"error":"unavailable","reason":"Mutfak verisine şu an ulaşılamıyor; biraz sonra yeniden deneyin."})");
    EXPECT_EQ(no_info.header("Cache-Control"), "no-store");

    hub.adapter->fail_call(AdapterOp::all_docs, hub.adapter->calls(AdapterOp::all_docs) + 1,
                           dorvikdb::DbError::io("disk gone"));
    EXPECT_EQ(display.tickets().reply.status, 503);
    // A failed board must leave nothing behind; a stored empty result would be served to displays
    // for the rest of the window.
    EXPECT_TRUE(hub.state.ticket_cache->tags().empty());
    EXPECT_EQ(log.count("[LAN] Mutfak verisi okunamadı: io error: disk gone"), 2u);
    // Each injected failure hit a single call, so the next poll goes through without any reset.
    EXPECT_EQ(display.tickets().reply.status, 200);
}

// A store whose update sequence is a text another server made, with a byte no header can carry.
class ControlByteSeq final : public dorvikdb::testing::ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;
    // Only a successful answer is altered; an error passes through as it came.
    dorvikdb::DbResult<dorvikdb::DbInfo> info() override {
        auto info = co_await ForwardingAdapter::info();
        if (info) info->update_seq = dorvikdb::Seq(std::string("7-\x01"));
        co_return info;
    }
};

TEST(KitchenFeed, ATagAHeaderCannotCarryIsSentAsZero) {
    KitchenHub hub;
    hub.state.store = dorvikdb::Database(std::make_shared<ControlByteSeq>(hub.adapter));
    // The store was replaced, so the handlers are built again from the changed state and called
    // directly instead of through hub.serve.
    auto handlers = tezgaro::lan_kitchen::kitchen_handlers(hub.state);
    auto request = dorvikdb::server::Request::make("GET", "/_tezgaro/kitchen/tickets");
    request.headers.add("Authorization", hub.paired_display());
    dorvikdb::server::Context context;
    const auto reply = common::testing::run(handlers.tickets(request, context));
    EXPECT_EQ(reply.status, 200);
    // The control byte would make the header invalid, so the whole tag gives way to a fixed one,
    // and the board is still delivered with 200.
    EXPECT_EQ(reply.headers.get("ETag"), "W/\"0\"");
}

// Notes the thread of every listing, the board's reads among them.
class ThreadNoting final : public dorvikdb::testing::ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;
    dorvikdb::DbResult<dorvikdb::AllDocsResponse> all_docs(dorvikdb::AllDocsOptions options) override {
        {
            // The lock ends with this block, before the co_await. Held across it, the mutex could
            // be unlocked on another thread than the one that locked it, which is undefined.
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        co_return co_await ForwardingAdapter::all_docs(std::move(options));
    }
    // Guards threads while listings run. The test reads the set without it, but only after the
    // request has finished.
    std::mutex mutex;
    std::set<std::thread::id> threads;
};

TEST(KitchenFeed, TheBoardIsComputedAwayFromTheConnectionThread) {
    KitchenHub hub;
    write(hub, ticket("t1", "c1", NOW));
    auto noting = std::make_shared<ThreadNoting>(hub.adapter);
    // Put in place before the handlers are made, so that the board's listings pass through the
    // noting adapter.
    hub.state.store = dorvikdb::Database(noting);
    auto handlers = tezgaro::lan_kitchen::kitchen_handlers(hub.state);
    auto request = dorvikdb::server::Request::make("GET", "/_tezgaro/kitchen/tickets");
    request.headers.add("Authorization", hub.paired_display());
    dorvikdb::server::Context context;
    const auto reply = common::testing::run(handlers.tickets(request, context));
    ASSERT_EQ(reply.status, 200);
    // A set of exactly one shows two things: the listings were seen at all, and they ran on a
    // single worker thread. With an empty set the next check would pass for no reason.
    EXPECT_EQ(noting->threads.size(), 1u);
    EXPECT_FALSE(noting->threads.contains(std::this_thread::get_id())) << "the request's own thread read the board";
}

// The printer names of the newest "Printers" settings document.
std::string printers_doc(std::string_view id, std::string_view times, std::string_view names) {
    // Both times and names are pasted in as raw JSON. A times text that is not empty must end with
    // a comma, because "value" follows it directly; names need not be an array, which one case
    // below uses.
    return fmt::format(R"({{"_id":"{}","db_name":"settings","key":"Printers",{}"value":{}}})", id, times, names);
}

// The board's tickets as a display got them, and as a board computed from nothing gives them at the same time.
json::array fresh_board(KitchenHub& hub) {
    // Takes the documents straight from the store, past the cache and the held documents, at the
    // hub's current time. A failed read throws, so that it cannot be mistaken for an empty board.
    auto computed = common::testing::run(tezgaro::lan_kitchen::project_kitchen_tickets(hub.store, {}, hub.now));
    if (!computed) throw std::runtime_error(computed.error().message());
    return json::array(computed->begin(), computed->end());
}

// Each step compares a poll, which works from held documents, with a board computed from scratch,
// and full_reads() tells whether the poll got there by reading the changes only. The steps build
// on each other, so their order and the clock matter.
TEST(KitchenFeed, ABoardRequestAfterAYearOfHistoryReadsOnlyTheOpenDaysTickets) {
    using kitchen_test::at;
    using kitchen_test::DAY_START;
    using kitchen_test::status_event;
    using kitchen_test::write;
    KitchenHub hub;
    // History: tickets of earlier days with their reports; one of today.
    for (int i = 0; i < 300; ++i) {
        // The newest of these is placed 1 ms before the day begins and the others go back a minute
        // each, so not one of the 300 belongs on the board.
        const std::string id = fmt::format("old{:03}", i);
        write(hub, ticket(id, fmt::format("c-old{:03}", i), DAY_START - 1 - i * 60'000));
        hub.write(status_event(id, "READY", DAY_START - 1 - i * 60'000));
    }
    write(hub, ticket("t1", "c1", NOW - 5'000));
    Display display{hub};
    const auto polled = [&] { return display.tickets().json().at("tickets").as_array(); };
    EXPECT_EQ(polled(), fresh_board(hub));
    EXPECT_EQ(polled().size(), 1u);
    ASSERT_EQ(hub.state.held_docs->full_reads(), 1u);

    // Between polls: a new ticket, a report on the first, an earlier day's ticket that arrives late, a
    // ticket written and deleted, and a report of another ticket.
    hub.now += 3'000;
    write(hub, ticket("t2", "c2", NOW + 1'000));
    hub.write(status_event("t1", "PREPARING", NOW + 2'000));
    // It arrives as a fresh change but was placed 10 ms before the start of the first day, so it
    // has to be judged by its own time and not by when it was written.
    write(hub, ticket("late", "c-late", DAY_START - 10));
    // Written and deleted between two polls, so the change reader meets a deletion of a ticket it
    // never held.
    const auto t3 = common::testing::run(hub.store.put(
        "kitchen-ticket:t3", boost::json::object{{"db_name", "kitchen_tickets"}, {"placedAt", at(NOW + 1'500)}}));
    ASSERT_TRUE(t3);
    ASSERT_TRUE(common::testing::run(hub.store.remove("kitchen-ticket:t3", t3->rev.value_or(""))));
    // The clock is still in the first 15-second window; the writes alone have changed the tag, so
    // this poll is not answered from the cache.
    const auto board = polled();
    EXPECT_EQ(board, fresh_board(hub));
    ASSERT_EQ(board.size(), 2u);
    EXPECT_EQ(board[0].at("ticketId"), "kitchen-ticket:t1");
    EXPECT_EQ(board[0].at("status"), "PREPARING");
    EXPECT_EQ(board[1].at("ticketId"), "kitchen-ticket:t2");
    EXPECT_EQ(hub.state.held_docs->full_reads(), 1u) << "the second poll read the changes since the first";

    // A failed read of the changes keeps what was held: the next poll reads them again.
    write(hub, ticket("t5", "c5", NOW + 2'200));
    tezgaro::testing::LogCapture log;
    // Fails the next read of the changes. Had the held position moved on in spite of the failure,
    // t5 would be missing from the next poll.
    hub.adapter->fail_call(AdapterOp::changes, hub.adapter->calls(AdapterOp::changes) + 1,
                           dorvikdb::DbError::io("disk gone"));
    EXPECT_EQ(display.tickets().reply.status, 503);
    EXPECT_EQ(polled(), fresh_board(hub));
    // t1, t2 and t5 are on the board; the late ticket and the deleted one stay off it.
    EXPECT_EQ(polled().size(), 3u);
    EXPECT_EQ(hub.state.held_docs->full_reads(), 1u);

    // A day later the first day's tickets have left, with no full read; a clock set back reads everything again.
    hub.now += 86'400'000;
    // The day now begins at NOW + 3,000, and the newest ticket, t5, was placed at NOW + 2,200, so
    // all have aged out.
    EXPECT_EQ(polled(), fresh_board(hub));
    EXPECT_TRUE(polled().empty());
    EXPECT_EQ(hub.state.held_docs->full_reads(), 1u);
    // Going back brings tickets into view again that the held documents have let go, and the
    // changes would not repeat them. That makes the second full read: t1, t2, t5 and the new t4.
    hub.now = NOW + 3'000;
    write(hub, ticket("t4", "c4", NOW + 2'500));
    EXPECT_EQ(polled(), fresh_board(hub));
    EXPECT_EQ(polled().size(), 4u);
    EXPECT_EQ(hub.state.held_docs->full_reads(), 2u);
}

TEST(KitchenPrinters, TheNewestSettingsNameThePrintersByTimeThenId) {
    // The newest document wins by its latest time, whether that is updatedAt, createdAt or the
    // numeric timestamp: 1767258000000 is 09:00 on the same day and beats 08:00. On equal or
    // absent times the greater id wins. Names keep their order, blanks and repeats; entries whose
    // name is empty, absent or no text are dropped. A value that is no array gives an empty list,
    // not an error.
    const struct {
        std::string name;
        std::vector<std::string> docs;
        std::string printers;
    } cases[] = {
        {"later-updated-whatever-the-id",
         {printers_doc("settings-b", R"("updatedAt":"2026-01-01T08:00:00Z",)", R"([{"name":"Eski"}])"),
          printers_doc("settings-a", R"("updatedAt":"2026-01-01T09:00:00Z",)", R"([{"name":"Yeni"}])")},
         R"(["Yeni"])"},
        {"equal-times-greater-id",
         {printers_doc("settings-b", R"("updatedAt":"2026-01-01T08:00:00Z",)", R"([{"name":"B"}])"),
          printers_doc("settings-a", R"("updatedAt":"2026-01-01T08:00:00Z",)", R"([{"name":"A"}])")},
         R"(["B"])"},
        {"no-times-greater-id",
         {printers_doc("settings-a", "", R"([{"name":"A"}])"), printers_doc("settings-b", "", R"([{"name":"B"}])")},
         R"(["B"])"},
        {"created-later-than-updated",
         {printers_doc("settings-b", R"("updatedAt":"2026-01-01T08:00:00Z",)", R"([{"name":"B"}])"),
          printers_doc("settings-a", R"("updatedAt":"2026-01-01T07:00:00Z","createdAt":"2026-01-01T10:00:00Z",)",
                       R"([{"name":"A"}])")},
         R"(["A"])"},
        {"timestamp-only",
         {printers_doc("settings-b", R"("updatedAt":"2026-01-01T08:00:00Z",)", R"([{"name":"B"}])"),
          printers_doc("settings-a", R"("timestamp":1767258000000,)", R"([{"name":"A"}])")},
         R"(["A"])"},
        {"names-as-saved",
         {printers_doc("settings-a", "",
                       R"([{"name":"Bar"},{"name":""},{"ip":"x"},{"name":3},{"name":" Bar"},{"name":"Bar"}])")},
         R"(["Bar"," Bar","Bar"])"},
        {"value-not-an-array", {printers_doc("settings-a", "", R"({"name":"Bar"})")}, R"([])"},
        {"none-saved", {}, R"([])"},
    };
    for (const auto& c : cases) {
        // Each case gets its own hub, since documents left from another case would take part in
        // the choice.
        KitchenHub hub;
        for (const auto& doc : c.docs) hub.write(doc);
        Display display{hub};
        const Served answered = display.get("/_tezgaro/kitchen/printers");
        EXPECT_EQ(answered.reply.status, 200) << c.name;
        EXPECT_EQ(answered.reply.body, R"({"printers":)" + c.printers + "}") << c.name;
        EXPECT_EQ(answered.header("Cache-Control"), "no-store") << c.name;
    }
}

TEST(KitchenPrinters, TheNewestOfManyPagesIsChosen) {
    KitchenHub hub;
    for (int i = 0; i < 250; ++i) {
        // Number 237 is the only one saved at 12:00. It lies on the third page, which holds 200 to
        // 249, so neither the first page nor the greatest id, 249, would give the right answer.
        const int64_t hour = i == 237 ? 12 : 8;
        hub.write(printers_doc(fmt::format("settings-{:03}", i),
                               fmt::format(R"("updatedAt":"2026-01-01T{:02}:00:00Z",)", hour),
                               fmt::format(R"([{{"name":"P{}"}}])", i)));
    }
    Display display{hub};
    const uint64_t listings = hub.adapter->calls(AdapterOp::all_docs);
    EXPECT_EQ(display.get("/_tezgaro/kitchen/printers").reply.body, R"({"printers":["P237"]})");
    EXPECT_EQ(hub.adapter->calls(AdapterOp::all_docs) - listings, 3u) << "pages of 100, 100 and 50, one scan each";
}

TEST(KitchenPrinters, AFailedFindAnswers503) {
    KitchenHub hub;
    hub.write(printers_doc("settings-a", "", R"([{"name":"Bar"}])"));
    Display display{hub};
    tezgaro::testing::LogCapture log;
    // The next call of each kind is set to fail, so the test holds whichever kind the handler uses
    // first. The single log line shows that the request ended at its first failure.
    for (auto op : {AdapterOp::all_docs, AdapterOp::changes, AdapterOp::bulk_get, AdapterOp::get, AdapterOp::other}) {
        hub.adapter->fail_call(op, hub.adapter->calls(op) + 1, dorvikdb::DbError::io("disk gone"));
    }
    const Served refused = display.get("/_tezgaro/kitchen/printers");
    EXPECT_EQ(refused.reply.status, 503);
    EXPECT_EQ(refused.json().at("error"), "unavailable");
    EXPECT_EQ(log.count("[LAN] Mutfak verisi okunamadı: io error: disk gone"), 1u);
}

}  // namespace
