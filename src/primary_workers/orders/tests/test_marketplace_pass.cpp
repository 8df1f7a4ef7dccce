// The marketplace pass on the real guarded store: what it writes for an order, in which order, and how a run
// cut short is completed by the next without writing anything twice.
#include "primary_workers/orders/tests/orders_bed.hpp"

#include <gtest/gtest.h>

namespace marketplace_pass_tests {

using namespace tezgaro::primary_workers::orders;
using tezgaro::testing::AdapterOp;
namespace json = boost::json;

// Each test writes received events, runs the worker's cycle, and checks the check events, the
// acceptance and the log. An accepted order leaves one opening and one line per unit, written in
// one bulk, and then an acceptance written on its own. Document ids derive from the order id, so
// tests can compute them and a repeated run meets its own documents. Faults are set on the adapter
// before a cycle, to cut the run between or inside those writes. The last test compares plans made
// from the cached events with plans made from the whole history.
constexpr std::string_view TWO_PLUS_ONE =
    R"([{"productId":"p-1","externalName":"Lahmacun","unitPriceKurus":1250,"quantity":2},{"externalProductId":"e-2","externalName":"Ayran","unitPriceKurus":500,"quantity":1}])";

struct MarketplaceBed : bed::OrdersBed {
    MarketplaceBed() {
        // In the array form the first value is the QR switch and the second the marketplace
        // switch, so only marketplace orders are taken here.
        automation("[false,true]");
        // The opening's `tableId` comes from the table with this name; without it the pass writes
        // nothing.
        alldata.write(R"({"_id":"t-paket","db_name":"tables","name":"Paket Servis"})");
        // Only p-1 is a known product; the order's other item has to get an id made from its
        // platform and external id.
        alldata.write(R"({"_id":"p-1","db_name":"products","name":"Lahmacun","tax_value":8})");
    }
    // `extra` is pasted into the payload right after `totalKurus`, so it must start with a comma.
    // The order id is also the document id, so an order can be received only once through this
    // helper.
    void received(std::string_view order, std::string_view items, int64_t total, std::string_view extra = "",
                  std::string_view occurred = "2024-05-01T09:00:00.000Z") {
        alldata.write(fmt::format(
            R"({{"_id":"marketplace-event:recv-{0}","db_name":"marketplace_events","type":"marketplace_event",)"
            R"("schemaVersion":1,"operationId":"recv-{0}","eventType":"marketplace_order_received","aggregateId":"{0}",)"
            R"("source":"platform","terminalId":"cloud","actorId":"platform","occurredAt":"{4}",)"
            R"("payload":{{"platform":"yemekci","platformOrderId":"P-{0}","items":{1},"totalKurus":{2}{3}}}}})",
            order, items, total, extra, occurred));
    }
    // Use this where the acceptance must exist: `get` fails the test when it does not.
    json::value acceptance(std::string_view order) {
        return get("marketplace-event:" + planner::marketplace_accept_operation_id(order));
    }
    // Reads the database directly, because a missing acceptance is an expected answer here and
    // `get` would report it as a failure.
    bool accepted(std::string_view order) {
        auto got = common::testing::run(
            alldata.database.get("marketplace-event:" + planner::marketplace_accept_operation_id(order)));
        return got.has_value();
    }
};

TEST(MarketplacePass, AnOrderOfTwoPlusOneUnitsOpensOneCheckWithThreeLinesThenIsAccepted) {
    MarketplaceBed bed;
    // The total agrees with the items: 2 x 1250 + 1 x 500 = 3000. The two payload extras should
    // come back as the note of the lines and the preparation time of the acceptance.
    bed.received("o-1", TWO_PLUS_ONE, 3000, R"(,"customerNote":"kapıda ödeme","defaultPrepMinutes":25)");
    // The bed's clock starts at 08:00, so the events written below carry 10:00, the time of the
    // run and not the 09:00 of the order.
    bed.pass_time(std::chrono::hours(2));
    bed.cycle();
    const auto ids = planner::marketplace_check_ids("o-1");
    const auto openings = bed.events_of("ticket_opened");
    ASSERT_EQ(openings.size(), 1u);
    const auto& opening = openings[0].as_object();
    EXPECT_EQ(opening.at("_id").as_string(), "check-event:" + ids.event_stem + "-open");
    EXPECT_EQ(opening.at("aggregateId").as_string(), ids.check_id);
    EXPECT_EQ(opening.at("businessDayId").as_string(), bed::DAY);
    EXPECT_EQ(opening.at("tenantId").as_string(), "ORG1");
    EXPECT_EQ(opening.at("locationId").as_string(), "T1");
    EXPECT_EQ(opening.at("channel").as_string(), "marketplace");
    // Comparing the whole payload as text also catches a member that is added or lost.
    EXPECT_EQ(common::json::to_string(opening.at("payload")),
              R"({"channel":"marketplace","checkNo":")" + planner::format_check_no("till-1", 1) +
                  R"(","marketplaceOrderId":"o-1","ownerId":"system:auto-accept","tableId":"t-paket"})");
    const std::string time(opening.at("occurredAt").as_string());
    EXPECT_EQ(time, "2024-05-01T10:00:00.000Z");

    const auto lines = bed.events_of("ticket_line_added");
    ASSERT_EQ(lines.size(), 3u);
    // Line ids count from 0 across the whole order, not per item. Each line stands for a single
    // unit, while `orderLineCount` repeats the size of the order on each of them.
    for (size_t n = 0; n < 3; ++n) {
        const json::object line = bed.get(fmt::format("check-event:{}-line-{}", ids.event_stem, n)).as_object();
        const auto& payload = line.at("payload").as_object();
        EXPECT_EQ(payload.at("lineId").as_string(), fmt::format("line-{}-line-{}", ids.event_stem, n));
        EXPECT_EQ(payload.at("quantity").to_number<uint64_t>(), 1u);
        EXPECT_EQ(payload.at("orderLineCount").to_number<uint64_t>(), 3u);
        EXPECT_EQ(payload.at("note").as_string(), "kapıda ödeme");
        EXPECT_FALSE(payload.contains("extras"));
        EXPECT_EQ(line.at("occurredAt").as_string(), time);
    }
    EXPECT_EQ(bed.get(fmt::format("check-event:{}-line-0", ids.event_stem)).at("payload").at("productId").as_string(),
              "p-1");
    EXPECT_EQ(bed.get(fmt::format("check-event:{}-line-2", ids.event_stem)).at("payload").at("productId").as_string(),
              "marketplace:yemekci:e-2");

    // The acceptance has the same time as the opening and names the check it led to. Unlike the
    // opening it carries no `tenantId`.
    const auto accept = bed.acceptance("o-1").as_object();
    EXPECT_EQ(accept.at("eventType").as_string(), "marketplace_order_accepted");
    EXPECT_EQ(accept.at("occurredAt").as_string(), time);
    EXPECT_FALSE(accept.contains("tenantId"));
    EXPECT_EQ(
        common::json::to_string(accept.at("payload")),
        R"({"checkId":")" + ids.check_id + R"(","platform":"yemekci","platformOrderId":"P-o-1","prepMinutes":25})");
    EXPECT_TRUE(bed.worker.handled_marketplace_orders.contains("o-1"));
    EXPECT_TRUE(bed.orders_lines().empty());
    EXPECT_FALSE(bed.worker.retry_pending);

    // Handled: the next cycle writes nothing more.
    bed.cycle();
    // One opening and three lines make four; a fifth document would mean the order was taken
    // twice.
    EXPECT_EQ(bed.docs("check-event:").size(), 4u);
}

