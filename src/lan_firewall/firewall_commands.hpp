// `lan_firewall_status` and `allow_lan_firewall`: the status check and the elevated rule through PowerShell.
// Where PowerShell cannot be started (every system but Windows) the status is "unknown" and allowing fails with
// powershell_unavailable.
#pragma once

#include "commands/dispatch.hpp"
#include "lan_firewall/powershell.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tezgaro::lan_firewall {

// What the commands reach outside the program: the running program's path and PowerShell.
struct FirewallHost {
    std::function<std::optional<std::string>()> program_path;
    std::function<std::optional<PowerShellOutput>(std::span<const std::string> args)> run_powershell;
};

// /proc/self/exe (invalid UTF-8 replaced) and the real PowerShell.
FirewallHost system_firewall_host();

// The running executable's full path; nothing when it cannot be read.
std::optional<std::string> program_path();

// The word Get-LanStatus printed, trimmed; nothing when the path is unknown or PowerShell did not start.
std::optional<std::string> query_lan_status(const FirewallHost& host);

// "blocked", "managed" or "ok" as the check answered; "unknown" when no check ran (the program's path unknown,
// PowerShell not started). Never fails.
std::string lan_firewall_status(const FirewallHost& host);

// A failed allow reaches the front end as its code alone: exe_unknown, powershell_unavailable or denied (and
// task_failed, from the dispatcher, for a failed task).
struct FirewallCommandError {
    std::string_view code;
};

// "allowed", "managed" or "blocked".
std::expected<std::string, FirewallCommandError> allow_lan_firewall(const FirewallHost& host);

void attach_lan_firewall_bodies(commands::CommandBodies& bodies, FirewallHost host = system_firewall_host());

}  // namespace tezgaro::lan_firewall
