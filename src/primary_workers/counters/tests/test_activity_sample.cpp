// The activity sample: the open checks' average and share of the tables, appended to the report the front end
// draws, made with its opening element when no qualifying report exists.
#include "counters_bed.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <vector>

namespace tezgaro::primary_workers::counters {
namespace {

using boost::json::parse;
using testing::CountersBed;
using tezgaro::testing::AdapterOp;

void tables(CountersBed& s, int n) {
    for (int i = 1; i <= n; ++i)
        s.bed.write(fmt::format(R"({{"_id":"masa-{0}","db_name":"tables","name":"Masa {0}","tenantId":"T1"}})", i));
}

// Open, one line of `kurus`; no day on its events when `day` is empty.
void open_check(CountersBed& s, std::string_view check, int64_t kurus, std::string_view day = testing::DAY) {
    s.event(check, "ticket_opened", R"({"tableId":"masa-1"})", day);
    s.line(check, "p-ayran", kurus, 1, day);
}

// The text of a stored document's member, or what is missing instead: a sample that wrote nothing fails the
// comparison that reads it, with the reason, rather than the test run.
std::string member(CountersBed& s, std::string_view id, std::string_view name) {
    const auto doc = s.doc(id);
    if (!doc) return fmt::format("<no document {}>", id);
    const auto* value = doc->if_contains(name);
    if (value == nullptr) return fmt::format("<{} has no {}: {}>", id, name, CountersBed::text(*doc));
    return CountersBed::text(*value);
}

bool sample(CountersBed& s) {
    auto appended = s.run(s.worker->take_activity_sample());
    EXPECT_TRUE(appended) << (appended ? "" : appended.error().message());
    return appended && *appended;
}

TEST(ActivitySample, TheFirstSampleMakesTheReportAndAppendsTheAverageAndTheShareOfTables) {
    CountersBed s;
    tables(s, 8);
    open_check(s, "check-1", 1000);
    open_check(s, "check-2", 2001);
    s.closed_check("check-3", "masa-3", 5000);  // closed: not among the open ones
    EXPECT_TRUE(sample(s));

    const auto doc = s.doc("report:Activity");
    ASSERT_TRUE(doc);
    EXPECT_EQ(CountersBed::text(doc->at("activity")), "[0,1501]");
    EXPECT_EQ(CountersBed::text(doc->at("activity_time")), R"(["GB","11:00"])");  // 08:00 UTC in Istanbul
    EXPECT_EQ(CountersBed::text(doc->at("activity_count")), "[0,25.0]");
    EXPECT_EQ(doc->at("type"), "Activity");
    EXPECT_EQ(doc->at("name"), "Aktivite");
    EXPECT_EQ(doc->at("db_name"), "reports");
    EXPECT_EQ(doc->at("deviceId"), "primary-native");
    EXPECT_EQ(doc->at("tenantId"), "T1");

    // The next sample goes to the same report; a check whose events carry no day counts as today's.
    open_check(s, "check-4", 3000, "");
    s.bed.clock.advance(std::chrono::minutes(6));
    EXPECT_TRUE(sample(s));
    EXPECT_EQ(member(s, "report:Activity", "activity"), "[0,1501,2000]");
    EXPECT_EQ(member(s, "report:Activity", "activity_time"), R"(["GB","11:00","11:06"])");
    EXPECT_EQ(member(s, "report:Activity", "activity_count"), "[0,25.0,37.5]");
    EXPECT_EQ(member(s, "report:Activity", "updatedAt"), R"("2024-05-01T08:06:00.000Z")");
}

TEST(ActivitySample, OnlyAReportOfTypeActivityWithAnActivityArrayQualifies) {
    struct Case {
        const char* name;
        std::vector<const char*> existing;  // the reports there before, each left as it was unless it receives
        const char* receives;               // the id the sample is appended to
        const char* activity;               // its `activity` afterwards
    };
    const Case cases[] = {
        {"lower-case type", {R"({"_id":"report:a1","type":"activity","activity":[5]})"}, "report:Activity", "[0,0]"},
        {"no array", {R"({"_id":"report:a1","type":"Activity","activity":"5"})"}, "report:Activity", "[0,0]"},
        {"another id", {R"({"_id":"report:a1","type":"Activity","activity":[5]})"}, "report:a1", "[5,0]"},
        {"the first of two",
         {R"({"_id":"report:a1","type":"Activity","activity":[5]})",
          R"({"_id":"report:a2","type":"Activity","activity":[6]})"},
         "report:a1",
         "[5,0]"},
        // Made elsewhere without the array: it does not qualify, and it takes the sample all the same.
        {"its own id, unqualified",
         {R"({"_id":"report:Activity","type":"Activity","name":"x"})"},
         "report:Activity",
         "[0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountersBed s;
        std::vector<std::string> others;
        for (const char* text : c.existing) {
            auto body = parse(text).as_object();
            body["db_name"] = "reports";
            body["tenantId"] = "T1";
            s.bed.write(boost::json::serialize(body));
            if (body.at("_id") != c.receives) others.emplace_back(body.at("_id").as_string());
        }
        EXPECT_TRUE(sample(s));
        EXPECT_EQ(member(s, c.receives, "activity"), c.activity);
        for (const auto& id : others) EXPECT_TRUE(s.rev(id).starts_with("1-")) << id;
        if (std::string_view(c.receives) != "report:Activity") {
            EXPECT_FALSE(s.doc("report:Activity"));
        }
    }
}

TEST(ActivitySample, NoOpenDayReadsNothingElseAndAConflictDropsTheSampleSilently) {
    tezgaro::testing::Alldata empty;
    const testing::ScopedTimeZone istanbul("Europe/Istanbul");
    Counters worker(WorkerContext::make(empty.database, "T1", std::nullopt, "primary-native", empty.runtime()));
    auto appended = common::testing::run(worker.take_activity_sample());
    ASSERT_TRUE(appended);
    EXPECT_FALSE(*appended);
    EXPECT_EQ(empty.adapter->calls(AdapterOp::bulk_docs), 0u);

    CountersBed s;
    tables(s, 4);
    open_check(s, "check-1", 1500);
    EXPECT_TRUE(sample(s));
    tezgaro::testing::LogCapture log;
    s.bed.adapter->fail_call(AdapterOp::bulk_docs, s.bed.adapter->calls(AdapterOp::bulk_docs) + 1,
                             dorvikdb::DbError::conflict());
    EXPECT_FALSE(sample(s));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(member(s, "report:Activity", "activity"), "[0,1500]");
    EXPECT_EQ(member(s, "report:Activity", "activity_count"), "[0,25.0]");
}

TEST(ActivitySample, AFailedTableListingGivesNoShareAndAFailedReportListingFailsTheSample) {
    CountersBed s;
    tables(s, 2);
    open_check(s, "check-1", 800);
    s.faults->failing_listings["masa-1"] = 1;
    EXPECT_TRUE(sample(s));
    EXPECT_EQ(member(s, "report:Activity", "activity_count"), "[0,0.0]");

    s.faults->failing_listings["report:Activity"] = 1;
    auto failed = s.run(s.worker->take_activity_sample());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), dorvikdb::DbErrorKind::Io);
    EXPECT_EQ(member(s, "report:Activity", "activity"), "[0,800]");
}

TEST(ActivitySample, TheRunningWorkerCountsOnANoticeAndSamplesOnlyEvery360Seconds) {
    using namespace std::chrono_literals;
    CountersBed s;
    tables(s, 4);
    WorkerBuilders builders;
    builders.counters = [](WorkerContext context) { return std::make_unique<Counters>(std::move(context)); };
    auto set = PrimaryWorkers::start(s.bed.runtime(), s.bed.options(), s.bed.update_seq(), builders);
    s.bed.run_for(1s);
    open_check(s, "check-1", 1200);
    s.bed.run_for(1s);
    EXPECT_EQ(member(s, "report:Product:p-ayran", "amountKurus"), "1200");
    EXPECT_FALSE(s.doc("report:Activity")) << "no sample at the start";
    s.bed.run_for(357s);  // 359 s after the start
    EXPECT_FALSE(s.doc("report:Activity"));
    s.bed.run_for(2s);
    const auto doc = s.doc("report:Activity");
    ASSERT_TRUE(doc);
    EXPECT_EQ(CountersBed::text(doc->at("activity")), "[0,1200]");
    EXPECT_EQ(CountersBed::text(doc->at("activity_time")), R"(["GB","11:06"])");
    set.shutdown();
    s.bed.run_for(1s);
}

}  // namespace
}  // namespace tezgaro::primary_workers::counters
