// TerminalRegistry::load of a `lan-terminals.json` of 1,000 terminals and 1,000 registered satellites, beside
// common::json::parse of the same bytes in the same run: the hub reads this file at every start, and reading it
// into the registry should cost no more than about twice a plain parse of it.
#include "support.hpp"
#include "temp_file.hpp"

#include "common/hex.hpp"
#include "common/json.hpp"
#include "lan_terminals/terminal_registry.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

using namespace tezgaro::lan_terminals;

// Used for both lists: this many paired terminals and as many registered satellites.
constexpr int TERMINALS = 1000;
// A fixed base time instead of the clock, so the file's bytes are the same in every run.
constexpr int64_t T0 = 1'767'225'600'000;

std::string file_bytes() {
    Persisted content;
    // The registered list is optional and has to exist before the loop appends to it.
    content.registered.emplace();
    for (int i = 0; i < TERMINALS; ++i) {
        const std::string n = std::to_string(i);
        // Terminal i and satellite i share a deviceId. For i = 5, lastSeen is T0 + 5,000 and
        // pairedAt is T0 - 5; only even i has an appVersion. The keys are distinct, so the map
        // ends up with exactly TERMINALS entries.
        content.terminals["kasa-" + n] = {
            .keyHash = common::sha256_hex("key-" + n),
            .lastSeen = T0 + i * 1'000,
            .pairedAt = T0 - i,
            .name = "Kasa " + n,
            .deviceId = "cihaz-" + n,
            .appVersion = i % 2 == 0 ? std::optional<std::string>("0.1.19") : std::nullopt};
        content.registered->push_back(
            {.deviceId = "cihaz-" + n, .name = "Kasa " + n, .tokenHash = common::sha256_hex("token-" + n)});
    }
    return common::json::encode(content);
}

// Made on the first call and kept until exit, so both benchmarks work from one file and its bytes.
const bench::TempFile& fixture() {
    static const bench::TempFile f("bench-registry", FILE_NAME, file_bytes());
    return f;
}

void BM_TerminalRegistryLoad1000(benchmark::State& state) {
    const bench::TempFile& f = fixture();
    for (auto _ : state) {
        // Loads from the path, so file access is part of this time, while the parse benchmark
        // starts from bytes in memory.
        TerminalRegistry registry = TerminalRegistry::load(f.path);
        // Catches a load that came back without its terminals, which would otherwise pass for a
        // fast one.
        if (registry.terminals().size() != TERMINALS) state.SkipWithError("the file did not load");
        benchmark::DoNotOptimize(registry);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));
}

void BM_JsonParse1000Terminals(benchmark::State& state) {
    const bench::TempFile& f = fixture();
    for (auto _ : state) {
        auto value = common::json::parse(f.bytes);
        if (!value) state.SkipWithError("the file did not parse");
        benchmark::DoNotOptimize(value);
    }
    // Both benchmarks count the same bytes, so their throughputs compare directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));
}

BENCHMARK(BM_TerminalRegistryLoad1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JsonParse1000Terminals)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A ratio of 2 means loading takes twice as long as parsing. It is reported only and does not
    // affect the exit code.
    std::printf("\nratio (registry load / parse): %.2f  (target <= 2)\n",
                reporter.ratio("BM_TerminalRegistryLoad1000", "BM_JsonParse1000Terminals"));
    benchmark::Shutdown();
    return 0;
}
