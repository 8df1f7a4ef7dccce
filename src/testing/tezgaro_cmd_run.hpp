// Runs the built tezgaro-cmd with arguments already quoted for sh and a data folder of its own, keeping its
// standard output and standard error apart.
#pragma once

#include <unistd.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tezgaro::testing {

struct CmdOutput {
    std::string out, err;
    int status = -1;
};

inline CmdOutput run_tezgaro_cmd(const std::string& program, const std::string& args) {
    const auto home = std::filesystem::temp_directory_path() / ("tezgaro-cmd-run-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const auto err_file = home / "stderr";
    const std::string command =
        "XDG_DATA_HOME='" + home.string() + "' '" + program + "' " + args + " 2>'" + err_file.string() + "'";
    CmdOutput run;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
        const int status = ::pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::stringstream err;
    err << std::ifstream(err_file).rdbuf();
    run.err = err.str();
    std::filesystem::remove_all(home);
    return run;
}

}  // namespace tezgaro::testing
