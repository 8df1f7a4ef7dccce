// The index of `db_name` behind the workers' finds: whatever happens to the documents between two reads, an
// indexed find answers what the database's own find (a scan) answers, errors included.
#include "primary_workers/store/db_name_index.hpp"
#include "primary_workers/store/reads.hpp"
#include "primary_workers/store/settings.hpp"
#include "primary_workers/tests/store_bed.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

namespace tezgaro::primary_workers {
namespace {

using boost::json::value;
using testing::parse;
using testing::StoreBed;
using tezgaro::testing::AdapterOp;

// The bed `s` has to stay declared before `writes`, which is built from it: members are
// initialised in declaration order. Tests change documents through put and remove and leave the
// comparison of indexed and scanned answers to expect_same_as_scan.
struct IndexTest : ::testing::Test {
    StoreBed s;
    testing::RevisedWrites writes{s};

    // `members` is the inside of a JSON object, without its braces and without the `_id`. It is
    // the whole new body and not a patch, so a member left out of a later put is gone from the
    // document.
    void put(std::string_view id, std::string_view members) { writes.put(id, members); }
    void remove(std::string_view id) { writes.remove(id); }

    // Every find the workers make, through the index and through the scan, compared whole.
    void expect_same_as_scan(std::string_view step) {
        // The selectors cover plain names, a status filter on top of the name, a name that has no
        // documents (`ghost`) and names of the checks' history. Orders are asked for twice because
        // the limit of 2 also shows which documents come first, which the wide limit cannot cut.
        const std::vector<std::pair<std::string, std::optional<uint64_t>>> finds = {
            {R"({"db_name":"orders"})", 10000},
            {R"({"db_name":"orders"})", 2},
            {R"({"db_name":"tables"})", 10000},
            {R"({"db_name":"orders","status":{"$in":["APPROVED","PAYED"]}})", 10000},
            {R"({"db_name":"ghost"})", 10000},
            {R"({"db_name":"check_events"})", 10000},
            {R"({"db_name":"kitchen_tickets","checkId":"c1"})", 10000},
        };
        for (const auto& [selector, limit] : finds) {
            dorvikdb::FindOptions options;
            options.selector = parse(selector);
            options.limit = limit;
            // Nothing is written between the two reads, so both answer for the same documents. The
            // index catches up with the step's writes inside the second call.
            const auto scanned = s.run(s.context.database.find(options));
            const auto indexed = s.run(store::indexed_find(s.context, options));
            // A failed ASSERT leaves only this helper, since it returns void. The calling test
            // goes on with its next step, and `step` in the message tells which one broke.
            ASSERT_TRUE(scanned && indexed) << step << " " << selector;
            // Whole documents are compared in their order, so a stale body or a swapped pair fails
            // as well as a missing id.
            EXPECT_EQ(*indexed, *scanned) << step << " " << selector << " limit " << *limit;
        }
        // The range on `_id` excludes its own bound: with o1, o2 and o3 all orders, the answer is
        // o2 and o3. This find also names a sort, which the ones in the list above do not.
        dorvikdb::FindOptions sorted;
        sorted.selector = parse(R"({"db_name":"orders","_id":{"$gt":"o1"}})");
        sorted.sort = dorvikdb::SortFields{value("_id")};
        sorted.limit = 2;
        const auto scanned = s.run(s.context.database.find(sorted));
        const auto indexed = s.run(store::indexed_find(s.context, sorted));
        ASSERT_TRUE(scanned && indexed) << step;
        EXPECT_EQ(*indexed, *scanned) << step << " sorted";
    }
};

// Each step starts from what the steps before it left, in the same loaded index, so their order
// matters. The first comparison does the load, and the later ones have to follow the changes.
TEST_F(IndexTest, IndexedFindNeverAnswersOtherThanTheScanAsDocumentsMoveBetweenLogicalDatabases) {
    put("o3", R"("db_name":"orders","status":"PAYED")");
    put("o1", R"("db_name":"orders","status":"WAITING")");
    put("t1", R"("db_name":"tables","name":"Masa 1")");
    expect_same_as_scan("first load");

    // o2 falls between the two held orders. In id order, the find limited to 2 turns from o1, o3
    // into o1, o2, so appending the new id at the end would show.
    put("o2", R"("db_name":"orders","status":"APPROVED")");
    expect_same_as_scan("added");
    // The id has to leave the list of orders as well as join the tables, or o1 would be found
    // under both names.
    put("o1", R"("db_name":"tables","name":"was an order")");
    expect_same_as_scan("db_name changed");
    // A body without `db_name` belongs to no name, so o3 must leave the orders although the
    // document still exists.
    put("o3", R"("status":"PAYED")");
    expect_same_as_scan("db_name dropped");
    put("o3", R"("db_name":"orders","status":"APPROVED")");
    expect_same_as_scan("db_name back");
    remove("o2");
    expect_same_as_scan("deleted");
    put("o2", R"("db_name":"orders","status":"PAYED")");
    expect_same_as_scan("written again after its deletion");
    // A number is no name: t1 leaves the tables, where o1 is the one left.
    put("t1", R"("db_name":7)");
    expect_same_as_scan("db_name no text");
    // The checks' own history: held under no name, found as the scan finds it, also once moved in or out.
    put("check-event:e1", R"("db_name":"check_events","aggregateId":"c1")");
    // The finds above ask for the kitchen ticket. The two receipts' names are not among them and
    // are checked at the end of the test, where their lists must be empty.
    put("kitchen-ticket:k1", R"("db_name":"kitchen_tickets","checkId":"c1")");
    put("receipt:r1", R"("db_name":"receipts","checkId":"c1")");
    put("menu-receipt:m1", R"("db_name":"menu_receipts","checkId":"c1")");
    expect_same_as_scan("history documents");
    // The name decides here and not the id: the document with a ticket's id becomes a table, while
    // t1 becomes the only kitchen ticket and has to be found as one.
    put("kitchen-ticket:k1", R"("db_name":"tables","name":"was a ticket")");
    put("t1", R"("db_name":"kitchen_tickets","checkId":"c1")");
    expect_same_as_scan("moved into and out of the history");
    // Whether a design document with a matching name belongs in the answer is left to the scan;
    // the index has to agree with it.
    put("_design/q", R"("db_name":"orders")");
    put("o0", R"("db_name":"orders","status":"PAYED","items":[1,2])");
    expect_same_as_scan("design document and a new first id");

    // A changes read whose rows carry no document: the index reads each one.
    s.recorder->edit_changes = [](dorvikdb::ChangesResponse& reply) {
        // With its body stripped, a row tells only which id changed. The index must read o0 to
        // learn that it is now a table, and must drop o3, which no longer exists.
        for (auto& row : reply.results) row.doc.reset();
    };
    put("o0", R"("db_name":"tables")");
    remove("o3");
    expect_same_as_scan("rows without documents");

    // No id of the history is held, whatever it went through.
    const auto& index = s.context.check_event_cache->cache->db_names;
    // At this point t1 is a kitchen ticket and k1 a table. If any id were held under a history
    // name, its name would turn up in this map.
    for (const auto& [id, name] : index.name_of_id) EXPECT_FALSE(is_history_name(name)) << id;
    for (const auto* name : {"kitchen_tickets", "receipts", "menu_receipts"}) EXPECT_TRUE(index.ids_named(name).empty());

    // The facade's own index registry stays empty: HTTP peers see no index they did not make.
    EXPECT_TRUE(s.context.database.index_cache().indexes.empty());
}

// The first find loads the index, so the failure below hits the catching up and not the load.
TEST_F(IndexTest, FailedChangesReadIsReturnedAndTheNextReadCatchesUp) {
    put("o1", R"("db_name":"orders")");
    ASSERT_TRUE(s.run(store::find_by_db_name(s.context, "orders", 10000)));
    put("o2", R"("db_name":"orders")");
    put("o1", R"("db_name":"tables")");
    // fail_call takes the number of the call to fail, so the count so far plus one means the next
    // changes read.
    s.bed.adapter->fail_call(AdapterOp::changes, s.bed.adapter->calls(AdapterOp::changes) + 1,
                             dorvikdb::DbError::io("disk"));
    const auto failed = s.run(store::find_by_db_name(s.context, "orders", 10000));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), dorvikdb::DbErrorKind::Io);
    // Both writes are still pending here. Had the failed read moved the index's sequence past
    // them, this find would answer from the old state, with o1 and without o2.
    const auto next = s.run(store::find_by_db_name(s.context, "orders", 10000));
    ASSERT_TRUE(next);
    EXPECT_EQ(testing::ids_of(*next), std::vector<std::string>{"o2"});
    // A lock left behind by the failed read would keep every later refresh waiting.
    EXPECT_FALSE(s.context.check_event_cache->mutex.is_locked());
}

