#include "subcommands_storage.hpp"

#include <tlvd/db.hpp>

#include <filesystem>

namespace dorvikdb::tool {

int run_verify(std::span<const std::string_view> args) {
    const auto path = path_argument("verify", args);
    if (!path) return EXIT_USAGE;
    // Opens an existing file only: verifying must never create one.
    auto db = tlvd::KvDatabaseBuilder().open(std::filesystem::path(*path));
    if (!db) {
        fmt::print(stderr, "dorvikdb verify: {}: {}\n", *path, db.error().to_string());
        return EXIT_REFUSED;
    }
    auto verified = db->verify();
    if (!verified) {
        fmt::print(stderr, "dorvikdb verify: {}: {}\n", *path, verified.error().to_string());
        return EXIT_REFUSED;
    }
    if (!*verified) {
        fmt::print(stderr, "dorvikdb verify: {}: checksum verification failed\n", *path);
        return EXIT_REFUSED;
    }
    fmt::print("{}: checksums verified\n", *path);
    return 0;
}

}  // namespace dorvikdb::tool
