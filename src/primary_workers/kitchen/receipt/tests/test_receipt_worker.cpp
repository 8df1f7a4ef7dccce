// The Receipt worker against a real guarded store and a real TCP printer on loopback: what is printed, once,
// and what is passed over for good or tried again.
#include "primary_workers/kitchen/print/receipt_text.hpp"
#include "primary_workers/kitchen/receipt/receipt_worker.hpp"
#include "primary_workers/kitchen/tests/print_fixtures.hpp"
#include "primary_workers/kitchen/tests/printing_bed.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace tezgaro::primary_workers;
using namespace tezgaro::primary_workers::kitchen;
namespace testing_ = tezgaro::testing;

using fixtures::print_golden;

// Extends the printing bed with a worker on a fixed clock and one check, check-1, with known lines
// and a payment. The base is constructed first, so the store and printer port exist when the
// worker takes them. Constructing the worker takes no baseline, which is why documents written
// afterwards, in the constructor body or by a test, still count as present before it.
struct ReceiptBed : fixtures::PrintingBed {
    ReceiptWorker worker{context(), port, fixtures::golden_time};

    ReceiptBed() {
        alldata.write(R"({"_id":"table-5","db_name":"tables","name":"Masa 5"})");
        alldata.write_check_event("c1-0-open", "check-1", "ticket_opened",
                                  R"({"tableId":"table-5","ownerId":"Mehmet"})");
        alldata.write_check_event("c1-1-line", "check-1", "ticket_line_added",
                                  R"({"unitPrice":25000,"quantity":2.5,"productNameSnapshot":"Adana Kebap"})");
        // The product name has 30 characters, more than the 24 a receipt row keeps, so the golden
        // text covers the cut as well.
        alldata.write_check_event(
            "c1-2-line", "check-1", "ticket_line_added",
            R"({"unitPrice":123456,"quantity":1,"productNameSnapshot":"Izgara Levrek ve Mevsim Salata"})");
        // The amount follows from the lines: 25000 x 2.5 = 62500, plus 123456 gives 185956, less
        // the 5000 discount leaves 180956 kuruş.
        alldata.write_check_event("c1-3-pay", "check-1", "payment_recorded",
                                  R"({"amount":180956,"method":"card","discount":5000})");
    }

    void print_payments(bool on, int version = 0) { print_automation(false, on, version); }
    // Just the first entry has an address. A test that changes the list later passes a higher
    // version, which gives the document another id and a later `updatedAt`.
    void printers_at(std::string_view device_port, int version = 0) {
        settings("Printers", fmt::format(R"([{{"name":"Kasa","device_port":"{}"}},{{"name":"Bar"}}])", device_port),
                 version);
    }
    std::string printer_address() const { return fixtures::address_of(*printer); }

    // `check` goes into the JSON as it stands, so a string id must bring its own quotes; passing 7
    // stores a number instead. The result carries the revision needed to edit the document later.
    dorvikdb::DocResult approve(std::string_view intent, std::string_view status = "APPROVED",
                                std::string_view check = R"("check-1")") {
        return alldata.write(fmt::format(
            R"({{"_id":"{}","db_name":"menu_payment_intents","status":"{}","checkId":{}}})", intent, status, check));
    }

    // A failed pass is reported as a test failure and also returns 0, so a test expecting 0
    // receipts cannot succeed on an error.
    size_t pass() {
        auto printed = common::testing::run(worker.print_new_receipts());
        EXPECT_TRUE(printed) << (printed ? "" : printed.error().message());
        return printed.value_or(0);
    }
    // Runs the startup step by itself. It also prints open-day intents without a print record, so
    // tests call it before approving the intent they want a later pass to find.
    void baseline() { ASSERT_TRUE(common::testing::run(worker.approved_payment_intents())); }
    // After the baseline, "intent-1" approved with printing on and the first printer refusing connections.
    std::unique_ptr<testing_::FakePrinter> approved_behind_a_refusing_printer() {
        // Returns null if the printer did not start, so callers assert on the result before using
        // it. The caller must also keep it, as its port is read again later.
        auto refusing = fixtures::start_printer(testing_::FakePrinterMode::refused);
        if (!refusing) return nullptr;
        baseline();
        print_payments(true);
        printers_at(fmt::format("127.0.0.1:{}", refusing->port()));
        approve("intent-1");
        return refusing;
    }
    // The record a run that printed the intent's receipt left behind.
    void printed_before(std::string_view intent) {
        // The id prefix and `paymentIntentId` tie the record to its intent; with it in the store,
        // a baseline counts the receipt as printed.
        alldata.write(fmt::format(R"({{"_id":"receipt-print:{0}","db_name":"prints","type":"Receipt","status":1,)"
                                  R"("connection":"127.0.0.1:9","paymentIntentId":"{0}","checkId":"check-1"}})",
                                  intent));
    }
};