// The first load reads the changes after its walk of the documents, so this failure comes late,
// when rows have already been read. `loaded` must stay false, because an index marked as loaded
// only follows changes and would miss whatever the broken load had not kept.
TEST_F(IndexTest, FailedFirstLoadLeavesNothingHalfBuilt) {
    put("o1", R"("db_name":"orders")");
    s.bed.adapter->fail_call(AdapterOp::changes, s.bed.adapter->calls(AdapterOp::changes) + 1,
                             dorvikdb::DbError::io("disk"));
    ASSERT_FALSE(s.run(store::find_by_db_name(s.context, "orders", 10000)));
    EXPECT_FALSE(s.context.check_event_cache->cache->db_names.loaded);
    const auto next = s.run(store::find_by_db_name(s.context, "orders", 10000));
    ASSERT_TRUE(next);
    EXPECT_EQ(testing::ids_of(*next), std::vector<std::string>{"o1"});
}

TEST_F(IndexTest, BadSelectorFailsAsTheFindDoesBeforeAnyRead) {
    dorvikdb::FindOptions options;
    options.selector = parse(R"({"db_name":"orders","status":{"$bogus":1}})");
    const auto scanned = s.run(s.context.database.find(options));
    // Cleared after the scan, so that the recorder holds the indexed find's calls alone. The empty
    // list at the end then shows that the selector is judged before even the sequence is asked
    // for.
    s.recorder->clear_calls();
    const auto indexed = s.run(store::indexed_find(s.context, options));
    ASSERT_FALSE(scanned);
    ASSERT_FALSE(indexed);
    EXPECT_EQ(indexed.error().kind(), scanned.error().kind());
    EXPECT_EQ(indexed.error().message(), scanned.error().message());
    EXPECT_TRUE(s.recorder->calls().empty());
}

