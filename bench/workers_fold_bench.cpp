// The check fold and the per-check counting over 20,000 event documents in 1,000 checks, beside
// boost::json::parse of the same documents' text in the same run: the counters worker reads its events as JSON,
// so the fold and the counting should cost no more than a few parses of them.
#include "support.hpp"

#include "primary_workers/check_fold/check_fold.hpp"
#include "primary_workers/counters/calculator.hpp"

#include <common/json.hpp>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

namespace json = boost::json;

constexpr int CHECKS = 1000;
constexpr int EVENTS_PER_CHECK = 20;

// Builds one event from its number n within the check, which also drives the clock and the order.
// Minutes advance by two per event (0 to 38), so the random seconds can't put a later event before
// an earlier one: check 13, event 7 falls at 10:14.
json::value event(int check, int n, std::string_view type, json::object payload, std::mt19937_64& random) {
    char time[40];
    // The hour runs from 9 to 20 UTC. The text is 24 characters and its terminator, well inside
    // the buffer.
    std::snprintf(time, sizeof time, "2026-03-31T%02d:%02d:%02d.%03dZ", 9 + check % 12, n * 2, int(random() % 60),
                  int(random() % 1000));
    const std::string op =
        "att" + std::to_string(check) + "x" + std::to_string(n / 6) + "-line-" + std::to_string(n % 6);
    return json::object{{"_id", "check-event:" + op},
                        {"db_name", "check_events"},
                        {"type", "check_event"},
                        {"schemaVersion", 2},
                        {"operationId", op},
                        {"eventType", type},
                        {"aggregateId", "check-" + std::to_string(check)},
                        {"businessDayId", "bd-2026-03-31"},
                        {"terminalId", "T" + std::to_string(random() % 3)},
                        {"actorId", "garson-" + std::to_string(random() % 5)},
                        {"occurredAt", time},
                        {"payload", std::move(payload)}};
}

// One check: opened, 14 lines of three orders, a void and a gift, a cash payment and a card payment, and the
// close (every tenth check is still open and moves to another table instead).
std::vector<json::value> check_events(int check, std::mt19937_64& random) {
    std::vector<json::value> events;
    events.push_back(event(check, 0, "ticket_opened", {{"tableId", "masa-" + std::to_string(check % 40)}}, random));
    int64_t subtotal = 0;
    for (int n = 1; n <= 14; ++n) {
        // From 500 to 10,250 in steps of 250, held as int64_t so that as_int64 below finds that
        // kind when it reads the price back.
        const int64_t price = 500 + int64_t(random() % 40) * 250;
        subtotal += price;
        events.push_back(event(check, n, "ticket_line_added",
                               {{"productId", "p-" + std::to_string(random() % 60)},
                                {"productNameSnapshot", "Ürün"},
                                {"unitPrice", price},
                                {"quantity", 1}},
                               random));
    }
    // Works because events are pushed in the order of their numbers, so events[n] is event n. It
    // returns a copy of the id, not a reference into the growing vector.
    const auto target = [&](int n) { return events[n].at("_id"); };
    events.push_back(
        event(check, 15, "ticket_line_voided", {{"targetLineEventId", target(1)}, {"quantity", 1}}, random));
    events.push_back(
        event(check, 16, "ticket_line_gifted", {{"targetLineEventId", target(2)}, {"quantity", 1}}, random));
    // The voided and the gifted line are no longer owed. This must come before the payments and
    // the close, which all take their amounts from the subtotal: lines of 10,000 with 1,000 voided
    // and 750 gifted leave 8,250.
    subtotal -= events[1].at("payload").at("unitPrice").as_int64() + events[2].at("payload").at("unitPrice").as_int64();
    events.push_back(event(check, 17, "payment_recorded", {{"method", "cash"}, {"amount", subtotal / 2}}, random));
    // The card pays what the integer half left over, so the two payments add up to the subtotal
    // exactly: 8,250 gives 4,125 and 4,125.
    events.push_back(
        event(check, 18, "payment_recorded", {{"method", "card"}, {"amount", subtotal - subtotal / 2}}, random));
    // Checks 0, 10, 20 and so on stay open, 100 of the 1,000, which the fold benchmark counts on.
    // Both branches push one event, so each check has 20.
    if (check % 10 == 0) {
        events.push_back(event(check, 19, "ticket_transferred", {{"toTableId", "masa-99"}}, random));
    } else {
        events.push_back(event(check, 19, "ticket_closed",
                               {{"expectedTotal", subtotal}, {"recordedPaymentTotal", subtotal}}, random));
    }
    return events;
}

// The same documents twice: grouped by check for the fold, and as one flat list of texts for the
// parse.
struct Day {
    std::vector<std::vector<json::value>> checks;
    std::vector<std::string> texts;  // every event's JSON text
};

const Day& day() {
    // Built on the first call and shared by both benchmarks, which fetch it before their timed
    // loops. The fixed seed makes repeated runs of one binary work on the same events.
    static const Day built = [] {
        std::mt19937_64 random(20260331);
        Day out;
        for (int check = 0; check < CHECKS; ++check) {
            out.checks.push_back(check_events(check, random));
        }
        for (const auto& events : out.checks) {
            for (const auto& doc : events) out.texts.push_back(common::json::to_string(doc));
        }
        return out;
    }();
    return built;
}

void BM_FoldAndCount20kEvents(benchmark::State& state) {
    // Any local-time conversion would otherwise follow the machine's own zone. At UTC+3 the latest
    // event, 20:38 UTC, is 23:38 local, so the whole input stays on one local day.
    setenv("TZ", "Europe/Istanbul", 1);
    tzset();
    const Day& input = day();
    for (auto _ : state) {
        int closed = 0;
        for (const auto& events : input.checks) {
            const auto check = tezgaro::primary_workers::fold_check(events);
            const auto counters = tezgaro::primary_workers::counters::count_check(events);
            // Adds one for a closed check; a fold that gave no check adds nothing.
            closed += check && check->status == tezgaro::primary_workers::CheckStatus::Closed;
            benchmark::DoNotOptimize(counters.reports.records().size());
        }
        benchmark::DoNotOptimize(closed);
        // 1,000 less the 100 left open is 900. Any other count means the time was spent on a
        // different result, so the run is reported as an error instead of a figure.
        if (closed != CHECKS - CHECKS / 10) state.SkipWithError("the checks did not fold as built");
    }
    state.SetItemsProcessed(state.iterations() * CHECKS * EVENTS_PER_CHECK);
}

void BM_BoostJsonParse20kEvents(benchmark::State& state) {
    const Day& input = day();
    for (auto _ : state) {
        for (const auto& text : input.texts) {
            // The parsed value is destroyed inside the loop, so its release is part of the
            // measured cost.
            json::value parsed = json::parse(text);
            benchmark::DoNotOptimize(parsed);
        }
    }
    state.SetItemsProcessed(state.iterations() * CHECKS * EVENTS_PER_CHECK);
}

// main looks both up by these names for its ratio, so a rename has to be made there too.
BENCHMARK(BM_FoldAndCount20kEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostJsonParse20kEvents)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reporter has the times only after the run. The targets are printed for the reader: a
    // missed one leaves the exit code at 0.
    std::printf("\nratio (fold and count / parse): %.2f  (target <= 3, and the fold under 200 ms)\n",
                reporter.ratio("BM_FoldAndCount20kEvents", "BM_BoostJsonParse20kEvents"));
    benchmark::Shutdown();
    return 0;
}