TEST(MarketplacePass, WithoutATableNamedExactlyPaketServisNothingIsWrittenOrLogged) {
    bed::OrdersBed bed;
    bed.automation("[false,true]");
    // The name differs from the expected one only in its capitals, so this also fixes that the
    // comparison is case sensitive.
    bed.alldata.write(R"({"_id":"t-1","db_name":"tables","name":"paket servis"})");
    // The order would pass the total check, 1 x 100 = 100, so the table alone holds it back.
    bed.alldata.write(R"({"_id":"marketplace-event:r","db_name":"marketplace_events","type":"marketplace_event",
      "eventType":"marketplace_order_received","aggregateId":"o-1","occurredAt":"2024-05-01T09:00:00.000Z",
      "payload":{"platform":"yemekci","platformOrderId":"P","items":[{"unitPriceKurus":100,"quantity":1}],"totalKurus":100}})");
    bed.cycle();
    EXPECT_TRUE(bed.docs("check-event:").empty());
    // The one document is the received event written above; no acceptance has joined it.
    EXPECT_EQ(bed.docs("marketplace-event:").size(), 1u);
    EXPECT_TRUE(bed.orders_lines().empty());
}

TEST(MarketplacePass, TwoOrdersOfOneRunGetConsecutiveCheckNumbers) {
    MarketplaceBed bed;
    // The day already has an opening with sequence 2, so the run has to go on from 3 and not start
    // at 1.
    bed.alldata.write_check_event(
        "till-open-1", "check-7", "ticket_opened",
        fmt::format(R"({{"tableId":"t-1","checkNo":"{}"}})", planner::format_check_no("till-1", 2)),
        std::string(bed::DAY));
    bed.received("o-a", R"([{"unitPriceKurus":100,"quantity":1}])", 100);
    bed.received("o-b", R"([{"unitPriceKurus":100,"quantity":1}])", 100);
    bed.cycle();
    const auto check_no = [&](std::string_view order) {
        const auto ids = planner::marketplace_check_ids(order);
        return std::string(bed.get("check-event:" + ids.event_stem + "-open").at("payload").at("checkNo").as_string());
    };
    // The second order of the run must count the opening just made for the first; numbering both
    // from the same starting point would give 3 twice.
    EXPECT_EQ(check_no("o-a"), planner::format_check_no("till-1", 3));
    EXPECT_EQ(check_no("o-b"), planner::format_check_no("till-1", 4));
}

