// The auto-accept cycle: the automation switches, and a failed settings read that fails the cycle to be retried.
#include "primary_workers/orders/tests/orders_bed.hpp"

#include <gtest/gtest.h>

namespace orders_cycle_tests {

using namespace tezgaro::primary_workers::orders;
using tezgaro::testing::AdapterOp;
namespace json = boost::json;

// Checks what lets the cycle take orders: the two automation switches and an open day. A setting
// of the wrong shape reads as both switches off, while a settings read that fails is an error of
// the cycle, so that a passing fault is not mistaken for automation turned off. Without an open
// day the cycle succeeds and leaves the orders alone. The last test fixes which tenant and
// location the events name when the worker has only some of its ids.
TEST(OrderAutomationSettings, OnlyTheTwoBooleansInEitherFormSwitchIntakeOn) {
    // Each case is the stored text, then the expected QR and marketplace switches. Members of the
    // object may come in either order, but one missing, one extra or one that is not a boolean
    // turns both off, even when the other is true.
    const std::vector<std::tuple<std::string_view, bool, bool>> cases = {
        {R"({"autoApproveQrOrders":true,"autoApproveMarketplaceOrders":false})", true, false},
        {R"({"autoApproveMarketplaceOrders":true,"autoApproveQrOrders":true})", true, true},
        {"[true,false]", true, false},
        {"[false,true]", false, true},
        {R"({"autoApproveQrOrders":true})", false, false},
        {R"({"autoApproveQrOrders":true,"autoApproveMarketplaceOrders":true,"extra":1})", false, false},
        {R"({"autoApproveQrOrders":"true","autoApproveMarketplaceOrders":true})", false, false},
        {"[true]", false, false},
        {"[true,true,true]", false, false},
        {"[1,true]", false, false},
        {"null", false, false},
        {"true", false, false},
        {"\"on\"", false, false},
        {"7", false, false},
    };
    for (const auto& [text, qr, marketplace] : cases) {
        // The parse result is used without a check, so each text in the table has to be valid
        // JSON.
        const auto settings = OrderAutomationSettings::read(*common::json::parse(text));
        EXPECT_EQ(settings.autoApproveQrOrders, qr) << text;
        EXPECT_EQ(settings.autoApproveMarketplaceOrders, marketplace) << text;
    }
    // A setting that was never stored counts as off.
    const auto none = OrderAutomationSettings::read(std::nullopt);
    EXPECT_FALSE(none.autoApproveQrOrders || none.autoApproveMarketplaceOrders);
}

TEST(OrdersCycle, AFailedSettingsReadFailsTheCycleInsteadOfSwitchingIntakeOff) {
    bed::OrdersBed bed;
    bed.both_on();
    // Only the next listing fails. The second cycle below reads the settings normally and
    // succeeds, which shows that the error left nothing behind.
    auto& adapter = *bed.alldata.adapter;
    // The settings lookup's first read, a listing by id.
    adapter.fail_call(AdapterOp::all_docs, adapter.calls(AdapterOp::all_docs) + 1, dorvikdb::DbError::io("disk gone"));
    auto failed = common::testing::run(bed.worker.auto_accept_cycle());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find("disk gone"), std::string::npos);
    EXPECT_TRUE(common::testing::run(bed.worker.auto_accept_cycle()));
}

TEST(OrdersCycle, WithoutAnOpenDayNothingIsTakenOrLogged) {
    // Built by hand because `OrdersBed` opens a day in its constructor.
    tezgaro::testing::Alldata alldata;
    tezgaro::testing::LogCapture log;
    OrdersWorker worker(
        tezgaro::primary_workers::WorkerContext::make(alldata.database, "T1", "ORG1", "till-1", alldata.runtime()));
    // Both switches are on and the order's total matches its items, so the missing day is the only
    // thing that stops it.
    alldata.write(R"({"_id":"s","db_name":"settings","key":"OrderAutomation","value":[true,true]})");
    alldata.write(R"({"_id":"marketplace-event:r1","db_name":"marketplace_events","type":"marketplace_event",
      "eventType":"marketplace_order_received","aggregateId":"o-1","occurredAt":"2024-05-01T09:00:00.000Z",
      "payload":{"platform":"yemekci","platformOrderId":"P-1","items":[{"quantity":1,"unitPriceKurus":100}],"totalKurus":100}})");
    EXPECT_TRUE(common::testing::run(worker.auto_accept_cycle()));
    EXPECT_TRUE(log.lines().empty());
    // A closed day is a normal state, so no retry is asked for.
    EXPECT_FALSE(worker.retry_pending);
}

TEST(OrderEvents, TenantIsTheOrganizationElseTheTenantAndLocationTheTenantElseLocal) {
    tezgaro::testing::Alldata alldata;
    using Ids = std::optional<std::string>;
    // Each case is tenant, organization, then the expected event tenant and location. The last one
    // shows that blank and empty ids count as missing.
    const std::vector<std::tuple<Ids, Ids, std::string_view, std::string_view>> cases = {
        {"T1", "ORG1", "ORG1", "T1"},
        {"T1", std::nullopt, "T1", "T1"},
        {std::nullopt, "ORG1", "ORG1", "local"},
        {std::nullopt, std::nullopt, "local", "local"},
        {" ", "", "local", "local"}};
    for (const auto& [tenant, organization, event_tenant_id, location] : cases) {
        const auto context = tezgaro::primary_workers::WorkerContext::make(alldata.database, tenant, organization,
                                                                           "till-1", alldata.runtime());
        EXPECT_EQ(event_tenant(context), event_tenant_id);
        EXPECT_EQ(event_location(context), location);
    }
}

}  // namespace orders_cycle_tests
