// The Orders worker's test bed: `alldata` on the real guarded store with a day open, a till with tenant and
// organization, and the documents written as the front end and replication write them.
#pragma once

#include "primary_workers/orders/events_private.hpp"
#include "primary_workers/orders/orders_worker.hpp"
#include "primary_workers/store/reads.hpp"
#include "testing/workers_testing.hpp"

#include <common/json.hpp>
#include <common/testing/coroutines.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::primary_workers::orders::bed {

namespace json = boost::json;

// Tests write documents into the store, run a cycle to its end, and read back the documents and
// log lines it left. The store, its clock and the worker share one runtime, so moving the clock
// moves the time the worker sees. The constructor opens the day, so a test that needs a closed day
// has to build its own parts. Failed reads are reported as test failures and give an empty value.
inline constexpr std::string_view DAY = "business-day-event:day-0001";

struct OrdersBed {
    tezgaro::testing::Alldata alldata;
    tezgaro::testing::LogCapture log;
    // Members are built in the order they are declared: the context takes the database and runtime
    // from `alldata`, which must therefore stay above it.
    OrdersWorker worker{WorkerContext::make(alldata.database, "T1", "ORG1", "till-1", alldata.runtime())};

    OrdersBed() { alldata.open_day(std::string(DAY)); }

    // The version goes into both the id and the last digit of the seconds, so keep it between 0
    // and 9; 10 would give three digits of seconds.
    void automation(std::string_view value, int version = 0) {
        alldata.write(
            fmt::format(R"({{"_id":"settings-OrderAutomation-{1}","db_name":"settings","key":"OrderAutomation",)"
                        R"("value":{0},"updatedAt":"2024-05-01T07:00:0{1}.000Z"}})",
                        value, version));
    }
    void both_on() { automation(R"({"autoApproveQrOrders":true,"autoApproveMarketplaceOrders":true})"); }

    void cycle() {
        auto done = common::testing::run(worker.auto_accept_cycle());
        EXPECT_TRUE(done) << (done ? "" : done.error().message());
    }
    store::Docs docs(std::string prefix) {
        auto docs = common::testing::run(store::fetch_docs_by_id_prefix(alldata.database, std::move(prefix)));
        EXPECT_TRUE(docs) << (docs ? "" : docs.error().message());
        return docs.value_or(store::Docs{});
    }
    // Events come in the order the store lists them, by id prefix; `at` throws on a check event
    // without an `eventType`.
    std::vector<json::value> events_of(std::string_view event_type) {
        std::vector<json::value> out;
        for (auto& doc : docs("check-event:"))
            if (doc.at("eventType").as_string() == event_type) out.push_back(std::move(doc));
        return out;
    }
    json::value get(std::string_view id) {
        auto got = common::testing::run(alldata.database.get(id));
        EXPECT_TRUE(got) << id;
        return got ? got->body : json::value();
    }
    // Log lines of the Orders worker.
    std::vector<std::string> orders_lines() const {
        std::vector<std::string> out;
        for (auto& line : log.lines())
            if (line.starts_with(ORDERS_TAG)) out.push_back(line);
        return out;
    }
    void pass_time(std::chrono::milliseconds ms) { alldata.clock.advance(ms); }
};

}  // namespace tezgaro::primary_workers::orders::bed
