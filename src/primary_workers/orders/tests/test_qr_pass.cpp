// The QR pass on the real guarded store: lines written once whatever stops a pass, an order another device
// changes meanwhile, and prices that must be the catalogue's.
#include "primary_workers/orders/operation_id_private.hpp"
#include "primary_workers/mod.hpp"
#include "primary_workers/orders/tests/orders_bed.hpp"
#include "primary_workers/tests/probe_workers.hpp"

#include <dorvikdb/testing/forwarding_adapter.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace qr_pass_tests {

using namespace tezgaro::primary_workers::orders;
using tezgaro::primary_workers::WorkerContext;
using tezgaro::testing::AdapterOp;
namespace json = boost::json;

// Lets a test act as another device right after the worker's read or write of one document.
class RaceAdapter final : public dorvikdb::testing::ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;
    using Hook = std::function<boost::asio::awaitable<void>(dorvikdb::Adapter& inner)>;

    // Both id fields start empty, so a test arms only the moment it needs and leaves the other
    // alone.
    std::string get_id;  // after the n-th get of it
    // Counts down and fires on reaching zero: with 2, the first matching get leaves 1 and the
    // second leaves 0 and runs the hook. It moves only while a hook is set.
    int get_nth = 0;
    std::string bulk_id;  // after the bulk write that holds it
    // Runs once at most; while it is empty the adapter only forwards.
    Hook hook;

    // The id is copied into a string because the coroutine needs it again after its first
    // suspension, when the caller's view may no longer be valid. The document is read before the
    // hook runs, so the caller receives the state from before the other device's change.
    dorvikdb::DbResult<dorvikdb::Document> get(std::string_view doc_id, dorvikdb::GetOptions options) override {
        std::string id(doc_id);
        auto got = co_await inner->get(id, std::move(options));
        // The exchange empties the member before the call, so the hook cannot fire twice. The
        // temporary function it returns lives until the co_await ends, which keeps the captures of
        // the hook's coroutine alive. The hook gets the inner adapter, so its own reads and writes
        // do not come back through here.
        if (hook && id == get_id && --get_nth == 0) co_await std::exchange(hook, {})(*inner);
        co_return got;
    }
    dorvikdb::DbResult<std::vector<dorvikdb::DocResult>> bulk_docs(std::vector<dorvikdb::Document> docs,
                                                                   dorvikdb::BulkDocsOptions options) override {
        // Decided before the write because the documents are moved away in the next step.
        const bool armed = hook && std::ranges::any_of(docs, [&](const auto& d) { return d.id == bulk_id; });
        auto results = co_await inner->bulk_docs(std::move(docs), options);
        // The worker's write is already stored here, but the worker has not yet seen its result,
        // so the other device's change falls between this write and the worker's next step.
        if (armed) co_await std::exchange(hook, {})(*inner);
        co_return results;
    }
};

// Rewrites the order as another device would, with `status` (and a member of its own, so the revision moves).
RaceAdapter::Hook set_status(std::string order_id, std::string status) {
    // The order is read again when the hook runs, so the change is built on the revision current
    // at that moment and is not refused as a conflict.
    return [order_id, status](dorvikdb::Adapter& inner) -> boost::asio::awaitable<void> {
        auto current = co_await inner.get(order_id, {});
        // EXPECT is used because the ASSERT macros contain a plain return, which a coroutine may
        // not have.
        EXPECT_TRUE(current);
        current->body.as_object()["status"] = status;
        current->body.as_object()["touchedBy"] = "till-2";
        std::vector<dorvikdb::Document> docs{std::move(*current)};
        auto written = co_await inner.bulk_docs(std::move(docs), {});
        EXPECT_TRUE(written && written->at(0).ok);
    };
}

// Has two workers over one database: the bed's own, which writes directly, and one whose store
// goes through the race adapter. A test runs the second only when another device must step in
// during a pass.
struct QrBed : bed::OrdersBed {
    // Must stay declared before the racing worker, whose initializer opens its store on this
    // adapter.
    std::shared_ptr<RaceAdapter> race = std::make_shared<RaceAdapter>(alldata.adapter);
    OrdersWorker racing{WorkerContext::make(tezgaro::primary_workers::open_guarded_store(race, "T1"), "T1", "ORG1",
                                            "till-1", alldata.runtime())};

