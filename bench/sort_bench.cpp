// The event order of a check fold over 100,000 event documents, beside std::stable_sort of the same three keys
// taken out of the documents before the clock starts.
#include "support.hpp"

#include "primary_workers/event_order.hpp"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace json = boost::json;

constexpr int EVENTS = 100000;

// Events as the registers write them: one business day of times with millisecond steps, many events in the same
// millisecond from different terminals, a few without a terminal, ids unique.
const std::vector<json::value>& events() {
    // Filled once, at the first call, and constant afterwards. The pointers and string views that
    // both benchmarks take into these documents rely on that.
    static const std::vector<json::value> docs = [] {
        // The fixed seed gives the same documents in every run.
        std::mt19937_64 random(20261217);
        std::vector<json::value> out;
        out.reserve(EVENTS);
        const char* types[] = {"ticket_line_added", "payment_recorded", "ticket_opened", "line_voided"};
        for (int i = 0; i < EVENTS; ++i) {
            // A multiple of 50 from 0 to 28,799,950, so 100,000 events share 576,000 possible
            // times and some fall together. The largest gives 16:59:59.950, as the day starts at
            // 09:00.
            const uint64_t ms = random() % (8 * 3600 * 1000 / 50) * 50;  // ties on purpose
            char time[40];
            // Zero-padded fields of fixed width make the byte order of the texts their order in
            // time, which the baseline's plain comparison needs.
            std::snprintf(time, sizeof time, "2026-12-17T%02u:%02u:%02u.%03uZ", unsigned(9 + ms / 3600000),
                          unsigned(ms / 60000 % 60), unsigned(ms / 1000 % 60), unsigned(ms % 1000));
            json::object doc;
            // The random part keeps the id order apart from the order of creation; the index at
            // the end makes each id unique.
            doc["_id"] = "evt-" + std::to_string(random() % 1000000000) + "-" + std::to_string(i);
            doc["db_name"] = "check_events";
            doc["eventType"] = types[i % 4];
            doc["aggregateId"] = "check-" + std::to_string(i % 50);
            doc["businessDayId"] = "bd-2026-12-17";
            doc["occurredAt"] = time;
            // Events 0, 17, 34 and so on get no terminal. The baseline reads that as an empty
            // text, which sorts before any terminal of the same time.
            if (i % 17 != 0) doc["terminalId"] = "T-" + std::to_string(random() % 6);
            doc["operationId"] = "op-" + std::to_string(i);
            doc["schemaVersion"] = 2;
            doc["payload"] = json::object{{"quantity", 1}, {"unitPrice", 4500}, {"productId", "p-12"}};
            out.emplace_back(std::move(doc));
        }
        return out;
    }();
    return docs;
}

// Pointers only: the sort under test reorders these and leaves the documents where they are.
std::vector<const json::value*> input_refs() {
    std::vector<const json::value*> refs;
    for (const auto& doc : events()) refs.push_back(&doc);
    return refs;
}

void BM_event_order(benchmark::State& state) {
    const auto input = input_refs();
    for (auto _ : state) {
        // The sort works in place, so each round needs a fresh unsorted copy. The copy is timed
        // here and in the baseline alike.
        std::vector<const json::value*> refs = input;
        tezgaro::primary_workers::sort_events_by_event_order(refs);
        benchmark::DoNotOptimize(refs.data());
    }
    state.SetItemsProcessed(state.iterations() * EVENTS);
}

// A missing or non-text member gives an empty view. The view points into the document and copies
// nothing.
std::string_view text_of(const json::value& doc, std::string_view name) {
    const auto* member = doc.as_object().if_contains(name);
    return member != nullptr && member->is_string() ? std::string_view(member->get_string()) : std::string_view();
}

struct Keys {
    std::string_view occurred_at, terminal_id, id;
    const json::value* doc;
};

void BM_stable_sort_extracted_keys(benchmark::State& state) {
    std::vector<Keys> input;
    for (const auto* doc : input_refs()) {
        input.push_back({text_of(*doc, "occurredAt"), text_of(*doc, "terminalId"), text_of(*doc, "_id"), doc});
    }
    for (auto _ : state) {
        std::vector<Keys> keys = input;
        // Time decides first, then terminal, then id. As ids are unique, no two entries compare
        // equal and the result is fully determined.
        std::stable_sort(keys.begin(), keys.end(), [](const Keys& a, const Keys& b) {
            if (const int c = a.occurred_at.compare(b.occurred_at); c != 0) return c < 0;
            if (const int c = a.terminal_id.compare(b.terminal_id); c != 0) return c < 0;
            return a.id.compare(b.id) < 0;
        });
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * EVENTS);
}

// Both need the same unit, because the ratio divides the times as reported in each benchmark's own
// unit.
BENCHMARK(BM_event_order)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stable_sort_extracted_keys)->Unit(benchmark::kMillisecond);

// Keeps the time of every run so the comparison can be printed at the end.
void print_ratio(const bench::TimesReporter& times) {
    // The names must match the registered functions. When a filter leaves one of them out, the
    // ratio prints as -1.00.
    std::printf("\nratio (event order / stable_sort of extracted keys): %.2f  (target <= 1.5)\n",
                times.ratio("BM_event_order", "BM_stable_sort_extracted_keys"));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, which is what fills the reporter with times.
    print_ratio(reporter);
    benchmark::Shutdown();
    return 0;
}