// All 105 documents share one key and one time until 050 is rewritten with a later day. It lies in
// the middle of the ids, so taking the first or the last document would give 0 or 104 instead of
// "newest".
TEST_F(IndexTest, SettingsThroughTheIndexGiveTheNewestAsTheScanDoes) {
    for (int i = 0; i < 105; ++i)
        put(fmt::format("settings:Printers:{:03}", i),
            fmt::format(R"("db_name":"settings","key":"Printers","value":{},"updatedAt":"2024-05-01T08:00:00.000Z")",
                        i));
    put("settings:Printers:050",
        R"("db_name":"settings","key":"Printers","value":"newest",)"
        R"("updatedAt":"2024-05-02T08:00:00.000Z")");
    const auto scanned = s.run(store::latest_settings_doc(s.context.database, "Printers"));
    const auto indexed = s.run(store::settings_value(s.context, "Printers"));
    // Two layers are checked on each side: the outer one says that the read succeeded, the inner
    // one that a setting was found.
    ASSERT_TRUE(scanned && *scanned && indexed && *indexed);
    EXPECT_EQ(**indexed, (*scanned)->at("value"));
    EXPECT_EQ(**indexed, "newest");
}

// The client's index on `status` changes the order of the database's own find: APPROVED sorts
// before PAYED, so o2 comes before o1. An indexed find that kept to id order would return the same
// documents the other way round.
TEST_F(IndexTest, AQueryIndexAClientMadeKeepsTheFindsOwnOrder) {
    put("o1", R"("db_name":"orders","status":"PAYED")");
    put("o2", R"("db_name":"orders","status":"APPROVED")");
    ASSERT_TRUE(s.run(s.context.database.create_index("by-status", {value("status")}, std::nullopt)));
    dorvikdb::FindOptions options;
    options.selector = parse(R"({"db_name":"orders","status":{"$in":["APPROVED","PAYED"]}})");
    const auto scanned = s.run(s.context.database.find(options));
    const auto indexed = s.run(store::indexed_find(s.context, options));
    ASSERT_TRUE(scanned && indexed);
    // The order is spelled out so that the comparison below means something: if the find did not
    // use the client's index, both sides could agree on id order and prove nothing.
    EXPECT_EQ(testing::ids_of(*scanned), (std::vector<std::string>{"o2", "o1"}));  // by status
    EXPECT_EQ(*indexed, *scanned);
}

