// The storage subcommands of the dorvikdb command: `migrate PATH` upgrades an older database file with a
// verified backup, `info PATH` prints the database information as JSON, `verify PATH` checks the store's
// checksums and allocator state. info and verify only read the file. Each takes the arguments after its name and gives
// the exit status: 0 done, 1 refused or failed (the reason on stderr), 2 wrong usage.
#pragma once

#include <fmt/core.h>

#include <optional>
#include <span>
#include <string_view>

namespace dorvikdb::tool {

int run_migrate(std::span<const std::string_view> args);
int run_info(std::span<const std::string_view> args);
int run_verify(std::span<const std::string_view> args);

inline constexpr int EXIT_REFUSED = 1;
inline constexpr int EXIT_USAGE = 2;

// The one PATH argument of a storage subcommand; none (after printing the usage) otherwise.
inline std::optional<std::string_view> path_argument(std::string_view command, std::span<const std::string_view> args) {
    if (args.size() == 1 && !args[0].empty() && !args[0].starts_with("-")) return args[0];
    fmt::print(stderr, "usage: dorvikdb {} PATH\n", command);
    return std::nullopt;
}

}  // namespace dorvikdb::tool
