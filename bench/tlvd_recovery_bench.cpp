// The store's recovery after a kill on generated histories (bench/history) of each size: the bytes the open of a
// crash image reads (from /proc/self/io), beside the store file, and beside a check of every page of the same
// image (what the recovery read before commits listed the pages they wrote). The recovery must take the road of
// the page log: the allocators from a saved state of the user tables' pages, not from a walk of their branches.
// The crash image is the file as the kernel holds it after one more small durable commit, copied while the
// store is open: what a SIGKILL leaves.
#include "support.hpp"

#include "history/history.hpp"

#include <tlvd/db.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Scratch {
    fs::path dir;
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "tlvd-recovery-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

// A history of `days`, written through the real write path and closed cleanly: a copy of the kept one.
fs::path history_file(int days) {
    static std::map<int, fs::path> made;
    if (auto it = made.find(days); it != made.end()) return it->second;
    const fs::path path = scratch().dir / fmt::format("history-{}.tlvd", days);
    bench::history::copy_kept_history(days, path);
    made.emplace(days, path);
    return path;
}

void commit_one(const tlvd::KvDatabase& db, const std::string& value) {
    auto w = db.begin_write();
    if (!w) throw std::runtime_error(w.error().to_string());
    {
        auto t = w->open_table_str("bench_recovery");
        if (!t || !t->insert("last", value)) throw std::runtime_error("bench write failed");
    }
    if (!w->commit()) throw std::runtime_error("bench commit failed");
}

struct Opened {
    uint64_t bytes = 0;
    uint64_t check_bytes = 0;
    tlvd::RecoveryRoad road = tlvd::RecoveryRoad::None;
};

// Opens a crash image, then checks every page of it, counting the reads of each.
Opened open_image(const fs::path& image) {
    const uint64_t before = bench::bytes_read_so_far();
    auto db = tlvd::KvDatabaseBuilder().open(image);
    const uint64_t after = bench::bytes_read_so_far();
    if (!db) throw std::runtime_error("recovery failed: " + db.error().to_string());
    auto ok = db->verify();
    if (!ok || !*ok) throw std::runtime_error("the recovered image does not verify");
    return {after - before, bench::bytes_read_so_far() - after, db->recovery_road()};
}

const char* road_name(tlvd::RecoveryRoad road) {
    switch (road) {
        case tlvd::RecoveryRoad::None: return "none";
        case tlvd::RecoveryRoad::SavedState: return "saved state";
        case tlvd::RecoveryRoad::WrittenPages: return "written pages";
        case tlvd::RecoveryRoad::FullWalk: return "full walk";
        case tlvd::RecoveryRoad::PageLog: return "page log";
    }
    return "?";
}

void BM_Recovery(benchmark::State& state, int days) {
    const fs::path file = history_file(days);
    const fs::path image = scratch().dir / "crashed.tlvd";
    Opened opened;
    for (auto _ : state) {
        {
            auto db = tlvd::KvDatabaseBuilder().open(file);
            if (!db) throw std::runtime_error("cannot open " + file.string() + ": " + db.error().to_string());
            commit_one(*db, "after the history");
            fs::copy_file(file, image, fs::copy_options::overwrite_existing);
        }
        opened = open_image(image);
    }
    if (opened.road != tlvd::RecoveryRoad::PageLog)
        state.SkipWithError(fmt::format("recovered by {}", road_name(opened.road)).c_str());
    constexpr double MB = 1024.0 * 1024.0;
    const auto file_bytes = static_cast<double>(fs::file_size(image));
    state.counters["read_mb"] = static_cast<double>(opened.bytes) / MB;
    state.counters["every_page_read_mb"] = static_cast<double>(opened.check_bytes) / MB;
    state.counters["file_mb"] = file_bytes / MB;
    std::fprintf(stderr, "%d days: %.2f MB read of %.1f MB (checking every page: %.1f MB)\n", days,
                 static_cast<double>(opened.bytes) / MB, file_bytes / MB, static_cast<double>(opened.check_bytes) / MB);
    fs::remove(image);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const int days : bench::history::history_sizes()) {
        benchmark::RegisterBenchmark(fmt::format("BM_Recovery/days:{}", days).c_str(),
                                     [days](benchmark::State& state) { BM_Recovery(state, days); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