TEST(MarketplacePass, ADeadlineOneMillisecondPastLeavesTheOrderPendingOneEqualToNowIsAccepted) {
    MarketplaceBed bed;
    bed.pass_time(std::chrono::hours(1));  // now 09:00:00.000
    // One millisecond before now is too late, while the next order, whose deadline is exactly now,
    // still passes: an order expires only once its deadline is behind the clock.
    bed.received("o-late", R"([{"unitPriceKurus":100,"quantity":1}])", 100,
                 R"(,"acceptDeadlineAt":"2024-05-01T08:59:59.999Z")");
    bed.received("o-now", R"([{"unitPriceKurus":100,"quantity":1}])", 100,
                 R"(,"acceptDeadlineAt":"2024-05-01T09:00:00.000Z")");
    bed.received("o-early", R"([{"unitPriceKurus":100,"quantity":1}])", 100, "", "2024-05-01T07:59:59.999Z");
    bed.cycle();
    EXPECT_FALSE(bed.accepted("o-late"));
    EXPECT_TRUE(bed.accepted("o-now"));
    EXPECT_FALSE(bed.accepted("o-early"));  // placed before the day opened
    EXPECT_TRUE(bed.orders_lines().empty());
}

TEST(MarketplacePass, AFaultAfterTheBulkIsCompletedByTheNextCycleThroughConflictsAndOneAcceptance) {
    MarketplaceBed bed;
    bed.received("o-1", TWO_PLUS_ONE, 3000);
    // The counter holds the bulk calls made so far, so plus one is the bulk of check events and
    // plus two the write of the acceptance.
    auto& adapter = *bed.alldata.adapter;
    // The check events' bulk goes through; the acceptance's write after it fails.
    adapter.fail_call(AdapterOp::bulk_docs, adapter.calls(AdapterOp::bulk_docs) + 2, dorvikdb::DbError::io("kesildi"));
    bed.cycle();
    // The check stands complete although the order is not accepted. This is the state the next
    // cycle has to recognise, and `retry_pending` is what asks for that cycle.
    EXPECT_EQ(bed.docs("check-event:").size(), 4u);
    EXPECT_FALSE(bed.accepted("o-1"));
    EXPECT_TRUE(bed.worker.retry_pending);
    ASSERT_EQ(bed.orders_lines().size(), 1u);
    EXPECT_EQ(bed.orders_lines()[0],
              "[PrimaryWorkers::Orders] Pazaryeri kabul olayı yazılamadı (o-1): " +
                  dorvikdb::DbError::io("kesildi").message());

    // Minutes later: the opening is found in the day, so time and total are not looked at again.
    bed.pass_time(std::chrono::minutes(5));
    // The ids are the same as in the first run, so writing the events again meets the existing
    // documents and adds none. Only the acceptance is new.
    bed.cycle();
    EXPECT_TRUE(bed.accepted("o-1"));
    EXPECT_EQ(bed.docs("check-event:").size(), 4u);
    // The received event and one acceptance.
    EXPECT_EQ(bed.docs("marketplace-event:").size(), 2u);
    // The completing run adds no line to the log, so the count stays at the one failure of the
    // first run.
    EXPECT_EQ(bed.orders_lines().size(), 1u);
    EXPECT_FALSE(bed.worker.retry_pending);
}

