// Reading back the stored kitchen tickets and events, as a kitchen planning cycle does on every pass: the
// workers' readers (object checks, the printers' null rule) beside the records' bare decode of the same parsed
// values, in the same run. The readers should cost little more than the decode they wrap.
#include "support.hpp"

#include "primary_workers/kitchen/document_readers.hpp"

#include <common/json.hpp>
#include <common/record.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tezgaro::primary_workers::kitchen;

// With three events per ticket, one pass reads 1,000 tickets and 3,000 events.
constexpr int TICKETS = 1000;
// Must not exceed the number of entries in event()'s STATUSES, which this count indexes without a
// bound check.
constexpr int EVENTS_PER_TICKET = 3;

// Holds values that are already parsed, so neither benchmark's time includes parsing text.
struct Stored {
    std::vector<boost::json::value> tickets;
    std::vector<boost::json::value> events;
};

// The result depends only on n and the generator's state. Each call takes nine draws, one for the
// owner and two for each of the four lines, so adding a draw changes every later ticket.
KitchenTicketDoc ticket(int n, std::mt19937_64& random) {
    const std::string key = "pos-A" + std::to_string(n);
    const std::string printer = n % 2 == 0 ? "Mutfak" : "Bar";
    // Integer division puts three neighbouring tickets on one check: 3, 4 and 5 all get "check-1".
    // Table numbers wrap after 39, so ticket 41 sits at "Masa 1".
    KitchenTicketDoc t{._id = kitchen_ticket_id(key, printer),
                       .db_name = "kitchen_tickets",
                       .type = "kitchen_ticket",
                       .checkId = "check-" + std::to_string(n / 3),
                       .tableName = "Masa " + std::to_string(n % 40),
                       .source = "POS",
                       .owner = "garson-" + std::to_string(random() % 5),
                       .printer = printer,
                       .placedAt = "2026-12-17T18:05:09.123Z",
                       .terminalId = "T-1"};
    for (int line = 1; line <= 4; ++line) {
        KitchenTicketItem item{.lineId = "line-A" + std::to_string(n) + "-line-" + std::to_string(line),
                               .name = "Ürün " + std::to_string(random() % 60),
                               .quantity = 1 + random() % 3};
        if (line == 1) item.extras = std::vector<std::string>{"Acı", "Soğansız"};
        if (line == 2) item.note = "az pişmiş";
        t.items.push_back(std::move(item));
    }
    return t;
}

// Copies the ticket's _id and checkId, so each event points at a ticket in the same set. Here n
// picks the status, and only n == 0, the failed dispatch, carries a detail.
KitchenEventDoc event(const KitchenTicketDoc& t, int n) {
    static constexpr std::string_view STATUSES[] = {"DISPATCH_FAILED", "RESEND_REQUESTED", "DISPATCHED"};
    const std::string status(STATUSES[n]);
    return KitchenEventDoc{._id = kitchen_event_id(t._id, status, 1u),
                           .db_name = "kitchen_events",
                           .type = "kitchen_event",
                           .ticketId = t._id,
                           .checkId = t.checkId,
                           .status = status,
                           .kitchenDeviceId = "primary-01",
                           .occurredAt = "2026-12-17T18:05:10.000Z",
                           .attempt = 1,
                           .detail = n == 0 ? std::optional<std::string>("bağlantı kurulamadı") : std::nullopt};
}

// The documents as the store gives them back: parsed from their stored bytes, with a revision.
boost::json::value stored(std::string bytes) {
    auto value = *common::json::parse(bytes);
    value.as_object()["_rev"] = "1-3f2a";
    return value;
}

// Built once, on the first call, and shared by both benchmarks, so they read the very same values.
const Stored& day() {
    static const Stored built = [] {
        // The fixed seed makes every run build the same documents, which keeps runs comparable.
        std::mt19937_64 random(20261217);
        Stored out;
        for (int n = 0; n < TICKETS; ++n) {
            const auto t = ticket(n, random);
            out.tickets.push_back(stored(write_kitchen_ticket(t)));
            // A ticket's events stay together in status order: those of ticket 2 are at indexes 6,
            // 7 and 8.
            for (int e = 0; e < EVENTS_PER_TICKET; ++e) out.events.push_back(stored(write_kitchen_event(event(t, e))));
        }
        return out;
    }();
    return built;
}

void BM_ReadKitchenDocs(benchmark::State& state) {
    // Fetched before the loop, so building the documents is not timed.
    const Stored& input = day();
    for (auto _ : state) {
        const auto tickets = read_kitchen_tickets(input.tickets);
        const auto events = read_kitchen_events(input.events);
        // A reader that dropped documents would look faster than it is, so a short count marks the
        // run as failed.
        if (tickets.size() != TICKETS || events.size() != TICKETS * EVENTS_PER_TICKET) {
            state.SkipWithError("the stored documents did not read");
        }
        benchmark::DoNotOptimize(tickets.data());
        benchmark::DoNotOptimize(events.data());
    }
    state.SetItemsProcessed(state.iterations() * TICKETS * (1 + EVENTS_PER_TICKET));
}

void BM_DecodeValueKitchenDocs(benchmark::State& state) {
    const Stored& input = day();
    for (auto _ : state) {
        // Declared inside the loop so that allocating and freeing the results is timed, as it is
        // for the readers' results.
        std::vector<KitchenTicketDoc> tickets;
        std::vector<KitchenEventDoc> events;
        // Room for every document up front keeps regrowth of the vectors out of the baseline.
        tickets.reserve(input.tickets.size());
        events.reserve(input.events.size());
        for (const auto& doc : input.tickets) {
            if (auto t = common::json::decode_value<KitchenTicketDoc>(doc)) tickets.push_back(std::move(*t));
        }
        for (const auto& doc : input.events) {
            if (auto e = common::json::decode_value<KitchenEventDoc>(doc)) events.push_back(std::move(*e));
        }
        benchmark::DoNotOptimize(tickets.data());
        benchmark::DoNotOptimize(events.data());
    }
    // The same 4,000 documents per iteration as the readers' benchmark, so the two item rates
    // compare directly.
    state.SetItemsProcessed(state.iterations() * TICKETS * (1 + EVENTS_PER_TICKET));
}

BENCHMARK(BM_ReadKitchenDocs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeValueKitchenDocs)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered functions. The target is only printed: 2.6 ms against
    // 2.0 ms would show 1.30, and a higher ratio still exits with 0.
    std::printf("\nratio (readers / bare decode): %.2f  (target <= 1.3)\n",
                reporter.ratio("BM_ReadKitchenDocs", "BM_DecodeValueKitchenDocs"));
    benchmark::Shutdown();
    return 0;
}
