/*
 * Times the upgrade of a generated old-format file of 10,000 documents, with a backup kept. The
 * old file is built and written once, and each iteration upgrades a new copy of it, because the
 * upgrade changes the file it is given. Peak memory and the old file's size are reported as
 * counters beside the time.
 */
#include "legacy_file_generator.hpp"

#include "dorvikdb/adapter_tlvd/upgrade.hpp"
#include "dorvikdb/document.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <string>

namespace {

using dorvikdb::testing::hash32;
using dorvikdb::testing::legacy_body_json;
using dorvikdb::testing::LegacyFile;
using dorvikdb::testing::LegacyNode;

constexpr int DOCS = 10'000;

// Every document has two generations; every fourth is spelled with capitals, every tenth carries an
// attachment under an old NUL key, every hundredth is a "_local/" document.
LegacyFile old_file() {
    LegacyFile file(0);
    for (int i = 0; i < DOCS; ++i) {
        const bool upper = i % 4 == 0;
        const std::string id = (i % 100 == 0 ? "_local/doc" : "doc") + std::to_string(i);
        // Each document takes two numbers of its own, so no two generations share a hash input:
        // document 7 uses 14 and 15.
        const std::string first = hash32(2 * i, upper), second = hash32(2 * i + 1, upper);
        file.doc(id, {{1, LegacyNode{first, "missing", false, {LegacyNode{second, "available", false, {}}}}}}, i + 1)
            .change(i + 1, id);
        std::map<std::string, std::string> attachments;
        if (i % 10 == 0) {
            const std::string bytes = "attachment " + std::to_string(i);
            file.attachment(id + std::string(1, '\0') + "file.txt", bytes);
            // The body lists the digest of the same bytes that were stored under the NUL key, so
            // the two must be changed together.
            attachments["file.txt"] = dorvikdb::attachment_digest(bytes);
        }
        file.body(id, "2-" + second,
                  legacy_body_json(R"({"type":"order","table":)" + std::to_string(i % 40) +
                                       R"(,"items":[{"name":"çay","qty":2},{"name":"simit","qty":1}]})",
                                   false, attachments));
    }
    return file;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so this is MiB. It is the peak of the whole process, building
    // the old file included.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_UpgradeTenThousandDocuments(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("dorvikdb-upgrade-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto pristine = dir / "pristine.tlvd";
    const auto path = dir / "alldata.tlvd";
    if (auto written = old_file().write(pristine); !written) {
        state.SkipWithError(written.error().c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // copy_file without options fails if the target exists, so the upgraded file goes first,
        // and the last backup with it.
        std::filesystem::remove(path);
        std::filesystem::remove(dir / "alldata.tlvd.dorvikdb-0.4.bak");
        std::filesystem::copy_file(pristine, path);
        state.ResumeTiming();
        auto report = dorvikdb::upgrade_file(path, dorvikdb::UpgradePolicy::with_backup());
        if (!report || !report->upgraded) {
            state.SkipWithError(report ? "not upgraded" : report.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(report->doc_count);
    }
    state.counters["peak_rss_mb"] = peak_rss_mb();
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(pristine)) / (1 << 20);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_UpgradeTenThousandDocuments)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
