// One incoming call through the caller-ID callback (five 256-unit UTF-16 texts decoded, the event built and
// handed to a counting application) beside glibc's iconv turning the same five texts from UTF-16LE into UTF-8,
// 100,000 calls each, in the same run.
#include "lib/caller_id/callback.hpp"
#include "lib/headless_app.hpp"

#include <benchmark/benchmark.h>

#include <iconv.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <string>

namespace {

using namespace tezgaro;

constexpr int64_t CALLS = 100'000;

// Five texts of 256 units each, Turkish letters among ASCII as a real number, name and time would mix them.
std::array<std::u16string, 5> call_texts() {
    const std::u16string pieces[5] = {u"C812A-Şube-", u"Hat 2 ", u"0532 123 45 67 ", u"19.12.2026 12:00 ",
                                      u"Müşteri: Gülşen Çağlayan Öztürk; "};
    std::array<std::u16string, 5> texts;
    for (size_t i = 0; i < texts.size(); ++i) {
        while (texts[i].size() < lib::caller_id::MAX_TEXT_UNITS) texts[i] += pieces[i];
        texts[i].resize(lib::caller_id::MAX_TEXT_UNITS);
    }
    return texts;
}

std::atomic<int64_t> events{0};

lib::HeadlessApp& counting_app() {
    static lib::HeadlessApp app(lib::HeadlessOptions{.data_folder = std::filesystem::temp_directory_path(),
                                                     .on_event =
                                                         [](std::string_view, const boost::json::value& payload) {
                                                             benchmark::DoNotOptimize(&payload);
                                                             events.fetch_add(1, std::memory_order_relaxed);
                                                         },
                                                     .runtime_threads = 1});
    return app;
}

void BM_CallerIdCallback(benchmark::State& state) {
    const auto texts = call_texts();
    lib::caller_id::store_event_handle(counting_app());
    events = 0;
    for (auto _ : state) {
        lib::caller_id::on_caller_id_call(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(),
                                          texts[4].c_str());
    }
    if (events.load() != state.iterations()) state.SkipWithError("a call did not become an event");
}

void BM_Iconv_Utf16leToUtf8(benchmark::State& state) {
    const auto texts = call_texts();
    iconv_t converter = ::iconv_open("UTF-8", "UTF-16LE");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::array<char, 4 * lib::caller_id::MAX_TEXT_UNITS> out{};
    for (auto _ : state) {
        for (const auto& text : texts) {
            char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
            size_t in_left = text.size() * 2;
            char* to = out.data();
            size_t out_left = out.size();
            ::iconv(converter, &in, &in_left, &to, &out_left);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    ::iconv_close(converter);
}

BENCHMARK(BM_CallerIdCallback)->Iterations(CALLS);
BENCHMARK(BM_Iconv_Utf16leToUtf8)->Iterations(CALLS);

}  // namespace

BENCHMARK_MAIN();
