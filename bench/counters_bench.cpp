// The Counters worker's pass when nothing changed: an open day of 20,000 check events in 1,000 checks, with a
// year of closed days behind it in the store, its reports and stocks already up to date. The figure is set
// beside the fold and count_check of the same day's events alone, in the same run: the least a pass that counted
// the whole day again would cost. BENCH_HISTORY_CHECKS sets the year's checks per day (default 60).
#include "support.hpp"

#include "history/history.hpp"
#include "primary_workers/counters/counters_worker.hpp"
#include "testing/workers_testing.hpp"

#include <common/json.hpp>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace json = boost::json;
namespace pw = tezgaro::primary_workers;

// With 20 events in each check this makes the 20,000 events that the benchmark names promise.
constexpr int CHECKS = 1000;
constexpr int EVENTS_PER_CHECK = 20;
constexpr int PRODUCTS = 40;
// The id of the opening event written in Bed; every check event carries it as its businessDayId,
// so the two must stay equal.
const std::string OPEN_DAY = "business-day-event:day-bench";

// `op` gives both the document id and the operationId, so it must be unique across the day. Tills,
// waiters and hours are derived from the check number: check 25 with n = 7 is till-1, garson-4, at
// 10:14. The minute is n * 2, so n has to stay below 30 for a valid time.
json::value event(int check, int n, std::string_view op, std::string_view type, json::object payload) {
    return json::object{{"_id", fmt::format("check-event:{}", op)},
                        {"db_name", "check_events"},
                        {"type", "check_event"},
                        {"schemaVersion", 2},
                        {"operationId", op},
                        {"eventType", type},
                        {"aggregateId", fmt::format("check-{:04}", check)},
                        {"businessDayId", OPEN_DAY},
                        {"terminalId", fmt::format("till-{}", check % 3)},
                        {"actorId", fmt::format("garson-{}", check % 7)},
                        {"occurredAt", fmt::format("2026-03-31T{:02}:{:02}:00.000Z", 9 + check % 12, n * 2)},
                        {"tenantId", "T1"},
                        {"payload", std::move(payload)}};
}

// Opened at a table, 16 lines in four orders, paid in cash and by card, closed; every tenth check stays open
// with a note in place of the close.
std::vector<json::value> check_events(int check) {
    // Returns 20 events for any check: one opening, 16 lines, two payments and a last event
    // numbered 19, which is a close or a note.
    std::vector<json::value> events;
    const std::string base = fmt::format("b{:04}", check);
    events.push_back(
        event(check, 0, base + "-open", "ticket_opened", {{"tableId", fmt::format("masa-{}", check % 40)}}));
    int64_t subtotal = 0;
    for (int n = 1; n <= 16; ++n) {
        const int64_t price = 500 + (check * 7 + n * 13) % 40 * 250;
        subtotal += price;
        // Steps of three through 40 products don't repeat within 16 lines, so a check has 16
        // different products.
        const int product = (check + n * 3) % PRODUCTS;
        events.push_back(event(check, n, fmt::format("{}o{}-line-{}", base, (n - 1) / 4, (n - 1) % 4),
                               "ticket_line_added",
                               {{"productId", fmt::format("p-{}", product)},
                                {"productNameSnapshot", fmt::format("Ürün {}", product)},
                                {"unitPrice", price},
                                {"quantity", 1}}));
    }
    // Cash is half the subtotal by integer division and the card payment takes what is left, so
    // the two add up to the total that the close event states.
    events.push_back(
        event(check, 17, base + "-cash", "payment_recorded", {{"method", "cash"}, {"amount", subtotal / 2}}));
    events.push_back(event(check, 18, base + "-card", "payment_recorded",
                           {{"method", "card"}, {"amount", subtotal - subtotal / 2}}));
    // Of the 1,000 checks, 100 stay open and 900 are closed, so the day holds both kinds without
    // changing the event count.
    if (check % 10 == 0) {
        events.push_back(event(check, 19, base + "-note", "ticket_note_added", {{"note", "cam kenarı"}}));
    } else {
        events.push_back(event(check, 19, base + "-close", "ticket_closed",
                               {{"expectedTotal", subtotal}, {"recordedPaymentTotal", subtotal}}));
    }
    return events;
}

// Takes the values by copy, as from_json consumes them and Bed still needs its own events later. A
// bulk write can succeed as a whole while single documents are refused, so each result is checked
// too; a refused event would otherwise make the day smaller unnoticed.
void write(tezgaro::testing::Alldata& alldata, std::vector<json::value> values) {
    std::vector<dorvikdb::Document> docs;
    for (auto& value : values) {
        auto doc = dorvikdb::Document::from_json(std::move(value));
        if (!doc) throw std::runtime_error("not a document");
        docs.push_back(std::move(*doc));
    }
    auto written = bench::run(alldata.io, alldata.database.bulk_docs(std::move(docs), {}));
    if (!written) throw std::runtime_error(written.error().message());
    for (const auto& r : *written)
        if (!r.ok) throw std::runtime_error("refused " + r.id + ": " + r.reason.value_or(""));
}

