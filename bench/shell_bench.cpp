// The app scheme's handler serving a 1.5 MB front-end file stored Brotli-compressed (the size of the front end's
// main script), and every file of the shipped asset table once, each beside BrotliDecoderDecompress of the same
// stored bytes into buffers of the plain sizes, in the same run: what the handler adds to the decompression (URL
// reading, the table lookup) must stay small. The largest shipped file alone is printed beside them.
#include "lib/app_context.hpp"
#include "lib/scheme_assets.hpp"

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

namespace {

using namespace tezgaro;

constexpr size_t PLAIN_SIZE = 1'524'676;

// Script-like text: identifiers, keywords and punctuation from a fixed generator, about as compressible as a
// minified bundle.
std::string script_like(size_t size) {
    // Short words repeat often and so compress well; the numbered names mixed in below keep the
    // text from being a plain repetition.
    static const char* const words[] = {"function", "return",    "const", "let",   "if",  "else",    "this", "=>",
                                        "null",     "undefined", "await", "async", "new", "Promise", "then", "length",
                                        "push",     "value",     "state", "props", "{",   "}",       "(",    ")",
                                        ";",        ",",         ".",     "=",     "===", "+",       "[",    "]",
                                        "!",        "&&",        "||",    "?",     ":"};
    std::string out;
    // The last round can overshoot `size` by a few bytes: its longest addition is nine letters and
    // a separator. The spare 32 hold that, so the string never reallocates.
    out.reserve(size + 32);
    // The start value is fixed, so every run serves the same bytes. It must not be zero: the
    // shifts and xors below would then yield zero for ever.
    uint64_t x = 0x9e3779b97f4a7c15u;
    while (out.size() < size) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // About one round in five writes a name such as `_qf417`, the others a word of the table.
        // Each choice reads the state from another bit on, so that one does not simply follow from
        // the other.
        if (x % 5 == 0) {
            out += "_";
            out += static_cast<char>('a' + (x >> 8) % 26);
            out += static_cast<char>('a' + (x >> 16) % 26);
            out += std::to_string((x >> 24) % 1000);
        } else {
            out += words[(x >> 32) % std::size(words)];
        }
        out += (x >> 40) % 7 == 0 ? "\n" : " ";
    }
    // Cuts the overshoot, perhaps in the middle of a word. The length has to be exactly `size`,
    // since the baseline decodes into a buffer of PLAIN_SIZE and the throughput is reckoned from
    // it.
    out.resize(size);
    return out;
}

lib::AppContext bench_context() {
    auto context = lib::make_app_context();
    context.assets.emplace("/assets/index.js", lib::make_asset(script_like(PLAIN_SIZE), "text/javascript"));
    return context;
}

// Built at the first call and then shared, so both 1.5 MB benchmarks work on the same stored
// bytes. They call it before their loops, which keeps the compression out of the measured time.
const lib::AppContext& context() {
    static const lib::AppContext built = bench_context();
    return built;
}

void BM_SchemeServe_1_5MB(benchmark::State& state) {
    const auto& ctx = context();
    for (auto _ : state) {
        auto reply = lib::serve_scheme_request(ctx, "tezgaro://localhost/assets/index.js");
        if (reply.status != 200) state.SkipWithError("not served");
        benchmark::DoNotOptimize(reply.body.data());
    }
    // Counts plain bytes, not stored ones, as the baseline does, so the two throughputs can be
    // compared directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PLAIN_SIZE));
}

void BM_BrotliDecompress_1_5MB(benchmark::State& state) {
    const auto& stored = context().assets.at("/assets/index.js").stored;
    for (auto _ : state) {
        // Made anew in each round, so the allocation and the zero fill are timed together with the
        // decoding.
        std::string out(PLAIN_SIZE, '\0');
        // Goes in as the room in the buffer and comes back as the decoded length, so it has to be
        // set again before each call.
        size_t size = out.size();
        const auto result = BrotliDecoderDecompress(stored.size(), reinterpret_cast<const uint8_t*>(stored.data()),
                                                    &size, reinterpret_cast<uint8_t*>(out.data()));
        if (result != BROTLI_DECODER_RESULT_SUCCESS) state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PLAIN_SIZE));
}

// The shipped table as the program carries it: the build's own files, not the synthetic one above.
const lib::AppContext& shipped() {
    static const lib::AppContext built = lib::make_app_context();
    return built;
}

// One iteration serves the whole table, so the time is that of all files together, and `bytes`
// already sums over the iterations.
void BM_SchemeServe_ShippedAssets(benchmark::State& state) {
    const auto& ctx = shipped();
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const auto& [key, asset] : ctx.assets) {
            auto reply = lib::serve_scheme_request(ctx, "tezgaro://localhost" + key);
            if (reply.status != 200) state.SkipWithError("not served");
            benchmark::DoNotOptimize(reply.body.data());
            bytes += static_cast<int64_t>(asset.plain_size);
        }
    }
    state.SetBytesProcessed(bytes);
}

void BM_BrotliDecompress_ShippedAssets(benchmark::State& state) {
    const auto& ctx = shipped();
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const auto& [key, asset] : ctx.assets) {
            // `plain_size` must be the exact or a larger size: the decoder reports an error when
            // the output does not fit.
            std::string out(asset.plain_size, '\0');
            size_t size = out.size();
            const auto result =
                BrotliDecoderDecompress(asset.stored.size(), reinterpret_cast<const uint8_t*>(asset.stored.data()),
                                        &size, reinterpret_cast<uint8_t*>(out.data()));
            if (result != BROTLI_DECODER_RESULT_SUCCESS) state.SkipWithError("not decoded");
            benchmark::DoNotOptimize(out.data());
            bytes += static_cast<int64_t>(asset.plain_size);
        }
    }
    state.SetBytesProcessed(bytes);
}

void BM_SchemeServe_LargestShippedAsset(benchmark::State& state) {
    const auto& ctx = shipped();
    std::string largest;
    size_t size = 0;
    for (const auto& [key, asset] : ctx.assets) {
        // Name and size change together, so they always belong to the same file. Of equally large
        // files the first one met stays.
        if (asset.plain_size > size) std::tie(largest, size) = std::pair(key, asset.plain_size);
    }
    const std::string uri = "tezgaro://localhost" + largest;
    for (auto _ : state) {
        auto reply = lib::serve_scheme_request(ctx, uri);
        if (reply.status != 200) state.SkipWithError("not served");
        benchmark::DoNotOptimize(reply.body.data());
    }
    // Prints the chosen file's name beside the figure, as it can change with the build.
    state.SetLabel(largest);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

BENCHMARK(BM_SchemeServe_1_5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrotliDecompress_1_5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemeServe_ShippedAssets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrotliDecompress_ShippedAssets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemeServe_LargestShippedAsset)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