    // Gives each test an enabled automation, two products and one open check. The pide has no tax
    // value, and its one extra carries the price 250 that a guest's order may leave out.
    QrBed() {
        automation("[true,false]");
        alldata.write(R"({"_id":"p-ayran","db_name":"products","name":"Ayran","priceKurus":500,"tax_value":8})");
        alldata.write(R"({"_id":"p-pide","db_name":"products","name":"Pide","priceKurus":9000,
          "extras":[{"extra_name":"Kaşar","extra_price_kurus":250}]})");
        alldata.write_check_event("q-open", "check-q", "ticket_opened", R"({"tableId":"t-5"})", std::string(bed::DAY));
    }
    // Both texts go into the JSON as they are: items must be a complete array, and extra must be
    // empty or begin with a comma, as in the first test's user member.
    void order(std::string_view id, std::string_view items, std::string_view extra = "") {
        alldata.write(fmt::format(R"({{"_id":"{}","db_name":"orders","status":"WAITING","checkId":"check-q",)"
                                  R"("createdAt":"2024-05-01T09:00:00.000Z","items":{}{}}})",
                                  id, items, extra));
    }
    // Runs one whole pass of the racing worker; a failed pass marks the test as failed with the
    // error's message but lets it go on.
    void racing_cycle() {
        auto done = common::testing::run(racing.auto_accept_cycle());
        EXPECT_TRUE(done) << (done ? "" : done.error().message());
    }
    std::string status(std::string_view id) { return std::string(get(id).at("status").as_string()); }
};

// The first and third items are the same product on different lines, so events kept apart by
// product alone would lose one. The Kaşar names no price, so a price in its event has to come from
// the catalogue.
constexpr std::string_view THREE_ITEMS =
    R"([{"productId":"p-ayran","lineId":"l1","priceKurus":500,"quantity":2},
        {"productId":"p-pide","lineId":"l2","priceKurus":9000,"quantity":1,"extras":[{"name":"Kaşar"}],"note":"acılı"},
        {"productId":"p-ayran","lineId":"l3","priceKurus":500,"quantity":1}])";

// The expected times follow from the clock: 90 minutes after the bed's start is 09:30, while the
// order itself was created at 09:00. Events and approval must carry the time of the pass, not that
// of the order.
TEST(QrPass, AnOrderBecomesOneLineEventPerItemThenIsApproved) {
    QrBed bed;
    bed.order("qr-1", THREE_ITEMS, R"(,"user":{"name":"Ayşe"})");
    bed.pass_time(std::chrono::minutes(90));
    bed.cycle();
    const auto lines = bed.events_of("ticket_line_added");
    ASSERT_EQ(lines.size(), 3u);
    // The id is derived from the order and the line, so the test can compute it, and a repeated
    // pass would aim at the same document.
    const json::object pide = bed.get("check-event:" + stable_operation_id("rorir", {"qr-1", "l2"})).as_object();
    EXPECT_EQ(pide.at("aggregateId").as_string(), "check-q");
    EXPECT_EQ(pide.at("actorId").as_string(), "Ayşe");
    EXPECT_EQ(pide.at("tenantId").as_string(), "ORG1");
    EXPECT_EQ(pide.at("locationId").as_string(), "T1");
    EXPECT_EQ(pide.at("channel").as_string(), "table");
    EXPECT_EQ(pide.at("occurredAt").as_string(), "2024-05-01T09:30:00.000Z");
    // Comparing the whole payload as text also catches a missing, added or reordered member. The
    // extra's 250 comes from the catalogue, and the tax rate is 0.0 because the pide has no tax
    // value.
    EXPECT_EQ(common::json::to_string(pide.at("payload")),
              R"({"extras":[{"name":"Kaşar","price":250}],"lineId":"l2","note":"acılı","productId":"p-pide",)"
              R"("productNameSnapshot":"Pide","quantity":1,"taxRate":0.0,"unitPrice":9000})");
    const auto order = bed.get("qr-1");
    EXPECT_EQ(order.at("status").as_string(), "APPROVED");
    EXPECT_EQ(order.at("updatedAt").as_string(), "2024-05-01T09:30:00.000Z");
    EXPECT_TRUE(bed.worker.handled_qr_orders.contains("qr-1"));
    EXPECT_TRUE(bed.orders_lines().empty());
}

TEST(QrPass, AnOrderWrittenAfterAnIdleCycleIsTakenByTheNext) {
    QrBed bed;
    bed.cycle();  // nothing waits: the next cycle reads again only once an order is written
    bed.cycle();
    // The order arrives after two idle passes; a worker that went on trusting its earlier empty
    // result would leave it waiting.
    bed.order("qr-1", THREE_ITEMS);
    bed.cycle();
    EXPECT_EQ(bed.status("qr-1"), "APPROVED");
}

