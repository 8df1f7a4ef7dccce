// Rendering a 40-line payment receipt with its reconciliation, as the Receipt worker does for every payment,
// beside fmt::format of the same 40 lines into one string, in the same run.
#include "support.hpp"

#include "primary_workers/kitchen/print/layout.hpp"
#include "primary_workers/kitchen/print/receipt_lines.hpp"
#include "primary_workers/kitchen/print/receipt_text.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tezgaro::primary_workers::kitchen;

constexpr int LINES = 40;

struct Receipt {
    PaymentReceipt receipt;
    std::vector<double> exact;
    int64_t total = 0;
};

Receipt forty_lines() {
    Receipt r;
    r.receipt.table_name = "Bahçe 12";
    r.receipt.owner_id = "Ayşe Yılmaz";
    for (int i = 0; i < LINES; ++i) {
        const double quantity = 0.5 + (i % 7) * 0.25;
        const int64_t unit = 1250 + 37 * i;
        const double exact = std::round(static_cast<double>(unit) * quantity * 1e6) / 1e6;
        r.receipt.lines.push_back(
            {fmt::format("Şiş Köfte Porsiyon {}", i), quantity, unit, static_cast<int64_t>(std::floor(exact + 0.5))});
        r.exact.push_back(exact);
        r.total += r.receipt.lines.back().line_total_kurus;
    }
    r.total += 7;  // a few kuruş for the reconciliation to hand out
    r.receipt.total_kurus = r.total;
    return r;
}

std::tm local_time() {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 17;
    t.tm_hour = 18;
    t.tm_min = 5;
    return t;
}

void BM_RenderReceipt40Lines(benchmark::State& state) {
    const Receipt r = forty_lines();
    const std::tm t = local_time();
    for (auto _ : state) {
        PaymentReceipt receipt = r.receipt;
        reconcile_receipt_lines(receipt.lines, r.exact, r.total);
        benchmark::DoNotOptimize(render_payment_receipt(receipt, "TL", t));
    }
}

void BM_FmtFormat40Lines(benchmark::State& state) {
    const Receipt r = forty_lines();
    for (auto _ : state) {
        std::string text;
        for (const auto& line : r.receipt.lines)
            text += fmt::format("{} x {} {} TL   {} TL\n", line.quantity, line.name, line.unit_price_kurus,
                                line.line_total_kurus);
        benchmark::DoNotOptimize(text);
    }
}

BENCHMARK(BM_RenderReceipt40Lines);
BENCHMARK(BM_FmtFormat40Lines);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio (receipt / fmt::format of its lines): %.2f  (target <= 3)\n",
                reporter.ratio("BM_RenderReceipt40Lines", "BM_FmtFormat40Lines"));
    benchmark::Shutdown();
    return 0;
}