// Two intents exist before the baseline and neither prints: one has a print record, the other
// belongs to a check without events in the open day. Of the three approved afterwards, just the
// one with the exact status "APPROVED" and a string check id prints.
TEST(ReceiptWorker, OnlyIntentsApprovedAfterTheBaselinePrintOnceAsTheGoldenReceipt) {
    ReceiptBed bed;
    bed.print_payments(true);
    bed.printers_at(bed.printer_address());
    bed.approve("intent-old");
    bed.printed_before("intent-old");
    // A check with no event of the open day: an earlier day's.
    bed.approve("intent-earlier-day", "APPROVED", R"("check-of-an-earlier-day")");
    EXPECT_EQ(bed.pass(), 0u);  // a pass before any baseline only takes it
    EXPECT_TRUE(bed.worker.baseline_ready());
    EXPECT_EQ(bed.pass(), 0u);

    // The revision is kept because the edit further down has to name it to replace this document.
    const auto approved = bed.approve("intent-1");
    bed.approve("intent-lower", "approved");
    bed.approve("intent-no-check", "APPROVED", "7");
    EXPECT_EQ(bed.pass(), 1u);
    const auto job = bed.printer->wait_job(1);
    ASSERT_TRUE(job);
    // The job is the golden text between two paper margins of three line feeds.
    EXPECT_EQ(fixtures::as_text(job->bytes), "\n\n\n" + print_golden("receipt-discount.bin") + "\n\n\n");

    // Editing a printed intent changes the stored intents, so the next pass has something to look
    // at, but the id is already known and no second connection is made.
    bed.alldata.write(fmt::format(
        R"({{"_id":"intent-1","_rev":"{}","db_name":"menu_payment_intents","status":"APPROVED","checkId":"check-1","note":"edited"}})",
        approved.rev.value_or("")));
    EXPECT_EQ(bed.pass(), 0u);
    EXPECT_EQ(bed.printer->connections(), 1u);
    EXPECT_FALSE(bed.worker.known_intents().contains("intent-no-check"));  // looked at again in every pass
}

// The bill printer is second in the list, so the choice goes by `mission` and not by position
// alone.
TEST(ReceiptWorker, AReceiptGoesToTheFirstBillPrinterNotAnOrderPrinterSavedFirst) {
    ReceiptBed bed;
    bed.print_payments(true);
    // The order printer listens nowhere: a receipt sent there would never arrive.
    bed.settings("Printers",
                 fmt::format(R"([{{"name":"Mutfak","device_port":"127.0.0.1:1","mission":"Sipariş"}},)"
                             R"({{"name":"Kasa","device_port":"{}","mission":"Adisyon"}}])",
                             bed.printer_address()));
    bed.baseline();
    bed.approve("intent-1");
    EXPECT_EQ(bed.pass(), 1u);
    ASSERT_TRUE(bed.printer->wait_job(1));
}

// Approved intents of earlier days outnumber any capped listing, and the new one's id sorts after them all.
TEST(ReceiptWorker, AnIntentApprovedAfterTenThousandStoredOnesIsStillPrinted) {
    ReceiptBed bed;
    bed.print_payments(true);
    bed.printers_at(bed.printer_address());
    // 10001 is one more than PAYMENT_INTENT_LIMIT. The old checks have no events, so the baseline
    // takes these intents as known without printing them. The ids run from intent-00000 to
    // intent-10000, and "intent-new" sorts behind them because letters follow digits.
    bed.write_many(10001, [](size_t n) {
        return fmt::format(R"({{"_id":"intent-{:05}","db_name":"menu_payment_intents","status":"APPROVED",)"
                           R"("checkId":"old-check-{}"}})",
                           n, n);
    });
    bed.baseline();
    // The full count shows that the baseline was not cut at the limit; a missing id would later
    // look like a new approval.
    EXPECT_EQ(bed.worker.known_intents().size(), 10001u);
    bed.approve("intent-new");
    EXPECT_EQ(bed.pass(), 1u);
    const auto job = bed.printer->wait_job(1);
    ASSERT_TRUE(job);
    EXPECT_EQ(fixtures::as_text(job->bytes), "\n\n\n" + print_golden("receipt-discount.bin") + "\n\n\n");
    EXPECT_EQ(bed.pass(), 0u);
}

