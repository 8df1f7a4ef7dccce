// A `lan-terminals.json` of 10,000 terminals read through the registry file and filtered by
// retain_valid_terminals, beside the same read alone in the same run: the hub filters the file at every start,
// and the filter should add no more than a fifth to the read.
#include "support.hpp"
#include "temp_file.hpp"

#include "common/hex.hpp"
#include "common/json.hpp"
#include "lan_hub/registry_file.hpp"
#include "lan_terminals/selections.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

using namespace tezgaro;
using namespace tezgaro::lan_terminals;

constexpr int TERMINALS = 10'000;
constexpr int64_t T0 = 1'767'225'600'000;

// Mostly good entries, as a real file holds; every 50th is dropped by a rule, every 7th is unnamed and every 5th
// has no pairing time, so the filter does each of its repairs.
TerminalRecord record_of(int i) {
    const std::string n = std::to_string(i);
    return {.keyHash = i % 50 == 49 ? "not a digest" : common::sha256_hex("key-" + n),
            .lastSeen = T0 + i * 1'000,
            .pairedAt = i % 5 == 0 ? 0 : T0 - i,
            .name = i % 7 == 0 ? std::string(" \t") : "Kasa " + n,
            .deviceId = "cihaz-" + n,
            .appVersion = "0.1.19"};
}

int valid_terminals() {
    int valid = 0;
    for (int i = 0; i < TERMINALS; ++i) valid += i % 50 == 49 ? 0 : 1;
    return valid;
}

std::string file_bytes() {
    Persisted content;
    for (int i = 0; i < TERMINALS; ++i) content.terminals["kasa-" + std::to_string(i)] = record_of(i);
    return common::json::encode(content);
}

const bench::TempFile& fixture() {
    static const bench::TempFile f("bench-selections", FILE_NAME, file_bytes());
    return f;
}

void BM_LoadAndRetainValid10kTerminals(benchmark::State& state) {
    const bench::TempFile& f = fixture();
    const size_t expected = static_cast<size_t>(valid_terminals());
    for (auto _ : state) {
        lan_hub::RegistryFile file(f.path);
        std::optional<Persisted> content = file.load<Persisted>();
        if (!content) {
            state.SkipWithError("the file did not load");
            break;
        }
        Terminals kept = retain_valid_terminals(std::move(content->terminals));
        if (kept.size() != expected) state.SkipWithError("the filter kept the wrong terminals");
        benchmark::DoNotOptimize(kept);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));
}

void BM_CodecRead10kTerminals(benchmark::State& state) {
    const bench::TempFile& f = fixture();
    for (auto _ : state) {
        lan_hub::RegistryFile file(f.path);
        std::optional<Persisted> content = file.load<Persisted>();
        if (!content || content->terminals.size() != TERMINALS) state.SkipWithError("the file did not load");
        benchmark::DoNotOptimize(content);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));
}

BENCHMARK(BM_LoadAndRetainValid10kTerminals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecRead10kTerminals)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio (read and filter / read): %.2f  (target <= 1.2)\n",
                reporter.ratio("BM_LoadAndRetainValid10kTerminals", "BM_CodecRead10kTerminals"));
    benchmark::Shutdown();
    return 0;
}
