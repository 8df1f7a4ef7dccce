// Parse and write of a 1 MiB document with our JSON layer beside Boost.JSON on the same bytes.
#include "common/json.hpp"
#include "common/record.hpp"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <cstdint>
#include <string>

namespace {

// A document shaped like the program's traffic: objects of texts (some escaped, some Turkish), integers,
// amounts with fractions, booleans, nulls and small arrays.
const std::string& document() {
    // Built on the first call and kept for the whole run, so all the benchmarks that call it read
    // the same bytes and none builds them again.
    static const std::string text = [] {
        std::string out = "{\"rows\":[";
        // A fixed seed, so the numbers drawn do not change from run to run and the timings stay
        // comparable.
        std::uint64_t state = 42;
        const auto next = [&] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // Dropping the low 33 bits leaves a 31-bit number, at most 2147483647. The low bits of
            // such a generator repeat soonest, and the remainders taken below would otherwise rest
            // on them.
            return state >> 33;
        };
        // The size is tested before each row, so the rows stop once the text has reached 1,048,276
        // bytes; the 300 bytes held back leave room for the last one.
        for (int i = 0; out.size() < (1u << 20) - 300; ++i) {
            if (i > 0) out += ',';
            out += "{\"_id\":\"check-event:" + std::to_string(next()) + "\",\"type\":\"CheckItemAdded\",";
            // The literal is split after the two bytes of the first Turkish letter because the
            // next letter, f, is a hex digit and would be read as part of the escape.
            out +=
                "\"name\":\"Izgara k\xc3\xb6"
                "fte \\\"d\xc3\xbc\xc3\xbcr\xc3\xbcm\\\" no " +
                std::to_string(i % 97) + "\",";
            out += "\"amountKurus\":" + std::to_string(next() % 100000) + ",";
            out += "\"rate\":" + std::to_string(next() % 1000) + "." + std::to_string(next() % 100) + ",";
            // The quotient stays below 0.72 (2147483647 / 3e9), and to_string writes it with six
            // decimals, as 0.715828.
            out += "\"ratio\":" + std::to_string(static_cast<double>(next()) / 3e9) + ",";
            out += "\"voided\":" + std::string(i % 3 ? "false" : "true") + ",\"note\":null,";
            // The doubled backslash puts a two-character escape into the JSON text, which a parser
            // has to decode into a line feed.
            out += "\"tags\":[\"masa\",\"" + std::to_string(i % 40) + "\",\"salon\\n1\"],\"seq\":" + std::to_string(i);
            out += ",\"meta\":{\"deviceId\":\"term-" + std::to_string(i % 8) + "\",\"tenantId\":\"t1\"}}";
        }
        out += "]}";
        return out;
    }();
    return text;
}

void BM_parse_ours(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        // The parsed value dies at the end of each pass, so freeing its tree is timed along with
        // building it, here and in the Boost row.
        auto value = common::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_parse_boost(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto value = boost::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_write_ours(benchmark::State& state) {
    // Parsed once, outside the timed loop. The write benchmarks all start from a Boost value of
    // the same document, so their rows differ by the writer alone.
    const auto value = boost::json::parse(document());
    for (auto _ : state) {
        std::string out = common::json::to_string(value, common::json::MemberOrder::as_stored);
        benchmark::DoNotOptimize(out);
    }
    // The rate is counted on the source text's size, not on what was written, which gives all the
    // write rows the same base.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void BM_write_ours_sorted(benchmark::State& state) {
    const auto value = boost::json::parse(document());
    for (auto _ : state) {
        std::string out = common::json::canonical(value);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void BM_write_boost(benchmark::State& state) {
    const auto value = boost::json::parse(document());
    for (auto _ : state) {
        std::string out = boost::json::serialize(value);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

struct Small {
    std::int64_t seq = 0;
    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<Small>("Small", required("seq", &Small::seq));
    }
};

// A record whose unknown member nests 100,000 levels: skipped without building it and without a limit.
void BM_record_skip_deep_unknown(benchmark::State& state) {
    constexpr std::size_t depth = 100000;
    // The deep member comes before seq, so the decoder must get past all 200,000 brackets before
    // it reaches the one field it needs. The whole text is 200,017 bytes.
    const std::string text = "{\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"seq\":7}";
    for (auto _ : state) {
        auto record = common::json::decode<Small>(text);
        if (!record || record->seq != 7) state.SkipWithError("deep unknown member not skipped");
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_parse_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_boost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_ours_sorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_boost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_record_skip_deep_unknown)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the benchmarks registered above and takes the library's usual
// command-line flags.
BENCHMARK_MAIN();
