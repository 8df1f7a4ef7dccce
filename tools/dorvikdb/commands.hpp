// The subcommands of the dorvikdb command. A subcommand is one file with one entry function; add it to the
// table in main.cpp.
#pragma once

#include <span>
#include <string_view>

namespace dorvikdb::tool {

struct Command {
    std::string_view name;
    std::string_view summary;
    // Takes the arguments after the subcommand's name; gives the exit status.
    int (*run)(std::span<const std::string_view> args);
};

int serve_main(std::span<const std::string_view> args);

}  // namespace dorvikdb::tool
