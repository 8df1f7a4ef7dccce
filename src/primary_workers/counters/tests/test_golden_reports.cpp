// The shared golden checks written into alldata as registers write them: the report documents the cycle leaves
// hold, as the day's contribution, exactly the counters both sides compute for those checks.
#include "counters_bed.hpp"
#include "fold_testing.hpp"

#include "primary_workers/counters/report_id_private.hpp"
#include "primary_workers/store/reads.hpp"

#include <boost/json/serialize.hpp>

#include <set>

namespace tezgaro::primary_workers::counters {
namespace {

using boost::json::object;
using boost::json::value;

TEST(GoldenReports, EveryGoldenCaseLeavesItsCountersAsTheReportsOpenDay) {
    const auto cases = primary_workers::testing::golden_check_folds();
    size_t compared = 0;
    for (const auto& golden : cases) {
        if (golden.counters.is_null()) continue;
        SCOPED_TRACE(golden.name);
        testing::CountersBed s;
        std::set<std::string> written;
        for (const auto& event : golden.events) {
            auto doc = event.as_object();
            if (!written.insert(std::string(doc.at("_id").as_string())).second) continue;  // a duplicate
            doc["businessDayId"] = testing::DAY;
            doc["tenantId"] = "T1";
            s.bed.write(boost::json::serialize(doc));
        }
        s.cycle();

        std::set<std::pair<std::string, std::string>> expected_keys;
        for (const auto& report : golden.counters.at("reports").as_array()) {
            const auto& r = report.as_object();
            const std::string type(r.at("type").as_string());
            const std::string key(r.at("connectionId").as_string());
            expected_keys.emplace(type, key);
            const auto doc = s.doc(report_doc_id(type, key));
            ASSERT_TRUE(doc) << type << " " << key;
            object open_day{{"business_day_id", testing::DAY}};
            for (const auto* name :
                 {"count", "amountKurus", "weekly_kurus", "weekly_count", "monthly_kurus", "monthly_count"}) {
                open_day[name] = r.at(name);
                EXPECT_EQ(doc->at(name), r.at(name)) << type << " " << key << " " << name;
            }
            // A key whose day adds up to nothing leaves its new document as made: no `open_day`, which counts as
            // a contribution of zero.
            const value* stored_day = doc->if_contains("open_day");
            if (stored_day == nullptr) {
                const auto zero = ReportCounters::from_doc(open_day);
                EXPECT_TRUE(zero && *zero == ReportCounters{}) << type << " " << key;
            } else {
                EXPECT_EQ(*stored_day, open_day) << type << " " << key;
            }
            EXPECT_EQ(doc->at("description"), r.at("description")) << type << " " << key;
            ++compared;
        }
        const auto reports = s.run(store::find_by_db_name(s.context, "reports", COUNTERS_QUERY_LIMIT));
        ASSERT_TRUE(reports);
        std::set<std::pair<std::string, std::string>> found_keys;
        for (const auto& doc : *reports)
            found_keys.emplace(doc.at("type").as_string(), doc.at("connection_id").as_string());
        EXPECT_EQ(found_keys, expected_keys);
    }
    EXPECT_GT(compared, 10u);
}

}  // namespace
}  // namespace tezgaro::primary_workers::counters
