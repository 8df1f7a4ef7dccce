// The counter block as stored: what reads back, what is refused, and the bytes of the open-day member.
#include "primary_workers/counters/report_counters.hpp"
#include "primary_workers/counters/report_id_private.hpp"

#include <common/file.hpp>
#include <common/json.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace tezgaro::primary_workers::counters {
namespace {

namespace json = boost::json;
constexpr int64_t MAX = std::numeric_limits<int64_t>::max();

// Only for valid JSON: the parse result is dereferenced unchecked.
json::value parse(const char* text) { return *common::json::parse(text); }

TEST(ReportCounters, ACountAtTheMaximumStaysThereInsteadOfWrapping) {
    ReportCounters counters;
    // The empty time is unreadable, so these additions reach the totals and leave the slots alone.
    counters.add("", MAX, MAX);
    counters.add("", 1, 1);
    EXPECT_EQ(counters.count, MAX);
    EXPECT_EQ(counters.amount_kurus, MAX);
    // What went over the limit is forgotten: the count stays at MAX after the second addition, so
    // taking 1 away gives MAX - 1, not MAX.
    counters.add("", -5, -1);
    EXPECT_EQ(counters.count, MAX - 1);
}

TEST(ReportCounters, TheOpenDayMemberIsWrittenInByteOrderAndReadsBack) {
    ReportCounters counters;
    counters.count = 2;
    counters.amount_kurus = -150;
    counters.weekly_kurus[6] = 9;
    counters.monthly_count[11] = -3;
    const json::object open_day = counters.to_open_day("bd-1");
    // Writing members as stored makes the text show the order in which to_open_day inserts them,
    // so a changed insertion order fails here even when the values are equal.
    EXPECT_EQ(common::json::to_string(open_day, common::json::MemberOrder::as_stored),
              R"({"amountKurus":-150,"business_day_id":"bd-1","count":2,)"
              R"("monthly_count":[0,0,0,0,0,0,0,0,0,0,0,-3],"monthly_kurus":[0,0,0,0,0,0,0,0,0,0,0,0],)"
              R"("weekly_count":[0,0,0,0,0,0,0],"weekly_kurus":[0,0,0,0,0,0,9]})");
    // The business day's id is an extra member to from_doc and does not hinder the reading.
    EXPECT_EQ(ReportCounters::from_doc(open_day), counters);
}

TEST(ReportCounters, FromDocRefusesTotalsOfTheWrongKindAndReadsBadSlotsAsZero) {
    const std::string slots = R"("weekly_count":[],"monthly_kurus":[],"monthly_count":[])";
    // Completes a document with the three other slot arrays, so that each case below differs only
    // in its head. Empty arrays are accepted and read as zeros.
    const auto with = [&](const std::string& head) { return parse(("{" + head + "," + slots + "}").c_str()); };
    // A total must be a signed 64-bit integer: a real is refused even when whole, as are 2^63, a
    // text and a missing member.
    EXPECT_FALSE(ReportCounters::from_doc(with(R"("count":3.0,"amountKurus":1,"weekly_kurus":[])")));
    EXPECT_FALSE(ReportCounters::from_doc(with(R"("count":9223372036854775808,"amountKurus":1,"weekly_kurus":[])")));
    EXPECT_FALSE(ReportCounters::from_doc(with(R"("count":"3","amountKurus":1,"weekly_kurus":[])")));
    EXPECT_FALSE(ReportCounters::from_doc(with(R"("amountKurus":1,"weekly_kurus":[])")));
    // A slot member must be present and an array, or the whole document is refused; only the
    // elements inside an array are forgiven.
    EXPECT_FALSE(ReportCounters::from_doc(with(R"("count":1,"amountKurus":1,"weekly_kurus":{})")));
    EXPECT_FALSE(ReportCounters::from_doc(parse(R"({"count":1,"amountKurus":1,"weekly_kurus":[]})")));
    EXPECT_FALSE(ReportCounters::from_doc(parse("[]")));
    // Negative totals are valid, the eighth weekly slot is dropped and an unknown member is
    // ignored.
    const auto read =
        ReportCounters::from_doc(with(R"("count":-3,"amountKurus":1,"weekly_kurus":[1,2,3,4,5,6,7,8],"extra":true)"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->count, -3);
    EXPECT_EQ(read->weekly_kurus, (WeekCounts{1, 2, 3, 4, 5, 6, 7}));
    // A bad element becomes 0 in its own place, so the ones after it keep their slots: -2 stays in
    // slot 1. Short arrays are filled up with zeros.
    EXPECT_EQ(read_week_counts(parse(R"([1.5,-2,"3",null,18446744073709551615])")), (WeekCounts{0, -2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(read_week_counts(parse("[1,2,3,4,5]")), (WeekCounts{1, 2, 3, 4, 5, 0, 0}));
    EXPECT_EQ(read_month_counts(parse("[5.0,1]")), (MonthCounts{0, 1}));
    EXPECT_FALSE(read_week_counts(parse("{}")));
    EXPECT_FALSE(read_month_counts(parse("7")));
}

TEST(ReportCounters, ARecordKeepsTheNameOfItsFirstAddition) {
    CounterSet set;
    // Both additions share the dimension and key, so they fall into one record: 100 + 50 = 150
    // under the first name.
    set.add("Table", "t1", "Bahçe 1", "", 100, 1);
    set.add("Table", "t1", "Renamed", "", 50, 1);
    set.add("Store", "Nakit", "Nakit", "", 10, 1);
    ASSERT_EQ(set.records().size(), 2u);
    EXPECT_EQ(set.records().begin()->second.dimension, "Store");  // byte order of the dimension first
    const auto& table = set.records().rbegin()->second;
    EXPECT_EQ(table.name, "Bahçe 1");
    EXPECT_EQ(table.counters.amount_kurus, 150);
}

TEST(ReportCounters, IndexesTakeTheLaterDocumentAndSkipThoseOfTheWrongKind) {
    // The second t1 replaces the first. A name that is not a text and a document without an id
    // leave no entry.
    const std::vector<json::value> tables = {parse(R"({"_id":"t1","name":"Eski"})"),
                                             parse(R"({"_id":"t1","name":"Yeni"})"), parse(R"({"_id":"t2","name":7})"),
                                             parse(R"({"name":"t3"})")};
    EXPECT_EQ(index_names_by_id(tables), (std::map<std::string, std::string>{{"t1", "Yeni"}}));
    // The index holds the document id for each type and connection id. r2 replaces r1 although its
    // count is negative, since any signed 64-bit integer will do. The others drop out for a text,
    // a real, a count of 2^63 and a missing connection id.
    const std::vector<json::value> reports = {
        parse(R"({"_id":"r1","type":"Store","connection_id":"Nakit","count":4})"),
        parse(R"({"_id":"r2","type":"Store","connection_id":"Nakit","count":-1})"),
        parse(R"({"_id":"r3","type":"Store","connection_id":"Kart","count":"4"})"),
        parse(R"({"_id":"r4","type":"Store","connection_id":"Kupon","count":4.0})"),
        parse(R"({"_id":"r5","type":"Store","connection_id":"Pazaryeri","count":9223372036854775808})"),
        parse(R"({"_id":"r6","type":"Table","count":1})")};
    using Key = std::pair<std::string, std::string>;
    EXPECT_EQ(index_report_counters(reports), (std::map<Key, std::string>{{{"Store", "Nakit"}, "r2"}}));
}

TEST(ReportCounters, ReportIdsPercentEncodeEveryByteButTheUnreservedOnes) {
    // The table the front end's counters read too.
    const auto text = common::read_file(std::string(TEZGARO_GOLDEN_DIR) + "/report_ids.json");
    ASSERT_TRUE(text);
    const auto golden = common::json::parse(*text);
    ASSERT_TRUE(golden && golden->is_object());
    const auto& rows = golden->as_object().at("reportIds").as_array();
    // An empty table would let the loop pass without checking anything.
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        const auto& r = row.as_array();
        EXPECT_EQ(report_doc_id(r.at(0).as_string(), r.at(1).as_string()), std::string_view(r.at(2).as_string()));
    }
    // The explicit length keeps the zero byte, which would otherwise end the text. Both bytes are
    // encoded singly, with upper-case hex digits, and need not form valid UTF-8.
    EXPECT_EQ(report_doc_id("Table", std::string("\x00\xff", 2)), "report:Table:%00%FF");
}

}  // namespace
}  // namespace tezgaro::primary_workers::counters
