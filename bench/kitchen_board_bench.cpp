// The kitchen board of a busy evening (1,000 tickets, 5,000 status events, 300 checks with their lifecycle and
// void events) computed from the store, beside the board's two prefix reads alone on the same store in the same
// run: a changed board is computed once per tag, and its work beyond the reads should stay under the reads'
// own. The same two are also measured over a year of history (100,000 tickets, 200,000 events): the prefix reads
// grow with the history, the board (whose finds read the guard's check-day index) much less; beside it the same
// board on the store without the guard, whose finds scan every document. A display's later polls, from the last
// day's tickets and reports the hub holds, are measured on both stores: they should not grow with the history.
#include "support.hpp"

#include "common/time.hpp"
#include "lan_kitchen/routes/ticket_projection.hpp"
#include "primary_workers/store/reads.hpp"

#include <pos_guard/guard.hpp>

#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/testing/store.hpp>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int64_t NOW = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
constexpr int64_t DAY_MS = 86'400'000;
const char* const STATUSES[] = {"DISPATCHED", "PREPARING", "READY", "DISPATCHED", "PREPARING"};

struct History {
    int tickets;
    int events;
    int checks;
    int64_t span_ms;  // the tickets' placing times spread back over this
};

constexpr History EVENING{.tickets = 1'000, .events = 5'000, .checks = 300, .span_ms = DAY_MS - 60'000};
constexpr History YEAR{.tickets = 100'000, .events = 200'000, .checks = 30'000, .span_ms = 365 * DAY_MS};

std::string at(int64_t ms) { return common::format_rfc3339_ms(ms); }

void write_all(const dorvikdb::Database& db, std::vector<std::string> docs) {
    boost::asio::io_context io;
    constexpr size_t BATCH = 2'000;
    for (size_t from = 0; from < docs.size(); from += BATCH) {
        std::vector<dorvikdb::Document> batch;
        for (size_t i = from; i < std::min(docs.size(), from + BATCH); ++i) {
            auto doc = dorvikdb::Document::from_json(boost::json::parse(docs[i]));
            if (!doc) throw std::runtime_error("bad fixture document");
            batch.push_back(std::move(*doc));
        }
        auto written = bench::run(io, db.bulk_docs(std::move(batch), {}));
        if (!written) throw std::runtime_error(written.error().message());
    }
}

// Checks are opened at a table; every third is closed (every ninth reopened after), every fifth opened as
// takeaway; each check has one line added per ticket and a void on every fourth.
dorvikdb::Database make_store(const History& h) {
    dorvikdb::Database db(dorvikdb::testing::memory_adapter());
    std::vector<std::string> docs;
    docs.push_back(R"({"_id":"t-1","db_name":"tables","name":"Masa 1"})");
    docs.push_back(R"({"_id":"t-paket","db_name":"tables","name":"Paket Servis"})");
    for (int c = 0; c < h.checks; ++c) {
        const std::string check = fmt::format("check-{:06}", c);
        const char* channel = c % 5 == 0 ? R"(,"channel":"takeaway")" : "";
        docs.push_back(fmt::format(
            R"({{"_id":"check-event:{}-open","type":"check_event","aggregateId":"{}","eventType":"ticket_opened","payload":{{"tableId":"{}"{}}}}})",
            check, check, c % 7 == 0 ? "t-paket" : "t-1", channel));
        if (c % 3 == 0) {
            docs.push_back(fmt::format(
                R"({{"_id":"check-event:{}-close","type":"check_event","aggregateId":"{}","eventType":"ticket_closed","payload":{{}}}})",
                check, check));
        }
        if (c % 9 == 0) {
            docs.push_back(fmt::format(
                R"({{"_id":"check-event:{}-reopen","type":"check_event","aggregateId":"{}","eventType":"ticket_reopened","payload":{{"targetCloseEventId":"check-event:{}-close"}}}})",
                check, check, check));
        }
    }
    for (int t = 0; t < h.tickets; ++t) {
        const std::string check = fmt::format("check-{:06}", t % h.checks);
        const int64_t placed = NOW - h.span_ms + (h.span_ms * t) / h.tickets;
        const std::string line = fmt::format("line-{:06}", t);
        docs.push_back(fmt::format(
            R"({{"_id":"kitchen-ticket:{}:{:06}","db_name":"kitchen_tickets","type":"kitchen_ticket","checkId":"{}","tableName":"Masa 1","source":"POS","owner":"Ali","items":[{{"lineId":"{}","name":"Adana","quantity":2}},{{"lineId":"{}-b","name":"Ayran","quantity":1}}],"printer":"{}","placedAt":"{}"}})",
            check, t, check, line, line, t % 2 == 0 ? "Mutfak" : "Bar", at(placed)));
        docs.push_back(fmt::format(
            R"({{"_id":"check-event:add-{}","type":"check_event","aggregateId":"{}","eventType":"ticket_line_added","payload":{{"lineId":"{}","quantity":2}}}})",
            line, check, line));
        if (t % 4 == 0) {
            docs.push_back(fmt::format(
                R"({{"_id":"check-event:void-{}","type":"check_event","aggregateId":"{}","eventType":"ticket_line_voided","payload":{{"targetLineEventId":"check-event:add-{}","quantity":1}}}})",
                line, check, line));
        }
    }
    for (int e = 0; e < h.events; ++e) {
        const int t = (e * 7) % h.tickets;
        const std::string check = fmt::format("check-{:06}", t % h.checks);
        const int64_t placed = NOW - h.span_ms + (h.span_ms * t) / h.tickets;
        const char* status = STATUSES[e % std::size(STATUSES)];
        docs.push_back(fmt::format(
            R"({{"_id":"kitchen-event:kitchen-ticket:{}:{:06}:{}:{}","db_name":"kitchen_events","type":"kitchen_event","ticketId":"kitchen-ticket:{}:{:06}","checkId":"{}","status":"{}","kitchenDeviceId":"kds","occurredAt":"{}"}})",
            check, t, status, e, check, t, check, status, at(placed + 30'000)));
    }
    write_all(db, std::move(docs));
    return db;
}

// The store as the hub holds it, with the guard whose check-day index the board's finds read; the bare store
// (`guarded` false) gives the finds a scan of every document.
const dorvikdb::Database& store(const History& h, bool guarded = true) {
    static const dorvikdb::Database evening = make_store(EVENING);
    static const dorvikdb::Database guarded_evening = pos_guard::register_guard(evening, std::nullopt).first;
    if (&h == &EVENING) return guarded ? guarded_evening : evening;
    static const dorvikdb::Database year = make_store(YEAR);
    static const dorvikdb::Database guarded_year = pos_guard::register_guard(year, std::nullopt).first;
    return guarded ? guarded_year : year;
}

void project_board(benchmark::State& state, const History& h, bool guarded = true) {
    const dorvikdb::Database& db = store(h, guarded);
    boost::asio::io_context io;
    // The guard's index is built once, at the hub's start; the board then only reads it.
    if (auto guard = pos_guard::registered_guard(db); guard && !bench::run(io, guard->warm_check_index()))
        state.SkipWithError("the guard's index did not build");
    size_t views = 0;
    for (auto _ : state) {
        auto board = bench::run(io, tezgaro::lan_kitchen::project_kitchen_tickets(db, std::nullopt, NOW));
        if (!board) state.SkipWithError(board.error().message().c_str());
        views = board ? board->size() : 0;
        benchmark::DoNotOptimize(board);
    }
    state.counters["views"] = static_cast<double>(views);
}

// A display's poll once the hub holds the last day's tickets and reports: each poll follows one new ticket (its
// write not timed), so every board is a changed one computed from the changes since the last.
void polled_board(benchmark::State& state, const History& h) {
    const dorvikdb::Database& db = store(h);
    boost::asio::io_context io;
    if (auto guard = pos_guard::registered_guard(db); guard && !bench::run(io, guard->warm_check_index()))
        state.SkipWithError("the guard's index did not build");
    auto held = std::make_shared<tezgaro::lan_kitchen::HeldKitchenDocs>();
    if (!bench::run(io, tezgaro::lan_kitchen::project_kitchen_tickets(db, held, std::nullopt, NOW)))
        state.SkipWithError("the first board failed");
    static int written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int n = written++;
        write_all(db, {fmt::format(
                          R"({{"_id":"kitchen-ticket:polled-{:06}","db_name":"kitchen_tickets","type":"kitchen_ticket","checkId":"check-polled-{:06}","tableName":"Masa 1","source":"POS","owner":"Ali","items":[{{"lineId":"l","name":"Adana","quantity":1}}],"printer":"Mutfak","placedAt":"{}"}})",
                          n, n, at(NOW - 1'000))});
        state.ResumeTiming();
        auto board = bench::run(io, tezgaro::lan_kitchen::project_kitchen_tickets(db, held, std::nullopt, NOW));
        if (!board) state.SkipWithError(board.error().message().c_str());
        benchmark::DoNotOptimize(board);
    }
}

void prefix_reads(benchmark::State& state, const History& h) {
    const dorvikdb::Database& db = store(h);
    boost::asio::io_context io;
    for (auto _ : state) {
        auto tickets = bench::run(io, tezgaro::primary_workers::store::fetch_docs_by_id_prefix(db, "kitchen-ticket:"));
        auto events = bench::run(io, tezgaro::primary_workers::store::fetch_docs_by_id_prefix(db, "kitchen-event:"));
        if (!tickets || !events) state.SkipWithError("a prefix read failed");
        benchmark::DoNotOptimize(tickets);
        benchmark::DoNotOptimize(events);
    }
}

void BM_ProjectBoard(benchmark::State& state) { project_board(state, EVENING); }
void BM_PrefixReadsOnly(benchmark::State& state) { prefix_reads(state, EVENING); }
void BM_ProjectBoard_YearOfHistory(benchmark::State& state) { project_board(state, YEAR); }
void BM_ProjectBoard_Unindexed(benchmark::State& state) { project_board(state, EVENING, false); }
BENCHMARK(BM_ProjectBoard_Unindexed)->Unit(benchmark::kMillisecond);
void BM_ProjectBoard_YearOfHistory_Unindexed(benchmark::State& state) { project_board(state, YEAR, false); }
void BM_PrefixReadsOnly_YearOfHistory(benchmark::State& state) { prefix_reads(state, YEAR); }
void BM_PolledBoard(benchmark::State& state) { polled_board(state, EVENING); }
void BM_PolledBoard_YearOfHistory(benchmark::State& state) { polled_board(state, YEAR); }

BENCHMARK(BM_ProjectBoard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrefixReadsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectBoard_YearOfHistory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PrefixReadsOnly_YearOfHistory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProjectBoard_YearOfHistory_Unindexed)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PolledBoard)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PolledBoard_YearOfHistory)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio (board / its prefix reads), evening: %.2f  (target <= 2)\n",
                reporter.ratio("BM_ProjectBoard", "BM_PrefixReadsOnly"));
    std::printf(
        "ratio (board / its prefix reads), a year of history: %.2f  (no target)\n",
        reporter.ratio("BM_ProjectBoard_YearOfHistory/iterations:3", "BM_PrefixReadsOnly_YearOfHistory/iterations:3"));
    std::printf("ratio (a poll with the last day held, a year of history / the evening's store): %.2f  (target <= 1.5)\n",
                reporter.ratio("BM_PolledBoard_YearOfHistory/iterations:20", "BM_PolledBoard/iterations:20"));
    benchmark::Shutdown();
    return 0;
}
