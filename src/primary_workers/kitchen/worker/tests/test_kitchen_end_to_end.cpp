// The kitchen road end to end: a POS batch written through the facade becomes its stored tickets, one slip per
// printer on two real TCP printers and a "DISPATCHED" event each, once. The workers run on their own thread on
// the real clock; the test waits for the events it expects and times nothing.
#include "primary_workers/kitchen/document_readers.hpp"
#include "primary_workers/kitchen/print/layout.hpp"
#include "primary_workers/kitchen/tests/print_fixtures.hpp"
#include "primary_workers/kitchen/tests/printing_bed.hpp"
#include "primary_workers/start/start.hpp"

#include <common/json.hpp>
#include <dorvikdb/query/match.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace tezgaro::primary_workers;
using namespace tezgaro::primary_workers::kitchen;
namespace json = boost::json;

// 2026-12-17T18:05:09.123Z, the placing time of the golden tickets.
constexpr int64_t GOLDEN_PLACED_MS = 1797530709123;

std::string kitchen_golden(std::string_view name) {
    std::ifstream in(std::string(TEZGARO_GOLDEN_DIR) + "/kitchen/" + std::string(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The register's batch for order A1 on a check opened earlier at table "Masa 12", shared with the front end's
// kitchen dispatcher tests.
std::vector<dorvikdb::Document> pos_batch() {
    const auto file = common::json::parse(kitchen_golden("pos_batch_a1.json"));
    EXPECT_TRUE(file);
    std::vector<dorvikdb::Document> docs;
    for (const auto& event : file->as_object().at("batch").as_array()) {
        auto doc = dorvikdb::Document::from_json(event);
        EXPECT_TRUE(doc);
        docs.push_back(std::move(*doc));
    }
    return docs;
}

// A stored ticket without what the store stamps on every worker document.
std::string as_golden(json::value doc) {
    for (const auto* stamped : {"_rev", "createdAt", "updatedAt", "deviceId", "tenantId", "schemaVersion"})
        doc.as_object().erase(stamped);
    return common::json::to_string(doc);
}

TEST(KitchenEndToEnd, ACheckEventWrittenThroughTheFacadeArrivesAsItsSlipOnce) {
    setenv("TZ", "UTC", 1);
    tzset();
    fixtures::PrintingBed bed;  // its printer is Mutfak
    auto bar = fixtures::start_printer();
    ASSERT_TRUE(bar);
    bed.alldata.write(R"({"_id":"t12","db_name":"tables","name":"Masa 12"})");
    bed.alldata.write(R"({"_id":"cat-grill","db_name":"categories","printer":"Mutfak"})");
    bed.alldata.write(R"({"_id":"cat-drink","db_name":"categories","printer":"Bar"})");
    for (const auto* product : {R"({"_id":"p-kebap","db_name":"products","cat_id":"cat-grill"})",
                                R"({"_id":"p-corba","db_name":"products","cat_id":"cat-grill"})",
                                R"({"_id":"p-ayran","db_name":"products","cat_id":"cat-drink"})",
                                R"({"_id":"p-kahve","db_name":"products","cat_id":"cat-drink"})"})
        bed.alldata.write(product);
    bed.settings("Printers",
                 fmt::format(R"([{{"name":"Mutfak","device_port":"{}"}},{{"name":"Bar","device_port":"{}"}}])",
                             fixtures::address_of(*bed.printer), fixtures::address_of(*bar)));
    bed.print_automation(true, false);
    bed.alldata.write_check_event("A0-open", "check-41", "ticket_opened", R"({"tableId":"t12"})");

    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    auto options = bed.alldata.options();
    auto set = start_primary_workers(
        PrimaryWorkersStart{
            .runtime = {.executor = io.get_executor(),
                        .clock = common::async::Clock::steady(),
                        .wall_clock = WallClock::following(common::async::Clock::manual(), GOLDEN_PLACED_MS)},
            .options = options,
            .printer_allowlist = bed.allowlist,
            .blocking_pool = &bed.pool},
        bed.alldata.update_seq());

    ASSERT_TRUE(common::testing::run(bed.alldata.database.bulk_docs(pos_batch(), {})));
    const auto mutfak_job = bed.printer->wait_job(1);
    const auto bar_job = bar->wait_job(1);
    ASSERT_TRUE(mutfak_job && bar_job);
    EXPECT_EQ(fixtures::as_text(mutfak_job->bytes), printer_payload(fixtures::print_golden("slip-pos-A1-mutfak.bin")));
    EXPECT_EQ(fixtures::as_text(bar_job->bytes), printer_payload(fixtures::print_golden("slip-pos-A1-bar.bin")));

    const auto tickets = bed.docs("kitchen-ticket:");
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(as_golden(tickets[0]), kitchen_golden("pos_ticket_bar.json"));
    EXPECT_EQ(as_golden(tickets[1]), kitchen_golden("pos_ticket_mutfak.json"));
    // A satellite register pulls the open day's tickets by the time the store stamps on them, with the
    // selector the front end is tested to build; the writer's document alone would not reach it.
    const auto day_pull = common::json::parse(kitchen_golden("satellite_day_pull.json"));
    ASSERT_TRUE(day_pull);
    const auto& selector = day_pull->as_object().at("selector");
    for (const auto& ticket : tickets) EXPECT_TRUE(dorvikdb::selector_json_matches(ticket, selector)) << ticket;
    EXPECT_FALSE(
        dorvikdb::selector_json_matches(*common::json::parse(kitchen_golden("pos_ticket_mutfak.json")), selector));
    // The events follow the sends: wait until both are stored.
    std::vector<KitchenEventDoc> events;
    for (int i = 0; i < 3000 && events.size() < 2; ++i) {
        events = read_kitchen_events(bed.docs("kitchen-event:"));
        if (events.size() < 2) std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) EXPECT_EQ(event.status, "DISPATCHED");

    // The same batch again changes nothing; a later order shows the cycle after it has run.
    EXPECT_TRUE(common::testing::run(bed.alldata.database.bulk_docs(pos_batch(), {})));
    bed.alldata.write_check_event("A2-line-1", "check-41", "ticket_line_added",
                                  R"({"lineId":"line-A2-line-1","productId":"p-ayran","productNameSnapshot":"Ayran"})");
    ASSERT_TRUE(bar->wait_job(2));
    EXPECT_EQ(bed.printer->connections(), 1u);
    EXPECT_EQ(bar->connections(), 2u);

    set.shutdown();
    boost::asio::co_spawn(io, set.join(), boost::asio::use_future).get();
    work.reset();
    io.stop();
    runner.join();
}

}  // namespace
