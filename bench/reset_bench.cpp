// A quarantining reset of a data folder with a 256 MiB store and 5,000 files under `backups/`, beside the bare
// rename of the store into the quarantine plus std::filesystem::remove_all of the same tree, in the same run:
// the reset's own steps (the stop, the purge, the entry checks, the folder made anew) should cost little
// beside the file system work they order.
#include "lib/headless_app.hpp"
#include "lib/reset/reset.hpp"

#include "common/file.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr off_t STORE_BYTES = off_t{256} << 20;
constexpr int BACKUP_FOLDERS = 50;
constexpr int FILES_PER_FOLDER = 100;  // 5,000 files
const std::string BACKUP_TEXT(512, 'b');

fs::path fresh_folder() {
    std::string pattern = (fs::temp_directory_path() / "tezgaro-bench-reset-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// The store's blocks really allocated, so that neither side meets a sparse file.
void seed(const fs::path& folder) {
    const auto store = folder / "alldata.tlvd";
    const int fd = ::open(store.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::posix_fallocate(fd, 0, STORE_BYTES) != 0) std::abort();
    ::close(fd);
    for (int d = 0; d < BACKUP_FOLDERS; ++d) {
        const auto day = folder / "backups" / ("day-" + std::to_string(d));
        fs::create_directories(day);
        for (int f = 0; f < FILES_PER_FOLDER; ++f) {
            // Plainly written: the seed is not timed, and 5,000 flushes would make it the run's longest part.
            std::ofstream(day / ("backup-" + std::to_string(f) + ".json"), std::ios::binary) << BACKUP_TEXT;
        }
    }
    if (!common::write_file_atomic(folder / "lan-terminals.json", "{}")) std::abort();
    if (!common::write_file_atomic(folder / "tenant.marker", "T1")) std::abort();
}

// Each iteration seeds the folder anew (not timed), runs `work` on it, and empties it again (not timed).
template <class Work>
void run_on_seeded_folder(benchmark::State& state, const fs::path& folder, Work work) {
    for (auto _ : state) {
        state.PauseTiming();
        seed(folder);
        state.ResumeTiming();
        work();
        state.PauseTiming();
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
        state.ResumeTiming();
    }
    fs::remove_all(folder);
}

void BM_QuarantiningReset(benchmark::State& state) {
    const auto folder = fresh_folder();
    tezgaro::lib::HeadlessApp app(tezgaro::lib::HeadlessOptions{.data_folder = folder, .runtime_threads = 1});
    const tezgaro::lib::reset::ResetDeps deps{.hub = {}, .log = [](std::string_view) {}};
    run_on_seeded_folder(state, folder, [&] {
        if (!tezgaro::lib::reset::reset_app_data(app, true, deps)) std::abort();
    });
}

void BM_RenameAndRemoveAll(benchmark::State& state) {
    const auto folder = fresh_folder();
    run_on_seeded_folder(state, folder, [&] {
        fs::create_directory(folder / "role-quarantine");
        fs::rename(folder / "alldata.tlvd", folder / "role-quarantine" / "alldata-1.tlvd");
        fs::remove_all(folder / "backups");
    });
}

}  // namespace

BENCHMARK(BM_QuarantiningReset)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenameAndRemoveAll)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