TEST(MarketplacePass, AShortBulkReplyIsIncompleteAndWritesNoAcceptance) {
    MarketplaceBed bed;
    bed.received("o-1", TWO_PLUS_ONE, 3000);
    // The reply covers two of the four documents sent. What it leaves out can't be counted as
    // written, so the acceptance is held back.
    bed.alldata.adapter->shorten_next_bulk_reply(2);
    bed.cycle();
    EXPECT_FALSE(bed.accepted("o-1"));
    EXPECT_TRUE(bed.worker.retry_pending);
    ASSERT_EQ(bed.orders_lines().size(), 1u);
    // The figures are the answers received and the documents sent. Nothing follows the colon
    // because neither of the two answers is a refusal.
    EXPECT_EQ(bed.orders_lines()[0], "[PrimaryWorkers::Orders] Pazaryeri adisyon olayları eksik yazıldı (o-1, 2/4): ");
}

// The store takes the opening and two lines and refuses the third: the order is not accepted with a line short,
// and the next cycle writes what is missing.
TEST(MarketplacePass, ALineTheStoreRefusesWritesNoAcceptanceAndTheNextCycleCompletesIt) {
    MarketplaceBed bed;
    bed.received("o-1", TWO_PLUS_ONE, 3000);
    const auto ids = planner::marketplace_check_ids("o-1");
    // Positions in the bulk count from 0 with the opening first, so position 2 is the line with
    // index 1, the one named in the log below.
    bed.alldata.adapter->plans.push_back(
        {.at = {{2, {.refuse = dorvikdb::DbErrorKind::Forbidden, .reason = "Gün kapalı"}}}, .keep = {}});
    bed.cycle();
    EXPECT_FALSE(bed.accepted("o-1"));
    EXPECT_TRUE(bed.worker.retry_pending);
    // Marking the order as handled here would make later cycles pass over it and leave the check a
    // line short.
    EXPECT_FALSE(bed.worker.handled_marketplace_orders.contains("o-1"));
    EXPECT_EQ(bed.docs("check-event:").size(), 3u);
    // Here all four answers arrived, hence 4/4, and the refused document is named with the store's
    // reason.
    EXPECT_EQ(bed.orders_lines(),
              (std::vector<std::string>{"[PrimaryWorkers::Orders] Pazaryeri adisyon olayları eksik yazıldı (o-1, 4/4): "
                                        "check-event:" +
                                        ids.event_stem + "-line-1: Gün kapalı"}));

    // The plan applied to a single bulk, so this one goes through and adds the missing line to the
    // three documents already there.
    bed.cycle();
    EXPECT_TRUE(bed.accepted("o-1"));
    EXPECT_EQ(bed.docs("check-event:").size(), 4u);
    EXPECT_FALSE(bed.worker.retry_pending);
}

TEST(MarketplacePass, RefusalsAreLoggedOncePerRefusalAndATooLargeOrderBuildsNoLine) {
    MarketplaceBed bed;
    // Price times quantity equals the total, 1 x 1000000000, so the order is refused for its size
    // and not for its sum.
    bed.received("o-huge", R"([{"unitPriceKurus":1,"quantity":1000000000}])", 1000000000);
    // 2 x 1250 is 2500, which is 500 short of the stated total.
    bed.received("o-sum", R"([{"unitPriceKurus":1250,"quantity":2}])", 3000);
    // Both orders stay open and are looked at in both cycles, yet each refusal may appear in the
    // log once.
    bed.cycle();
    bed.cycle();
    EXPECT_EQ(bed.orders_lines(),
              (std::vector<std::string>{
                  "[PrimaryWorkers::Orders] Pazaryeri siparişi toplam uyuşmazlığı nedeniyle otomatik onaylanmadı "
                  "(o-huge): sipariş kaleminde adet çok büyük (1000000000)",
                  "[PrimaryWorkers::Orders] Pazaryeri siparişi toplam uyuşmazlığı nedeniyle otomatik onaylanmadı "
                  "(o-sum): kalem toplamı (2500) ile platform totalKurus (3000) uyuşmuyor"}));
    EXPECT_TRUE(bed.docs("check-event:").empty());
    // A refusal is a decision and not a failure: running again would give the same answer, so no
    // retry is asked for.
    EXPECT_FALSE(bed.worker.retry_pending);
}