// With printing off or no printer saved, the pass marks the intent as known without printing it.
// Switching printing on later must not bring out receipts for payments made in the meantime.
TEST(ReceiptWorker, PrintingOffOrNoPrinterPassesAnIntentOverForGood) {
    struct Case {
        const char* name;
        std::function<void(ReceiptBed&)> settings;
    };
    const Case cases[] = {
        {"no PrintAutomation entry", [](ReceiptBed& b) { b.printers_at(b.printer_address()); }},
        {"printing off",
         [](ReceiptBed& b) {
             b.print_payments(false);
             b.printers_at(b.printer_address());
         }},
        {"no Printers entry", [](ReceiptBed& b) { b.print_payments(true); }},
        {"an empty printer list",
         [](ReceiptBed& b) {
             b.print_payments(true);
             b.settings("Printers", "[]", 0);
         }},
    };
    for (const auto& c : cases) {
        ReceiptBed bed;
        bed.baseline();
        c.settings(bed);
        bed.approve("intent-1");
        EXPECT_EQ(bed.pass(), 0u) << c.name;
        EXPECT_TRUE(bed.worker.known_intents().contains("intent-1")) << c.name;
        // Version 1 supersedes whatever the case stored as version 0, so from here on both
        // settings would allow printing.
        bed.print_payments(true, 1);
        bed.printers_at(bed.printer_address(), 1);
        EXPECT_EQ(bed.pass(), 0u) << c.name;
        EXPECT_EQ(bed.printer->connections(), 0u) << c.name;
    }
}

// Unlike printing switched off, these failures leave the intent unknown, so a later pass picks it
// up again once its cause is gone.
TEST(ReceiptWorker, AnUnreadableAddressOrAnUnbuildableReceiptIsTriedAgain) {
    ReceiptBed bed;
    bed.baseline();
    bed.print_payments(true);
    // The address has a port but no host. The second intent fails for its own reason: check-2 has
    // no events yet to build a receipt from.
    bed.printers_at(":9100");
    bed.approve("intent-1");
    bed.approve("intent-no-table", "APPROVED", R"("check-2")");
    EXPECT_EQ(bed.pass(), 0u);
    EXPECT_TRUE(bed.worker.known_intents().empty());

    bed.printers_at(bed.printer_address(), 1);
    // intent-1 prints although the other intent still cannot be built: one failing receipt does
    // not hold up the rest.
    EXPECT_EQ(bed.pass(), 1u);
    EXPECT_TRUE(bed.printer->wait_job(1));
    EXPECT_FALSE(bed.worker.known_intents().contains("intent-no-table"));

    // An opening with a table and one line are enough for a receipt here; no payment event is
    // written for check-2.
    bed.alldata.write_check_event("c2-0-open", "check-2", "ticket_opened", R"({"tableId":"table-5"})");
    bed.alldata.write_check_event("c2-1-line", "check-2", "ticket_line_added",
                                  R"({"unitPrice":1000,"quantity":1,"productNameSnapshot":"Ayran"})");
    EXPECT_EQ(bed.pass(), 1u);
    EXPECT_TRUE(bed.printer->wait_job(2));
}

TEST(ReceiptWorker, ARefusingPrinterLogsEachPassAndPrintsOnceItListens) {
    ReceiptBed bed;
    auto refusing = bed.approved_behind_a_refusing_printer();
    ASSERT_TRUE(refusing);
    testing_::LogCapture log;
    EXPECT_EQ(bed.pass(), 0u);
    EXPECT_EQ(bed.pass(), 0u);
    size_t failures = 0;
    for (const auto& line : log.lines())
        if (line.find("[PrimaryWorkers::Receipt] QR ödeme fişi basılamadı (intent-1): ") != std::string::npos)
            ++failures;
    // Two passes give two lines: the failure is logged again on each attempt, not just the first
    // time.
    EXPECT_EQ(failures, 2u);

    // The same printer comes back on its address.
    const uint16_t port = refusing->port();
    refusing.reset();
    auto back = tezgaro::testing::FakePrinter::start({.port = port});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(bed.pass(), 1u);
    EXPECT_TRUE((*back)->wait_job(1));
}