// Holds the store, the day's events in memory and a worker whose first pass is already done.
// `worker` is declared last, so it is destroyed before the store it works on.
struct Bed {
    tezgaro::testing::Alldata alldata;
    std::vector<std::vector<json::value>> day;  // the open day's events by check
    std::unique_ptr<pw::counters::Counters> worker;

    Bed() {
        // Fixes the process's local time before any data is made or counted, so the figures don't
        // depend on the time zone of the host.
        setenv("TZ", "Europe/Istanbul", 1);
        tzset();
        const int days = 365;
        // Loads the 365 days and replaces the database handle with the one returned, so the later
        // writes in this constructor go through that handle.
        alldata.database = bench::history::load_kept_history_guarded(alldata.io, alldata.adapter, days).database;
        // Closes the last day of the loaded history. It is written before the new day's opening
        // event, so the days follow one another in the store.
        write(alldata,
              {json::parse(fmt::format(R"({{"_id":"business-day-event:close-{:04}","db_name":"business_day_events",)"
                                       R"("eventType":"business_day_closed","occurredAt":"2025-12-31T23:30:00.000Z",)"
                                       R"("payload":{{"targetOpenEventId":"{}"}},"tenantId":"T1"}})",
                                       days, bench::history::day_id(days)))});
        std::vector<json::value> setup{
            json::parse(fmt::format(R"({{"_id":"{}","db_name":"business_day_events","eventType":"business_day_opened",)"
                                    R"("occurredAt":"2026-03-31T08:00:00.000Z","tenantId":"T1"}})",
                                    OPEN_DAY))};
        // Only even products get a recipe and a stock, 20 of each. Every product is sold 400 times
        // during the day, so each recipe uses 400 * 0.125 = 50 of its 100,000.
        for (int p = 0; p < PRODUCTS; p += 2) {
            setup.push_back(json::object{
                {"_id", fmt::format("recipe-{}", p)},
                {"db_name", "recipes"},
                {"product_id", fmt::format("p-{}", p)},
                {"recipe", json::array{json::object{{"stock_id", fmt::format("stock-{}", p)}, {"amount", 0.125}}}},
                {"tenantId", "T1"}});
            setup.push_back(json::object{{"_id", fmt::format("stock-{}", p)},
                                         {"db_name", "stocks"},
                                         {"left_total", 100000},
                                         {"tenantId", "T1"}});
        }
        write(alldata, std::move(setup));
        // Each check is its own bulk write. day.back() is copied into write(), so `day` keeps the
        // events for the benchmark that folds them.
        for (int check = 0; check < CHECKS; ++check) {
            day.push_back(check_events(check));
            write(alldata, day.back());
        }
        worker = std::make_unique<pw::counters::Counters>(
            pw::WorkerContext::make(alldata.database, "T1", std::nullopt, "primary-native", alldata.runtime()));
        // This pass does the first counting of the day, outside the timing. If it wrote nothing,
        // the day was not counted, and the later passes would be quick for the wrong reason.
        if (pass() == 0) throw std::runtime_error("the first pass wrote nothing");
    }

    // Runs one cycle to its end and returns the number of writes it reports: above zero for the
    // first pass, zero for the warm ones.
    uint64_t pass() {
        auto written = bench::run(alldata.io, worker->run_counter_cycle());
        if (!written) throw std::runtime_error(written.error().message());
        return *written;
    }
};

// Both benchmarks share one Bed, as loading a year of history is far too slow to repeat. Whichever
// runs first builds it before its timed loop.
Bed& bed() {
    static Bed built;
    return built;
}

void BM_WarmCounterPass20kEvents(benchmark::State& state) {
    Bed& b = bed();
    for (auto _ : state) {
        // A pass that writes has found a change, so its time would not be that of an idle pass.
        if (b.pass() != 0) state.SkipWithError("a warm pass wrote something");
    }
    state.counters["reports"] = static_cast<double>(b.worker->report_cache.size());
    state.counters["stocks"] = static_cast<double>(b.worker->consumption_cache.size());
}

void BM_FoldAndCountTheDay20kEvents(benchmark::State& state) {
    const Bed& b = bed();
    for (auto _ : state) {
        size_t records = 0;
        // Works on the events in memory and touches no store, so reading and writing are left out
        // of this figure.
        for (const auto& events : b.day) {
            const auto check = pw::fold_check(events);
            const auto counted = pw::counters::count_check(events);
            // The sum depends on both the fold and the count, and DoNotOptimize uses it, so the
            // compiler can't drop either call.
            records += check ? counted.reports.records().size() : 0;
        }
        benchmark::DoNotOptimize(records);
    }
}

BENCHMARK(BM_WarmCounterPass20kEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldAndCountTheDay20kEvents)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A warm pass of 3 ms beside a fold and count of 2 ms prints 1.50, just at the target. The
    // names must match the registered functions. Missing the target doesn't change the exit code.
    std::printf("\nratio (warm pass / fold and count of the day): %.2f  (target <= 1.5)\n",
                reporter.ratio("BM_WarmCounterPass20kEvents", "BM_FoldAndCountTheDay20kEvents"));
    benchmark::Shutdown();
    return 0;
}
