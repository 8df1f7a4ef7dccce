// The fixed texts of the allow script and of the launcher that runs it elevated. Byte for byte: the
// installer's script and the front end's expectations rest on them.
#pragma once

#include <string_view>

namespace tezgaro::lan_firewall {

// The program's inbound rules, found through their application filter with environment variables expanded.
inline constexpr std::string_view APP_INBOUND_RULES =
    "Get-NetFirewallApplicationFilter | Where-Object { $_.Program -and "
    "[Environment]::ExpandEnvironmentVariables($_.Program) -eq $exe } | Get-NetFirewallRule | "
    "Where-Object { $_.Direction -eq 'Inbound' }";

// Whether the rule in $_ lists the remote address Any.
inline constexpr std::string_view ANY_REMOTE_ADDRESS =
    "(@((Get-NetFirewallAddressFilter -AssociatedNetFirewallRule $_).RemoteAddress) -contains 'Any')";

// When a cmdlet fails: only the program's own rule renewed through netsh, whose exit code ends the script.
inline constexpr std::string_view NETSH_FALLBACK =
    "netsh advfirewall firewall delete rule name=\"Tezgaro POS\" dir=in program=\"$exe\" | Out-Null\n"
    "netsh advfirewall firewall add rule name=\"Tezgaro POS\" dir=in action=allow program=\"$exe\" enable=yes "
    "profile=any remoteip=localsubnet | Out-Null\n"
    "exit $LASTEXITCODE";

inline constexpr std::string_view NEW_RULE =
    "New-NetFirewallRule -DisplayName 'Tezgaro POS' -Direction Inbound -Action Allow -Program $exe -Profile Any "
    "-RemoteAddress LocalSubnet | Out-Null";

// The launcher: a hidden, elevated PowerShell running the encoded allow script, waited for; its exit code ends
// the launcher. A refused elevation makes Start-Process fail, which ends it with a non-zero code.
inline constexpr std::string_view LAUNCHER_BEFORE_SCRIPT =
    "$ErrorActionPreference='Stop'; $p = Start-Process -FilePath powershell -Verb RunAs -Wait -PassThru "
    "-WindowStyle Hidden -ArgumentList '-NoProfile','-NonInteractive','-ExecutionPolicy','Bypass',"
    "'-EncodedCommand','";
inline constexpr std::string_view LAUNCHER_AFTER_SCRIPT = "'; if (-not $p) { exit 1 }; exit $p.ExitCode";

}  // namespace tezgaro::lan_firewall
