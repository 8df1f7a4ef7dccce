// PowerShell started as a child process with an argument vector (never through a shell), its two output
// streams read to the end.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace tezgaro::lan_firewall {

struct PowerShellOutput {
    int exit_code = 0;  // 128 + the signal's number when a signal ended it
    std::string standard_output;
    std::string standard_error;
};

// Runs `powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass ARGS...` (found on PATH) with an empty
// standard input and waits for it, with no time limit. Nothing when it cannot be started.
std::optional<PowerShellOutput> run_powershell(std::span<const std::string> args);

}  // namespace tezgaro::lan_firewall
