// Cached page reads and file growth of the page store, each beside a plain pread/pwrite loop over
// the same pages of the same file.
#include "tree_store/cached_file.hpp"
#include "tree_store/page_store/page_manager.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace tlvd;

constexpr int NUM_PAGES = 1024;
constexpr uint64_t PAGE = 4096;

// mkstemp fills in the X characters inside the string's own buffer and creates an empty file. The
// descriptor is closed at once but the file stays, since the later open calls pass no O_CREAT. The
// caller removes it.
std::string temp_path() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tlvd-bench-XXXXXX").string();
    ::close(::mkstemp(tmpl.data()));
    return tmpl;
}

// With create, the file is cut to zero bytes and the store may initialize it, so each call starts
// afresh. Without it, the contents stay and initializing is not allowed. A failure aborts in both
// cases.
std::shared_ptr<PageStore> open_store(const std::string& path, bool create) {
    if (create) std::filesystem::resize_file(path, 0);
    auto backend = FileBackend::lock_file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!backend) std::abort();
    PageStoreOptions o;
    o.allow_initialize = create;
    auto store = PageStore::open(std::move(*backend), o);
    if (!store) std::abort();
    return *store;
}

// A committed store of NUM_PAGES pages, and their byte offsets.
struct Fixture {
    // Declared first, so the file exists before the constructor body opens it.
    std::string path = temp_path();
    std::vector<PageNumber> pages;
    std::vector<uint64_t> offsets;

    Fixture() {
        // A local handle, dropped when the constructor ends, before a read benchmark opens the
        // same file. Only the page numbers and offsets are kept.
        auto store = open_store(path, true);
        if (!store->mark_in_use()) std::abort();
        auto t = PageTrackingPolicy::ignore();
        for (int i = 0; i < NUM_PAGES; ++i) {
            auto p = store->allocate(PAGE, t);
            if (!p) std::abort();
            // The index is cut to eight bits, so page 300 holds 44. One pass over the 1024 first
            // bytes adds up to 130,560.
            p->memory_mut()[0] = static_cast<uint8_t>(i);
            pages.push_back(p->get_page_number());
        }
        if (!store->commit(std::nullopt, std::nullopt, std::nullopt, 1, false, true)) std::abort();
        // Taken after all allocations, so the offsets follow the layout the file ended with. The
        // 64-bit cast keeps the header size from being multiplied in 32 bits.
        const FileLayout l = store->layout();
        for (const auto& p : pages) {
            offsets.push_back(p.byte_range(static_cast<uint32_t>(PAGE), l.full_region_layout().len(),
                                           uint64_t{l.header_pages()} * PAGE)
                                  .first);
        }
    }
    ~Fixture() { std::filesystem::remove(path); }
};

// Built on first use and shared by both read benchmarks; its destructor removes the file at
// program exit.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// One iteration is a pass over all 1024 pages, 4 MiB. The store is opened once before the loop, so
// what it holds in memory carries over from pass to pass.
void BM_CachedPageRead(benchmark::State& state) {
    Fixture& f = fixture();
    auto store = open_store(f.path, false);
    uint64_t sum = 0;
    for (auto _ : state) {
        for (const auto& p : f.pages) {
            auto page = store->get_page_with_source(p, ReadSource::Committed);
            sum += page->memory()[0];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * NUM_PAGES);
    state.SetBytesProcessed(state.iterations() * NUM_PAGES * PAGE);
}
BENCHMARK(BM_CachedPageRead);

void BM_PreadLoop(benchmark::State& state) {
    Fixture& f = fixture();
    const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buf(PAGE);
    uint64_t sum = 0;
    for (auto _ : state) {
        for (uint64_t off : f.offsets) {
            // Each read copies a full page into the same buffer; a short read aborts instead of
            // being counted as a page.
            if (::pread(fd, buf.data(), PAGE, static_cast<off_t>(off)) != static_cast<ssize_t>(PAGE)) std::abort();
            sum += buf[0];
        }
    }
    ::close(fd);
    // Using the sum keeps the compiler from dropping the reads.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * NUM_PAGES);
    state.SetBytesProcessed(state.iterations() * NUM_PAGES * PAGE);
}
BENCHMARK(BM_PreadLoop);

// Allocating, filling and committing pages in a new store, growing the file as it goes.
void BM_FileGrowth(benchmark::State& state) {
    const std::string path = temp_path();
    const auto count = static_cast<int>(state.range(0));
    uint64_t file_bytes = 0;
    for (auto _ : state) {
        // Opening the store anew and dropping it at the end of the pass are both inside the
        // timing.
        auto store = open_store(path, true);
        if (!store->mark_in_use()) std::abort();
        auto t = PageTrackingPolicy::ignore();
        for (int i = 0; i < count; ++i) {
            auto p = store->allocate(PAGE, t);
            if (!p) std::abort();
            p->memory_mut()[1] = 1;
        }
        if (!store->commit(std::nullopt, std::nullopt, std::nullopt, 1, false, false)) std::abort();
        file_bytes = store->layout().len();
    }
    std::filesystem::remove(path);
    state.counters["file_bytes"] = static_cast<double>(file_bytes);
    state.SetItemsProcessed(state.iterations() * count);
}
// The argument is the page count: 4 MiB and 32 MiB of pages.
BENCHMARK(BM_FileGrowth)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

// The same pages written with pwrite into a file grown by doubling, then one fsync.
void BM_PwriteGrowth(benchmark::State& state) {
    const std::string path = temp_path();
    const auto count = static_cast<uint64_t>(state.range(0));
    std::vector<uint8_t> page(PAGE, 0);
    page[1] = 1;
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
        // This is 388 pages. Writing starts at page 135, so 253 pages fit before the first
        // doubling; 1024 pages need two doublings and 8192 need five.
        uint64_t len = 1589248;
        if (::ftruncate(fd, static_cast<off_t>(len)) != 0) std::abort();
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t off = 135 * PAGE + i * PAGE;
            // Checked before each single page, so one doubling is always enough to make room.
            if (off + PAGE > len) {
                len *= 2;
                if (::ftruncate(fd, static_cast<off_t>(len)) != 0) std::abort();
            }
            if (::pwrite(fd, page.data(), PAGE, static_cast<off_t>(off)) != static_cast<ssize_t>(PAGE)) std::abort();
        }
        ::fsync(fd);
        ::close(fd);
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_PwriteGrowth)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