// Shows that a pass can stop at any line and be repeated, because the event ids do not change
// between passes.
TEST(QrPass, APassStoppedAfterTwoOfThreeLinesWritesTheThirdOnceAndApproves) {
    QrBed bed;
    bed.order("qr-1", THREE_ITEMS);
    auto& adapter = *bed.alldata.adapter;
    // Each line is a bulk call of its own, so the third call from here is the one for l3. The
    // number is added to the calls made so far because the setup may have used some already.
    adapter.fail_call(AdapterOp::bulk_docs, adapter.calls(AdapterOp::bulk_docs) + 3, dorvikdb::DbError::io("kesildi"));
    bed.cycle();
    EXPECT_EQ(bed.events_of("ticket_line_added").size(), 2u);
    // The approval comes after the lines, so an order with a line still unwritten must keep its
    // status and be found again.
    EXPECT_EQ(bed.status("qr-1"), "WAITING");
    EXPECT_TRUE(bed.worker.retry_pending);
    const std::string third = "check-event:" + stable_operation_id("rorir", {"qr-1", "l3"});
    EXPECT_EQ(bed.orders_lines(),
              (std::vector<std::string>{"[PrimaryWorkers::Orders] QR kalem olayı yazılamadı (" + third +
                                        "): " + dorvikdb::DbError::io("kesildi").message()}));
    bed.pass_time(std::chrono::seconds(5));
    bed.cycle();
    // The repeated pass covers l1 and l2 again, yet the count is 3 and not 5, since their ids
    // already exist.
    EXPECT_EQ(bed.events_of("ticket_line_added").size(), 3u);
    EXPECT_EQ(bed.status("qr-1"), "APPROVED");
    EXPECT_EQ(bed.orders_lines().size(), 1u);
    EXPECT_FALSE(bed.worker.retry_pending);
}

TEST(QrPass, ACancellationAfterItsLinesVoidsEachLineOnce) {
    for (const std::string_view cancelled : {"CANCELED", "CANCELLED", "REJECTED"}) {
        QrBed bed;
        bed.order("qr-1", THREE_ITEMS);
        // The change comes right after the write of l3, so all three lines are stored before the
        // approval can notice the cancellation, and each of them needs a void.
        bed.race->bulk_id = "check-event:" + stable_operation_id("rorir", {"qr-1", "l3"});
        bed.race->hook = set_status("qr-1", std::string(cancelled));
        bed.racing_cycle();
        bed.racing_cycle();  // the queue is empty: nothing more is written
        const auto voids = bed.events_of("ticket_line_voided");
        ASSERT_EQ(voids.size(), 3u) << cancelled;
        // A void has its own prefix but the same order and line in its id, so repeating the
        // compensation cannot add a second void for that line.
        const json::object first = bed.get("check-event:" + stable_operation_id("qrvoid", {"qr-1", "l1"})).as_object();
        EXPECT_EQ(first.at("actorId").as_string(), "system:auto-accept");
        // The void names the event it takes back and carries the full quantity of l1, which is 2.
        EXPECT_EQ(
            common::json::to_string(first.at("payload")),
            R"({"prepared":false,"quantity":2,"reason":"QR siparişi iptal/red yarışı","targetLineEventId":"check-event:)" +
                stable_operation_id("rorir", {"qr-1", "l1"}) + R"("})");
        EXPECT_EQ(bed.status("qr-1"), cancelled);
        // A cancelled order is compensated but not recorded as handled.
        EXPECT_FALSE(bed.racing.handled_qr_orders.contains("qr-1"));
        EXPECT_TRUE(bed.racing.pending_compensations.empty());
        EXPECT_TRUE(bed.orders_lines().empty());
    }
}

// The hook changes the revision between the approval's read and its write, so the write conflicts.
// The status is set to WAITING again so that the order can still be approved on the retry.
TEST(QrPass, AnApprovalConflictIsNotLoggedAndTheRetryApproves) {
    QrBed bed;
    bed.order("qr-1", THREE_ITEMS);
    bed.race->get_id = "qr-1";
    bed.race->get_nth = 2;  // the approval's read, after the read before the lines
    bed.race->hook = set_status("qr-1", "WAITING");
    bed.racing_cycle();
    EXPECT_EQ(bed.status("qr-1"), "WAITING");
    EXPECT_TRUE(bed.racing.retry_pending);
    bed.racing_cycle();
    EXPECT_EQ(bed.status("qr-1"), "APPROVED");
    // The other device's member survives, which shows that the approval was built on the new
    // revision instead of overwriting it with the older copy.
    EXPECT_EQ(bed.get("qr-1").at("touchedBy").as_string(), "till-2");
    EXPECT_EQ(bed.events_of("ticket_line_added").size(), 3u);
    EXPECT_TRUE(bed.orders_lines().empty());
}

