#include "lib/restart.hpp"

#include "lib/updater/install_tree_private.hpp"

#include <spawn.h>

#include <cstring>
#include <system_error>

extern char** environ;

namespace tezgaro::lib {

LaunchInfo current_launch(int argc, char** argv) {
    LaunchInfo launch;
    std::error_code error;
    launch.executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error && argc > 0) launch.executable = std::filesystem::absolute(argv[0], error);
    // Started from its install tree, the program starts again through `current`: after an update, that is the
    // new version, not the file this copy runs from.
    if (argc > 0) {
        if (auto root = updater::install_root_of_launch(argv[0]))
            launch.executable = *root / updater::CURRENT_LINK / updater::PROGRAM_FILE;
    }
    launch.argv.assign(argv, argv + argc);
    return launch;
}

std::expected<void, std::string> spawn_launch(const LaunchInfo& launch) {
    std::vector<char*> args;
    for (const auto& arg : launch.argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Our descriptors are close-on-exec; closing everything above the standard three also covers ones a
    // library opened without the flag.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, launch.executable.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return std::unexpected("Program yeniden başlatılamadı: " + std::string(std::strerror(failed)));
    return {};
}

}  // namespace tezgaro::lib
