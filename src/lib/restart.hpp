// How the program starts itself again: from the executable it was started from (through `current` when it runs
// from its install tree), with the same arguments.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tezgaro::lib {

struct LaunchInfo {
    std::filesystem::path executable;  // resolved at start, before anything can replace the file
    std::vector<std::string> argv;
};

LaunchInfo current_launch(int argc, char** argv);

// Starts a new copy with this environment; it inherits no descriptor beyond the standard three.
std::expected<void, std::string> spawn_launch(const LaunchInfo& launch);

}  // namespace tezgaro::lib