// The orders and what each plan carries, for comparing two reads.
std::vector<std::string> plan_texts(std::span<const json::value* const> docs) {
    std::vector<std::string> out;
    // A missing time is shown as a dash and a missing total as -1, so a plan that loses a value
    // differs in its text.
    for (const auto& plan : planner::plan_marketplace_orders(docs))
        out.push_back(fmt::format("{} {} {} {}", plan.aggregate_id, plan.platform_order_id,
                                  plan.occurred_at.value_or("-"), plan.total_kurus.value_or(-1)));
    return out;
}

TEST(MarketplaceCache, ClosedOrdersLeaveTheCacheAndThePlansStayThoseOfTheWholeHistory) {
    MarketplaceBed bed;
    // The platform's order number is made from the event id, not the order id, so the plan's text
    // shows which received event it was built from.
    const auto event = [&](std::string_view id, std::string_view order, std::string_view type, int64_t total = 100) {
        bed.alldata.write(fmt::format(
            R"({{"_id":"marketplace-event:{0}","db_name":"marketplace_events","type":"marketplace_event",)"
            R"("eventType":"{2}","aggregateId":"{1}","occurredAt":"2024-05-01T09:00:00.000Z",)"
            R"("payload":{{"platform":"yemekci","platformOrderId":"P-{0}","items":[{{"quantity":1}}],"totalKurus":{3}}}}})",
            id, order, type, total));
    };
    // Accepted, rejected, cancelled (its closing event sorting first), open, open with two received events, and
    // a received event arriving after its order was closed.
    event("a1", "o-acc", "marketplace_order_received");
    event("a2", "o-acc", "marketplace_order_accepted");
    event("b1", "o-rej", "marketplace_order_received");
    event("b2", "o-rej", "marketplace_order_rejected");
    // c1 sorts before c2, so the order is closed before its received event is seen. It must stay
    // closed all the same.
    event("c1", "o-can", "marketplace_order_cancelled");
    event("c2", "o-can", "marketplace_order_received");
    event("d1", "o-open", "marketplace_order_received", 250);
    event("d2", "o-open", "marketplace_order_note");
    // The totals differ, so a plan taken from e2 instead of e1 would show in the comparison.
    event("e1", "o-two", "marketplace_order_received", 1);
    event("e2", "o-two", "marketplace_order_received", 2);

    // Reads the events twice, once through the context's snapshot and once in full from the store,
    // and expects equal plans. `held` is the number of events the snapshot still keeps.
    const auto compare = [&](const tezgaro::primary_workers::WorkerContext& context, size_t held) {
        auto snapshot =
            common::testing::run(tezgaro::primary_workers::store::refresh_prefix_docs(context, "marketplace-event:"));
        ASSERT_TRUE(snapshot);
        const auto all = bed.docs("marketplace-event:");
        // The pointers refer into `all`, which must stay alive and unchanged until the plans are
        // compared.
        std::vector<const json::value*> refs;
        for (const auto& doc : all) refs.push_back(&doc);
        EXPECT_EQ(plan_texts((*snapshot)->docs()), plan_texts(refs));
        EXPECT_EQ((*snapshot)->size(), held);
    };
    const auto context = bed.worker.context();
    // d1, d2, e1 and e2 remain; the six events of the three closed orders are dropped.
    compare(context, 4);                                 // the first load: the open orders' events alone
    event("a3", "o-acc", "marketplace_order_received");  // late, of a closed order
    // This closes o-open, so d1 and d2 have to leave the snapshot along with it.
    event("d3", "o-open", "marketplace_order_accepted");
    event("f1", "o-new", "marketplace_order_received", 7);
    // e1, e2 and f1 remain. The late a3 must not bring its closed order back.
    compare(context, 3);  // followed through the changes
    compare(tezgaro::primary_workers::WorkerContext::make(bed.alldata.database, "T1", "ORG1", "till-1",
                                                          bed.alldata.runtime()),
            3);  // a new set's first load agrees
}

}  // namespace marketplace_pass_tests