// The names are two byte strings that count as one: b is held under the first, a and d under the
// second. A read of either has to merge both lists by id, and b is placed before a so that the
// order of placing cannot pass for id order.
TEST(DbNameIndexRows, NamesThatCollateEqualAreReadTogetherInIdOrder) {
    DbNameIndex index;
    index.place("b", std::string_view("\xC3"));  // a stray byte: the code point U+00C3 in the selectors' order
    index.place("a", std::string_view("\xC3\x83"));
    index.place("c", std::string_view("\xC3\x83"));
    // Placing an id with no name takes it out, so c is missing from the ids expected below.
    index.place("c", std::nullopt);
    index.place("d", std::string_view("other"));
    index.place("d", std::string_view("\xC3\x83"));
    EXPECT_EQ(index.ids_named("\xC3\x83"), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(index.ids_named("other"), std::vector<std::string>{});
    // d was the only id under this name. Once it moves, the emptied entry has to go too and not
    // stay behind as an empty list.
    EXPECT_FALSE(index.ids_of_name.contains("other"));
    // a, b and d remain, each once: d's second placing replaced its name and added no entry.
    EXPECT_EQ(index.name_of_id.size(), 3u);
}

TEST_F(IndexTest, AStampOfNamesMovesExactlyWhenOneOfTheirDocumentsIsWritten) {
    constexpr std::string_view NAMES[] = {"products", "tables"};
    constexpr std::string_view HISTORY[] = {"kitchen_tickets"};
    const auto history_stamp = [&] { return s.run(store::db_name_stamp(s.context, HISTORY)).value_or(std::vector<uint64_t>()); };
    const auto stamp = [&] {
        // Stamps are compared only for being equal or not. The numbers in them have no expected
        // value, so the way they count may change as long as they move when they should.
        auto got = s.run(store::db_name_stamp(s.context, NAMES));
        EXPECT_TRUE(got) << (got ? "" : got.error().message());
        return got.value_or(std::vector<uint64_t>());
    };
    put("p1", R"("db_name":"products","name":"Ayran")");
    auto before = stamp();
    struct Case {
        const char* name;
        std::function<void()> write;
        bool moves;
    };
    // The cases run in order and build on each other: t1 is added, then moved to the orders; o1
    // starts as an order and later becomes a table. Putting a case elsewhere in the list changes
    // what its write means.
    const Case cases[] = {
        {"unchanged", [] {}, false},
        {"a document of another name", [&] { put("o1", R"("db_name":"orders")"); }, false},
        {"one added", [&] { put("t1", R"("db_name":"tables","name":"Masa 1")"); }, true},
        {"one changed in place", [&] { put("p1", R"("db_name":"products","name":"Su")"); }, true},
        {"one moved to another name", [&] { put("t1", R"("db_name":"orders")"); }, true},
        {"one moved from another name", [&] { put("o1", R"("db_name":"tables")"); }, true},
        {"one deleted", [&] { remove("p1"); }, true},
    };
    for (const auto& c : cases) {
        c.write();
        const auto after = stamp();
        EXPECT_EQ(after != before, c.moves) << c.name;
        // Each case is measured against the stamp just before it, so an earlier move cannot hide
        // one that is missing.
        before = after;
    }
    // A name whose ids are not held moves with every write to it (and may move more often).
    const std::pair<const char*, std::function<void()>> history_writes[] = {
        {"added", [&] { put("k1", R"("db_name":"kitchen_tickets")"); }},
        {"changed in place", [&] { put("k1", R"("db_name":"kitchen_tickets","n":1)"); }},
        {"moved to another name", [&] { put("k1", R"("db_name":"orders")"); }},
        {"moved from another name", [&] { put("o1", R"("db_name":"kitchen_tickets")"); }},
        {"deleted", [&] { remove("o1"); }},
    };
    // After the move to another name and after the deletion, the document's current state no
    // longer carries the history name, yet the stamp has to move for these writes too.
    for (const auto& [name, write] : history_writes) {
        const auto earlier = history_stamp();
        write();
        EXPECT_NE(history_stamp(), earlier) << name;
    }
    // Taken anew because the writes above moved o1 out of the tables. With the old stamp, the
    // check below would pass for that reason alone.
    before = stamp();
    // Loaded again, the index never hands out an earlier load's stamp.
    s.context.check_event_cache->cache->db_names = DbNameIndex();
    // The documents are the same, but a reader may still hold a stamp from the earlier load. If a
    // new load could repeat it, that reader would take changed documents for unchanged ones.
    EXPECT_NE(stamp(), before);

    // A name of other bytes that the selectors' order holds equal counts for the name.
    DbNameIndex index;
    // Only the difference from this first value is checked, so the count need not start at zero.
    const uint64_t rows = index.rows_named("\xC3\x83");
    const value stray = parse(R"({"db_name":"x"})");
    index.apply("b", &stray);
    EXPECT_EQ(index.rows_named("\xC3\x83"), rows);
    // The body is built by hand because a lone \xC3 byte is not valid UTF-8, which Boost.JSON's
    // parser refuses by default.
    const value named_stray = [] {
        boost::json::object body;
        body["db_name"] = std::string_view("\xC3");
        return value(std::move(body));
    }();
    index.apply("c", &named_stray);
    EXPECT_EQ(index.rows_named("\xC3\x83"), rows + 1);
}

// The first load reads a projection of every document; it must keep what reading every change with its whole
// body keeps, and never read the history's bodies.
TEST_F(IndexTest, TheFirstLoadReadsOnlyTheKeptMembersAndKeepsWhatEveryWholeBodyGives) {
    // Checks repeat every 7 orders and statuses every 3, so a check's orders have mixed statuses.
    // check-1, for example, gets o01, o08, o15, o22, o29 and o36.
    for (int n = 0; n < 40; ++n) {
        put(fmt::format("o{:02}", n),
            fmt::format(R"("db_name":"orders","checkId":"check-{}","status":"{}",)"
                        R"("items":[{{"lineId":"l{}"}}])",
                        n % 7, n % 3 == 0 ? "PAYED" : "APPROVED", n));
        put(fmt::format("i{:02}", n),
            fmt::format(R"("db_name":"menu_payment_intents","checkId":"check-{}",)"
                        R"("status":"{}")",
                        n % 5, n % 2 == 0 ? "APPROVED" : "PENDING"));
        put(fmt::format("check-event:e{:02}", n), R"("db_name":"check_events","aggregateId":"check-1")");
    }
    // These writes make the odd cases for the load: an id under a new name, a `checkId` that is no
    // text, an intent with a status but no check, deleted ids, a design document and a body
    // without a name.
    put("o01", R"("db_name":"tables","name":"moved away")");
    put("o02", R"("db_name":"orders","checkId":7,"status":"PAYED")");
    put("i03", R"("db_name":"menu_payment_intents","status":"APPROVED")");
    remove("o04");
    remove("i05");
    put("_design/orders", R"("db_name":"orders","checkId":"check-1")");
    put("nameless", R"("checkId":"check-1")");

    // The writes above must not count: from here on the recorder shows only what the first load
    // reads, which ids_with_status sets off.
    s.recorder->clear_calls();
    s.recorder->listings.clear();
    const auto ids = s.run(store::ids_with_status(s.context, "menu_payment_intents", "APPROVED"));
    ASSERT_TRUE(ids);
    // The same walk loads the check events, whose held ones (of no day here) are then read by id after the
    // calendar's business-day events.
    for (const auto& listing : s.recorder->listings) {
        const bool calendar = listing.start_key && listing.start_key->starts_with("business-day-event:");
        EXPECT_FALSE(listing.include_docs && !listing.prefilter && !listing.keys && !calendar)
            << "a listing of whole bodies from " << listing.start_key.value_or("the start");
    }
    EXPECT_EQ(s.recorder->changes_since.size(), 1u);  // only the changes after the listing

    DbNameIndex whole;  // every change read with its body
    const auto feed = s.run(s.context.database.changes(dorvikdb::ChangesQuery{.include_docs = true}));
    ASSERT_TRUE(feed);
    for (auto row : feed->results) {
        auto body = s.run(store::change_row_body(s.context.database, row));
        ASSERT_TRUE(body);
        // A null body tells the index that the document is gone, as it is for o04 and i05.
        whole.apply(row.id, *body ? &**body : nullptr);
    }
    const DbNameIndex& loaded = s.context.check_event_cache->cache->db_names;
    // The maps are compared and not just some answers, so a wrong entry shows even if no find in
    // this test would reach it.
    EXPECT_EQ(loaded.name_of_id, whole.name_of_id);
    EXPECT_EQ(loaded.ids_of_name, whole.ids_of_name);
    EXPECT_EQ(loaded.linked_of_id, whole.linked_of_id);
    EXPECT_EQ(loaded.linked_ids_of_check, whole.linked_ids_of_check);
    EXPECT_EQ(loaded.linked_ids_of_status, whole.linked_ids_of_status);
    EXPECT_EQ(*ids, whole.ids_with_status("menu_payment_intents", "APPROVED"));
    // The remainders 1 and 2 of 7 give twelve orders from o01 to o37. o01 became a table and the
    // `checkId` of o02 is now a number, which leaves these ten.
    EXPECT_EQ(whole.ids_of_checks("orders", {"check-1", "check-2"}),
              (std::vector<std::string>{"o08", "o09", "o15", "o16", "o22", "o23", "o29", "o30", "o36", "o37"}));

    // Followed through the changes: a find of checks answers what the scan answers for those checks.
    put("o08", R"("db_name":"orders","checkId":"check-3","status":"PAYED")");
    put("o99", R"("db_name":"orders","checkId":"check-1","status":"APPROVED")");
    const auto selector = parse(R"({"db_name":"orders","status":{"$in":["APPROVED","PAYED"]}})");
    // The checks are passed beside the selector, while the scan below carries them inside its own
    // as a condition on `checkId`. o08 has left for check-3 and o99 has joined check-1, so both
    // must show nine of the ten ids above and o99 at the end.
    const auto of_checks = s.run(store::find_of_checks(s.context, selector, {"check-1", "check-2"}));
    dorvikdb::FindOptions scan;
    scan.selector = parse(R"({"db_name":"orders","status":{"$in":["APPROVED","PAYED"]},)"
                          R"("checkId":{"$in":["check-1","check-2"]}})");
    const auto scanned = s.run(s.context.database.find(scan));
    ASSERT_TRUE(of_checks && scanned);
    EXPECT_EQ(*of_checks, *scanned);
    EXPECT_EQ(testing::ids_of(*of_checks).back(), "o99");

    // A status read from its own list answers what a scan of every document for it answers, after statuses
    // moved, documents left and one turned to another database.
    put("i00", R"("db_name":"menu_payment_intents","checkId":"check-0","status":"REFUNDED")");
    // The status stays APPROVED while the name changes, so i02 must leave the intents' list and
    // join that of the orders, where its id sorts before every o.
    put("i02", R"("db_name":"orders","checkId":"check-2","status":"APPROVED")");
    remove("o10");
    // The intents' APPROVED ids are the 20 even ones and i03, less i00 and i02, which makes 19. No
    // order is WAITING, so that pair checks that a status without documents gives an empty list
    // and no error.
    for (const auto& [name, status] : {std::pair{"menu_payment_intents", "APPROVED"}, {"orders", "APPROVED"},
                                       {"orders", "PAYED"}, {"orders", "WAITING"}}) {
        dorvikdb::FindOptions by_status;
        by_status.selector = parse(fmt::format(R"({{"db_name":"{}","status":"{}"}})", name, status));
        // The limit lies well above the number of documents written here, so the scan's list is
        // not cut short before it is compared.
        by_status.limit = 1000;
        const auto scan_ids = s.run(s.context.database.find(by_status));
        const auto listed = s.run(store::ids_with_status(s.context, name, status));
        ASSERT_TRUE(scan_ids && listed);
        EXPECT_EQ(*listed, testing::ids_of(*scan_ids)) << name << " " << status;
    }
}

}  // namespace
}  // namespace tezgaro::primary_workers
