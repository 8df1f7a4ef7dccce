// The store's reads: prefix ranges, live rows, settings paging and the newest document, the open business day.
#include "primary_workers/store/reads.hpp"
#include "primary_workers/store/settings.hpp"
#include "primary_workers/tests/store_bed.hpp"

#include <common/json.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

namespace tezgaro::primary_workers {
namespace {

using boost::json::value;
using testing::ids_of;
using testing::parse;
using testing::StoreBed;

// Each stray id tests one edge of the range. The bare "kitchen-ticket" sorts before the prefix,
// "kitchen-ticketx:1" sorts past its end because 'x' is above ';', and "kitchen-ticket;" is the
// end key itself. The ids are written out of order, so the expected order must come from the read.
TEST(StoreReads, PrefixReadKeepsLiveDocumentsOfExactlyThatPrefixInIdOrder) {
    StoreBed s;
    for (std::string_view id : {"kitchen-ticket:b", "kitchen-ticket:a", "kitchen-ticket", "kitchen-ticketx:1",
                                "kitchen-ticket;", "kitchen-ticket:c"}) {
        s.bed.write(fmt::format(R"({{"_id":"{}","db_name":"tables"}})", id));
    }
    // This id lies inside the range, so only its deletion can keep it out of the result. The
    // removal needs the revision that the write returned.
    const auto gone = s.bed.write(R"({"_id":"kitchen-ticket:d","db_name":"tables"})");
    ASSERT_TRUE(s.run(s.bed.database.remove("kitchen-ticket:d", *gone.rev)));
    const auto docs = s.run(store::fetch_docs_by_id_prefix(s.context, "kitchen-ticket:"));
    ASSERT_TRUE(docs);
    EXPECT_EQ(ids_of(*docs), (std::vector<std::string>{"kitchen-ticket:a", "kitchen-ticket:b", "kitchen-ticket:c"}));
    // The end key is the prefix with its last byte raised by one, ':' (0x3A) to ';' (0x3B). With
    // the end exclusive, the range covers every id that starts with the prefix, however long, and
    // needs no high sentinel character.
    const auto& listing = s.recorder->listings.at(0);
    EXPECT_EQ(listing.start_key, "kitchen-ticket:");
    EXPECT_EQ(listing.end_key, "kitchen-ticket;");
    EXPECT_FALSE(listing.inclusive_end);
    EXPECT_TRUE(listing.include_docs);
    EXPECT_FALSE(listing.limit);
    EXPECT_EQ(listing.skip, 0u);
}

TEST(StoreReads, CollectLiveDocsDropsRowsWithoutIdOrObjectBodyAndDeletedBodies) {
    std::vector<dorvikdb::AllDocsRow> rows(5);
    // The body's `_id` differs from the row's id on purpose: the result is expected under "a", so
    // the row's id wins.
    rows[0].id = "a";
    rows[0].doc = parse(R"({"_id":"other","n":1})");
    rows[1].doc = parse(R"({"n":2})");  // no id
    rows[2].id = "c";                   // no document
    rows[3].id = "d";
    rows[3].doc = parse("[1]");
    // The vector was made with five rows; this sixth one must exist before rows[5] is filled
    // below.
    rows.push_back({});
    rows[4].id = "e";
    rows[4].doc = parse(R"({"_deleted":true})");
    rows[5].id = "f";
    // A `_deleted` of false keeps the row: the flag's value decides, not its presence.
    rows[5].doc = parse(R"({"_deleted":false})");
    const auto docs = store::collect_live_docs(std::move(rows));
    EXPECT_EQ(ids_of(docs), (std::vector<std::string>{"a", "f"}));
    EXPECT_EQ(docs[0].at("n"), 1);
}

TEST(StoreReads, FindByDbNameSelectsTheLogicalDatabase) {
    StoreBed s;
    s.bed.write(R"({"_id":"o1","db_name":"orders","status":"WAITING"})");
    s.bed.write(R"({"_id":"t1","db_name":"tables"})");
    s.bed.write(R"({"_id":"o2","db_name":"orders","status":"READY"})");
    const auto docs = s.run(store::find_by_db_name(s.context, "orders", 10000));
    ASSERT_TRUE(docs);
    // Sorted before comparing, so that the test does not depend on the order the find returns.
    auto ids = ids_of(*docs);
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"o1", "o2"}));
    const auto one = s.run(store::find_by_db_name(s.context, "orders", 1));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
}