// A send that fails leaves the retry tick armed; an intent approved while no run printed it (the printer was
// down, then the primary stopped) is printed when the next run starts, and recorded, so the run after that
// prints it no more.
TEST(ReceiptWorker, AReceiptNotPrintedBeforeAStopIsPrintedAtTheNextStartOnce) {
    ReceiptBed bed;
    auto refusing = bed.approved_behind_a_refusing_printer();
    ASSERT_TRUE(refusing);
    EXPECT_FALSE(bed.worker.retry_due);
    EXPECT_EQ(bed.pass(), 0u);
    EXPECT_TRUE(bed.worker.retry_due);

    bed.printers_at(bed.printer_address(), 1);
    // A second worker on the same store stands for a restart: the known ids live in the worker's
    // memory, so just the stored documents carry over. The baseline call itself prints the receipt
    // here, without a print pass.
    ReceiptWorker restarted{bed.context(), bed.port, fixtures::golden_time};
    ASSERT_TRUE(common::testing::run(restarted.approved_payment_intents()));
    const auto job = bed.printer->wait_job(1);
    ASSERT_TRUE(job);
    EXPECT_EQ(fixtures::as_text(job->bytes), "\n\n\n" + print_golden("receipt-discount.bin") + "\n\n\n");
    const auto records = bed.docs("receipt-print:");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].as_object().at("paymentIntentId").as_string(), "intent-1");
    EXPECT_EQ(records[0].as_object().at("db_name").as_string(), "prints");

    // This third run finds the print record, so its baseline takes the intent as known.
    ReceiptWorker again{bed.context(), bed.port, fixtures::golden_time};
    ASSERT_TRUE(common::testing::run(again.approved_payment_intents()));
    EXPECT_TRUE(again.known_intents().contains("intent-1"));
    // The fallback 9 makes a failed pass differ from the expected 0.
    EXPECT_EQ(common::testing::run(again.print_new_receipts()).value_or(9), 0u);
    EXPECT_EQ(bed.printer->connections(), 1u);
}

// The comparison is by pointer, so it checks that the original events come back in order. An
// `aggregateId` that is a number is skipped without an error.
TEST(ReceiptWorker, EventsOfACheckKeepTheSnapshotsOrder) {
    const boost::json::value a = {{"aggregateId", "c1"}, {"n", 1}};
    const boost::json::value b = {{"aggregateId", "c2"}};
    const boost::json::value c = {{"aggregateId", 7}};
    const boost::json::value d = {{"aggregateId", "c1"}, {"n", 2}};
    const std::vector<const boost::json::value*> events{&a, &b, &c, &d};
    EXPECT_EQ(events_of_check(events, "c1"), (std::vector<const boost::json::value*>{&a, &d}));
}

}  // namespace

namespace {

// A settings entry that does not read is no "printing off": the intent stays new, the pass asks for a retry,
// and the receipt prints once the entry reads.
TEST(ReceiptWorker, SettingsThatDoNotReadKeepTheIntentNew) {
    // Each case breaks one entry and leaves the other valid: a string where a boolean belongs, or
    // an object where the printer list belongs. A missing entry, by contrast, passes the intent
    // over for good.
    const struct {
        const char* name;
        bool automation_broken;
    } cases[] = {{"PrintAutomation of another shape", true}, {"Printers of another shape", false}};
    for (const auto& c : cases) {
        ReceiptBed bed;
        bed.baseline();
        if (c.automation_broken) {
            bed.printers_at(bed.printer_address());
            bed.settings("PrintAutomation", R"({"autoPrintPayments":"evet"})");
        } else {
            bed.print_payments(true);
            bed.settings("Printers", R"({"name":"Kasa"})");
        }
        bed.approve("intent-1");
        EXPECT_EQ(bed.pass(), 0u) << c.name;
        EXPECT_FALSE(bed.worker.known_intents().contains("intent-1")) << c.name;
        EXPECT_TRUE(bed.worker.retry_due) << c.name;
        // Just the broken entry is replaced, so the receipt that follows is due to that repair.
        if (c.automation_broken)
            bed.print_payments(true, 1);
        else
            bed.printers_at(bed.printer_address(), 1);
        EXPECT_EQ(bed.pass(), 1u) << c.name;
        EXPECT_TRUE(bed.printer->wait_job(1)) << c.name;
    }
}

}  // namespace
