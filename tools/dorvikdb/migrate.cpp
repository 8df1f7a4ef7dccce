/*
 * Runs the file upgrade with the with_backup policy on the given path and prints its report as
 * JSON, or its error with the status EXIT_REFUSED.
 */
#include "subcommands_storage.hpp"

#include "dorvikdb/adapter_tlvd/upgrade.hpp"

namespace dorvikdb::tool {

int run_migrate(std::span<const std::string_view> args) {
    const auto path = path_argument("migrate", args);
    if (!path) return EXIT_USAGE;
    auto report = upgrade_file(std::filesystem::path(*path), UpgradePolicy::with_backup());
    if (!report) {
        fmt::print(stderr, "dorvikdb migrate: {}\n", report.error().message());
        return EXIT_REFUSED;
    }
    fmt::print("{}\n", upgrade_report_json(*report));
    return 0;
}

}  // namespace dorvikdb::tool