// Same moment as in the cancellation test, but the new status agrees with the lines already
// written, so they stay and nothing is voided.
TEST(QrPass, AnOrderApprovedElsewhereMeanwhileIsHandledWithoutCompensation) {
    QrBed bed;
    bed.order("qr-1", THREE_ITEMS);
    bed.race->bulk_id = "check-event:" + stable_operation_id("rorir", {"qr-1", "l3"});
    bed.race->hook = set_status("qr-1", "APPROVED");
    bed.racing_cycle();
    EXPECT_TRUE(bed.events_of("ticket_line_voided").empty());
    EXPECT_TRUE(bed.racing.handled_qr_orders.contains("qr-1"));
}

// Each refused order breaks one rule: a price of 1 against 500, a quantity far over the item bound
// at the right price, and an extra at 0 against 250. The fourth shows that refusals do not hold up
// a good order in the same pass.
TEST(QrPass, ATamperedPriceOrAHugeQuantityWaitsForTheStaffTheCataloguesIsApproved) {
    QrBed bed;
    bed.order("qr-cheap", R"([{"productId":"p-ayran","lineId":"l1","priceKurus":1,"quantity":1}])");
    bed.order("qr-huge", R"([{"productId":"p-ayran","lineId":"l1","priceKurus":500,"quantity":1000000000}])");
    bed.order(
        "qr-extra",
        R"([{"productId":"p-pide","lineId":"x1","priceKurus":9000,"quantity":1,"extras":[{"name":"Kaşar","price":0}]}])");
    bed.order("qr-fair", R"([{"productId":"p-ayran","lineId":"l1","priceKurus":500,"quantity":1}])");
    bed.cycle();
    // The second pass meets the refused orders again; the log must still hold three lines.
    bed.cycle();
    EXPECT_EQ(bed.status("qr-cheap"), "WAITING");
    EXPECT_EQ(bed.status("qr-extra"), "WAITING");
    EXPECT_EQ(bed.status("qr-huge"), "WAITING");
    EXPECT_EQ(bed.status("qr-fair"), "APPROVED");
    // The single event belongs to qr-fair: a refused order leaves no line behind.
    EXPECT_EQ(bed.events_of("ticket_line_added").size(), 1u);
    // The lines come in the order of the ids, not of the writes: qr-huge was written before
    // qr-extra but is reported after it.
    EXPECT_EQ(
        bed.orders_lines(),
        (std::vector<std::string>{
            "[PrimaryWorkers::Orders] QR siparişi otomatik onaylanamadı (qr-cheap): Fiyat katalogla uyuşmuyor: l1",
            "[PrimaryWorkers::Orders] QR siparişi otomatik onaylanamadı (qr-extra): Fiyat katalogla uyuşmuyor: x1",
            "[PrimaryWorkers::Orders] QR siparişi otomatik onaylanamadı (qr-huge): Geçersiz adet: Ayran"}));
}

TEST(QrPass, ARefusalIsLoggedOncePerRevisionAndTextWithControlCharactersEscaped) {
    QrBed bed;
    // Both escapes are resolved by the JSON parser, so the stored id holds a real control
    // character and the product id a real line break. The log must show them as visible escapes,
    // so that one refusal stays on one line.
    bed.order("qr-\\u0001", R"([{"productId":"nope\n","lineId":"l1","priceKurus":1,"quantity":1}])");
    bed.cycle();
    bed.cycle();
    ASSERT_EQ(bed.orders_lines(),
              (std::vector<std::string>{
                  "[PrimaryWorkers::Orders] QR siparişi otomatik onaylanamadı (qr-\\x01): Ürün bulunamadı: nope\\n"}));
    // A new revision of the order is logged again.
    auto order = bed.get("qr-\x01");
    // The note does not touch the reason for the refusal, so the text stays the same and only the
    // revision differs; that alone must bring a second log line.
    order.as_object()["note"] = "yeniden";
    bed.alldata.write(common::json::to_string(order));
    bed.cycle();
    EXPECT_EQ(bed.orders_lines().size(), 2u);
}

