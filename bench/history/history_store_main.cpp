// tzg-history-store --generator-version: prints the generator's version alone (what a kept store is keyed by).
// tzg-history-store FILE [--days N] [--checks N] [--tenant ID]: writes the generated history of N days (365 by
// default; every day closed, no menu of its own) into a new store file of the tenant, for a site that then seeds
// its own menu and opens its own day on it. Prints the documents written and the generator's version.
#include "history/history.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "tzg-history-store: %s\nusage: tzg-history-store FILE [--days N] [--checks N] [--tenant ID]\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("no store file given");
    if (std::string_view(argv[1]) == "--generator-version") {
        std::printf("%d\n", bench::history::GENERATOR_VERSION);
        return 0;
    }
    // "--help" or a mistyped option in the file's place must not become a 500 MB store of that name.
    if (std::string_view(argv[1]).starts_with("-")) return usage("the store file comes first");
    const std::string file = argv[1];
    bench::history::HistoryShape shape{.days = 365, .checks_per_day = 60, .close_last = true, .base_documents = false};
    for (int i = 2; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) return usage("an option without its value");
        const std::string value = argv[++i];
        if (name == "--tenant") {
            shape.tenant = value;
        } else if (name == "--days" || name == "--checks") {
            const int n = std::atoi(value.c_str());
            if (n <= 0) return usage("--days and --checks take a positive number");
            (name == "--days" ? shape.days : shape.checks_per_day) = n;
        } else {
            return usage("unknown option");
        }
    }
    if (shape.tenant.empty()) return usage("--tenant is blank");
    // A history is written into a new store only: on top of another it would clash with what is there.
    if (std::filesystem::exists(file)) return usage("the store file exists already");
    try {
        const auto written = bench::history::write_history_store(file, shape);
        std::printf("%zu documents, %d days, generator %d\n", written.documents, shape.days,
                    bench::history::GENERATOR_VERSION);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tzg-history-store: %s\n", e.what());
        std::filesystem::remove(file);
        return 1;
    }
    return 0;
}