// A member that gives no usable time counts as absent rather than as an error. Digits past the
// millisecond are cut (.1239 gives 123), fractions are truncated (1.9 gives 1), times before 1970
// become 0, and numbers too large for int64_t, such as 18446744073709551615, stop at its maximum.
TEST(StoreDocTime, TimesOfTheThreeMembersByTheirNumberRules) {
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    const std::pair<std::string_view, int64_t> cases[] = {
        {R"({})", 0},
        {R"({"updatedAt":"2024-05-01T08:00:00.000Z"})", 1714550400000},
        {R"({"updatedAt":"2024-05-01T08:00:00.1239Z"})", 1714550400123},
        {R"({"updatedAt":"yesterday","createdAt":"2024-05-01T08:00:00.000Z"})", 1714550400000},
        {R"({"updatedAt":5,"createdAt":null})", 0},
        {R"({"createdAt":"2024-05-01T08:00:00.000Z","timestamp":1814550400000})", 1814550400000},
        {R"({"timestamp":-5})", 0},
        {R"({"updatedAt":"1969-12-31T23:59:59.000Z"})", 0},
        {R"({"timestamp":1.9})", 1},
        {R"({"timestamp":18446744073709551615})", MAX},
        {R"({"timestamp":1e300})", MAX},
        {R"({"timestamp":"5"})", 0},
    };
    for (const auto& [doc, ms] : cases) EXPECT_EQ(store::doc_time_ms(parse(doc)), ms) << doc;
    EXPECT_EQ(store::doc_time_ms(parse("[]")), 0);
}

TEST(StoreDocTime, LatestDocByTimeThenIdBytesAndTheLaterOnATie) {
    using Docs = std::vector<value>;
    // Gives the `n` of the chosen document, or -1 when the list is empty, so each case below names
    // its winner by number.
    const auto latest = [](std::string_view list) {
        auto docs = parse(list).as_array();
        auto best = store::latest_doc(Docs(docs.begin(), docs.end()));
        return best ? best->at("n").as_int64() : -1;
    };
    EXPECT_EQ(latest("[]"), -1);
    // The greater time wins even though it comes first; the cases after this one carry no time, so
    // all count as 0 and the id decides.
    EXPECT_EQ(latest(R"([{"n":1,"timestamp":9},{"n":2,"timestamp":8}])"), 1);
    EXPECT_EQ(latest(R"([{"n":1,"_id":"b"},{"n":2,"_id":"a"}])"), 1);
    EXPECT_EQ(latest(R"([{"n":1,"_id":"a"},{"n":2,"_id":"ab"}])"), 2);
    EXPECT_EQ(latest(R"([{"n":1,"_id":"é"},{"n":2,"_id":"z"}])"), 1);  // bytes: 0xC3 after 'z'
    EXPECT_EQ(latest(R"([{"n":1,"_id":"a"},{"n":2,"_id":"a"}])"), 2);
    EXPECT_EQ(latest(R"([{"n":1,"_id":"a"},{"n":2,"_id":7}])"), 1);  // a non-text id is the empty text
    // The comparison itself reports a tie as equal, so taking the later of two equal documents is
    // the doing of latest_doc.
    EXPECT_EQ(store::compare_by_time_then_id(parse(R"({"_id":"a"})"), parse(R"({"_id":"a"})")),
              std::strong_ordering::equal);
}

struct SettingsTest : ::testing::Test {
    StoreBed s;