// The first order is one millisecond before the opening at 08:00 and is skipped, the last is
// exactly at 08:00 and is taken, so the lower bound is inclusive. The middle one has a valid time
// but names a check that no event opened. READY orders are taken just like WAITING ones.
TEST(QrPass, OrdersOutsideTheOpenDayOrItsOpenChecksAreSkippedSilently) {
    QrBed bed;
    bed.alldata.write(R"({"_id":"early","db_name":"orders","status":"READY","checkId":"check-q",
      "createdAt":"2024-05-01T07:59:59.999Z","items":[{"productId":"p-ayran","lineId":"l1","priceKurus":500,"quantity":1}]})");
    bed.alldata.write(R"({"_id":"no-check","db_name":"orders","status":"READY","checkId":"check-none",
      "createdAt":"2024-05-01T09:00:00.000Z","items":[{"productId":"p-ayran","lineId":"l1","priceKurus":500,"quantity":1}]})");
    bed.alldata.write(R"({"_id":"at-opening","db_name":"orders","status":"READY","checkId":"check-q",
      "createdAt":"2024-05-01T08:00:00.000Z","items":[{"productId":"p-ayran","lineId":"l1","priceKurus":500,"quantity":1}]})");
    bed.cycle();
    EXPECT_EQ(bed.status("early"), "READY");
    EXPECT_EQ(bed.status("no-check"), "READY");
    EXPECT_EQ(bed.status("at-opening"), "APPROVED");
    EXPECT_TRUE(bed.orders_lines().empty());
}

// The guest's phone may send an order before the till's opening of its check has arrived: the worker set takes
// it as soon as the opening comes, with no other change to wake it.
TEST(QrPass, AnOrderThatCameBeforeItsChecksOpeningIsTakenWhenTheCheckOpens) {
    bed::OrdersBed bed;
    auto& db = bed.alldata;
    tezgaro::primary_workers::probe::Probes probes(db.clock);
    auto builders = probes.builders();
    // Only the orders builder is replaced by the real worker; the others stay probes.
    builders.orders = [](WorkerContext context) { return std::make_unique<OrdersWorker>(std::move(context)); };
    auto set = tezgaro::primary_workers::PrimaryWorkers::start(db.runtime(), db.options(), db.update_seq(), builders);
    bed.automation("[true,false]");
    db.write(R"({"_id":"p-ayran","db_name":"products","name":"Ayran","priceKurus":500})");
    db.write(R"({"_id":"qr-early","db_name":"orders","status":"WAITING","checkId":"check-late",
      "createdAt":"2024-05-01T09:00:00.000Z","items":[{"productId":"p-ayran","lineId":"l1","priceKurus":500,"quantity":2}]})");
    db.run_for(std::chrono::seconds(2));
    EXPECT_EQ(bed.get("qr-early").at("status").as_string(), "WAITING");

    // The only write between the two status checks, so this event alone has to wake the worker.
    db.write_check_event("late-open", "check-late", "ticket_opened", R"({"tableId":"t-5"})", std::string(bed::DAY));
    db.run_for(std::chrono::seconds(2));
    EXPECT_EQ(bed.get("qr-early").at("status").as_string(), "APPROVED");
    EXPECT_EQ(bed.events_of("ticket_line_added").size(), 1u);
    set.shutdown();
    db.run_for(std::chrono::seconds(1));
}

// An order whose check is closed waits for nothing a check event could bring.
TEST(QrPass, OnlyAnOrderWhoseCheckIsNotOpenYetKeepsTheWorkerWaiting) {
    QrBed bed;
    bed.alldata.write(R"({"_id":"qr-early","db_name":"orders","status":"WAITING","checkId":"check-late",
      "createdAt":"2024-05-01T09:00:00.000Z","items":[{"productId":"p-ayran","lineId":"l1","priceKurus":500,"quantity":1}]})");
    bed.cycle();
    // The check has no event at all yet, so its opening may still come and is worth waking for.
    EXPECT_TRUE(bed.worker.awaits_check_opening);
    bed.alldata.write_check_event("late-open", "check-late", "ticket_opened", R"({"tableId":"t-5"})",
                                  std::string(bed::DAY));
    // Opening and closing are both written before the next pass, so the worker first meets the
    // check when it is already closed.
    bed.alldata.write_check_event("late-close", "check-late", "ticket_closed", "{}", std::string(bed::DAY));
    bed.cycle();
    EXPECT_FALSE(bed.worker.awaits_check_opening);
    EXPECT_EQ(bed.status("qr-early"), "WAITING");
}

}  // namespace qr_pass_tests
