/*
 * Picks the subcommand named by the first argument from a constant table and returns its status as
 * the program's own; usage() lists the same table.
 */
#include "commands.hpp"
#include "subcommands_storage.hpp"

#include <fmt/core.h>

#include <array>
#include <vector>

namespace {

// The size is written out, so a fifth row needs a 5 here.
constexpr std::array<dorvikdb::tool::Command, 4> COMMANDS{{
    {"serve", "serve the document database of a data folder over HTTP", dorvikdb::tool::serve_main},
    {"migrate", "upgrade an older database file, with a verified backup beside it", dorvikdb::tool::run_migrate},
    {"info", "print the information of a database file as JSON", dorvikdb::tool::run_info},
    {"verify", "check a database file: its checksums and allocator state", dorvikdb::tool::run_verify},
}};

int usage() {
    fmt::print(stderr, "usage: dorvikdb <command> [options]\n\ncommands:\n");
    for (const auto& command : COMMANDS) fmt::print(stderr, "  {:<10} {}\n", command.name, command.summary);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view name = argv[1];
    // For `dorvikdb serve --port 0` this holds "--port" and "0". The views point into argv.
    std::vector<std::string_view> args(argv + 2, argv + argc);
    for (const auto& command : COMMANDS) {
        if (command.name == name) return command.run(args);
    }
    fmt::print(stderr, "dorvikdb: unknown command `{}`\n", name);
    return usage();
}
