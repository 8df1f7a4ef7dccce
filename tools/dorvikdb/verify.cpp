/*
 * Opens the store read-only, has the library check it, and turns the outcome into an exit status
 * with one line of text.
 */
#include "subcommands_storage.hpp"

#include <tlvd/db.hpp>

#include <filesystem>

namespace dorvikdb::tool {

int run_verify(std::span<const std::string_view> args) {
    const auto path = path_argument("verify", args);
    if (!path) return EXIT_USAGE;
    // Verifying must never create or change the file it looks at.
    auto db = tlvd::KvDatabaseBuilder().set_read_only(true).open(std::filesystem::path(*path));
    if (!db) {
        fmt::print(stderr, "dorvikdb verify: {}: {}\n", *path, db.error().to_string());
        return EXIT_REFUSED;
    }
    auto verified = db->verify();
    if (!verified) {
        fmt::print(stderr, "dorvikdb verify: {}: {}\n", *path, verified.error().to_string());
        return EXIT_REFUSED;
    }
    // Two layers of result: the branch above handles a check that ended in an error, this one a
    // check that completed and answered false. Both give EXIT_REFUSED.
    if (!*verified) {
        fmt::print(stderr, "dorvikdb verify: {}: verification failed\n", *path);
        return EXIT_REFUSED;
    }
    fmt::print("{}: checksums and allocator state verified\n", *path);
    return 0;
}

}  // namespace dorvikdb::tool
