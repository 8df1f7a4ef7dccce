// An inPOS order page of 10,000 summaries: read into its records and written again by the record codec, beside
// boost::json::parse and boost::json::serialize of the same text.
#include "support.hpp"

#include "common/record.hpp"
#include "inpos/records.hpp"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace json = common::json;
using tezgaro::inpos::InposPaginatedOrders;

constexpr int ITEMS = 10000;

// A reply as the service sends it: every member of each summary, Turkish and escaped names, whole and
// fractional amounts, some nulls. No undeclared members, so both sides write the same values.
const std::string& reply() {
    static const std::string text = [] {
        std::string out = "{\"items\":[";
        const char* statuses[] = {"PENDING", "OPEN", "LOCKED", "APPROVED", "CLOSED", "PROCESSED", "DECLINED"};
        for (int i = 0; i < ITEMS; ++i) {
            if (i > 0) out += ',';
            out += "{\"id\":\"6f1c2a9e-" + std::to_string(100000 + i) + "-4b1d\",";
            out += "\"name\":\"Masa " + std::to_string(i % 60) +
                " \xc3\x87"
                "ay ba\xc4\x9f\xc4\xb1 \\\"bah\xc3\xa7"
                "e\\\"\",";
            out += "\"no\":" + std::to_string(i + 1) + ",";
            out += "\"status\":\"" + std::string(statuses[i % 7]) + "\",";
            out += "\"totalAmount\":" + (i % 4 == 0 ? std::to_string(i % 900) : std::to_string(i % 900) + ".75") + ",";
            out += "\"subtotalAmount\":" + std::to_string(i % 1000) + ".5,";
            out += "\"createdAt\":\"2026-12-17T1" + std::to_string(i % 10) + ":04:05.123+03:00\",";
            out +=
                "\"note\":" + (i % 3 == 0 ? std::string("null") : "\"Ac\xc4\xb1 olsun\\n" + std::to_string(i) + "\"");
            out += '}';
        }
        out += "],\"totalCount\":10000,\"currentPage\":1,\"pageSize\":10000,\"totalPages\":1}";
        return out;
    }();
    return text;
}

void BM_read_records(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) {
        auto page = json::decode<InposPaginatedOrders>(text);
        if (!page || page->items.size() != ITEMS) state.SkipWithError("the reply did not read");
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_read_boost_parse(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) {
        auto value = boost::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_write_records(benchmark::State& state) {
    const auto page = json::decode<InposPaginatedOrders>(reply());
    if (!page) {
        state.SkipWithError("the reply did not read");
        return;
    }
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = json::encode(*page);
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_write_boost_serialize(benchmark::State& state) {
    const auto value = boost::json::parse(reply());
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = boost::json::serialize(value);
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BM_read_records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_boost_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_boost_serialize)->Unit(benchmark::kMillisecond);

// Keeps the time of every run so the comparison can be printed at the end.
void print_ratios(const bench::TimesReporter& times) {
    std::printf("\nratios (time of the records / time of Boost.JSON; below 1 is faster):\n");
    std::printf("  read 10,000 summaries   decode / parse      = %.2f  (target <= 2.0)\n",
                times.ratio("BM_read_records", "BM_read_boost_parse"));
    std::printf("  write them again        encode / serialize  = %.2f  (target <= 2.0)\n",
                times.ratio("BM_write_records", "BM_write_boost_serialize"));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter);
    benchmark::Shutdown();
    return 0;
}