    // All documents share one time, so the id alone ranks them. The index is padded to three
    // digits to make byte order match number order; that holds for counts up to 1000.
    void write_settings(size_t count, std::string_view key) {
        for (size_t i = 0; i < count; ++i) {
            s.bed.write(fmt::format(R"({{"_id":"settings:{}:{:03}","db_name":"settings","key":"{}","value":{},)"
                                    R"("updatedAt":"2024-05-01T08:00:00.000Z"}})",
                                    key, i, key, i));
        }
    }
    // Counts the listings made during the call as a difference, so earlier ones do not matter.
    size_t finds_of(auto&& call) {
        const size_t before = s.recorder->count("all_docs");
        call();
        return s.recorder->count("all_docs") - before;
    }
};

TEST_F(SettingsTest, PagesOfAHundredCarryTheBestAndStopOnAShortPage) {
    // With the one written next, 251 documents match: pages of 100, 100 and 51, hence the three
    // queries expected. The id ending in "000a" sorts between "000" and "001", which puts it on
    // the first page.
    write_settings(250, "Printers");
    // The newest sits on the first page; later pages must not lose it.
    s.bed.write(R"({"_id":"settings:Printers:000a","db_name":"settings","key":"Printers","value":"newest",)"
                R"("timestamp":1814550400000})");
    write_settings(3, "Other");
    // The index of `db_name` loaded first, so that only the pages are counted.
    ASSERT_TRUE(s.run(store::db_name_stamp(s.context, {})));
    std::optional<value> found;
    EXPECT_EQ(finds_of([&] {
                  auto v = s.run(store::settings_value(s.context, "Printers"));
                  ASSERT_TRUE(v);
                  found = *v;
              }),
              3u);
    // A failed ASSERT inside the lambda leaves only the lambda, so the result is checked again
    // here before it is read.
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "newest");
}

// A full page cannot show whether more documents follow, so a second query has to come back empty
// before the paging ends.
TEST_F(SettingsTest, ExactlyAHundredTakeASecondEmptyQuery) {
    write_settings(100, "Printers");
    std::optional<value> doc;
    EXPECT_EQ(finds_of([&] {
                  auto v = s.run(store::latest_settings_doc(s.context.database, "Printers"));
                  ASSERT_TRUE(v);
                  doc = *v;
              }),
              2u);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->at("_id"), "settings:Printers:099");  // equal times: the larger id
}

// The newest document decides even when it has no `value`: the older one's value is not used in
// its place. Both this and an unknown key are successful reads with an empty optional, not errors.
TEST_F(SettingsTest, NewestWithoutValueGivesNoneAndMissingKeyGivesNone) {
    s.bed.write(R"({"_id":"s1","db_name":"settings","key":"PrintAutomation","value":{"on":true},)"
                R"("updatedAt":"2024-05-01T08:00:00.000Z"})");
    s.bed.write(R"({"_id":"s2","db_name":"settings","key":"PrintAutomation","updatedAt":"2024-05-02T08:00:00.000Z"})");
    const auto newest = s.run(store::settings_value(s.context, "PrintAutomation"));
    ASSERT_TRUE(newest);
    EXPECT_FALSE(*newest);
    const auto missing = s.run(store::settings_value(s.context, "OrderAutomation"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST_F(SettingsTest, FindFailureIsReturnedUnchanged) {
    // The failure is set for the next listing, counted from those already made, so it does not
    // depend on how many the setup needed.
    s.bed.adapter->fail_call(tezgaro::testing::AdapterOp::all_docs,
                             s.bed.adapter->calls(tezgaro::testing::AdapterOp::all_docs) + 1,
                             dorvikdb::DbError::io("disk"));
    const auto v = s.run(store::settings_value(s.context, "Printers"));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind(), dorvikdb::DbErrorKind::Io);
}

}  // namespace
}  // namespace tezgaro::primary_workers
