// The firewall script compiled into the program, the status check cut out of it, and the allow script.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tezgaro::lan_firewall {

// The script file as it stands in the sources (UTF-8 with a byte-order mark); the installer runs it whole.
std::string_view lan_access_script();

inline constexpr std::string_view STATUS_SECTION_START = "# >>> Get-LanStatus";
inline constexpr std::string_view STATUS_SECTION_END = "# <<< Get-LanStatus";

// A script without its markers: a defective build, named by the missing marker.
struct ScriptError {
    std::string text;
};

// The text from the start marker up to, not including, the end marker; each searched in the whole text.
std::expected<std::string_view, ScriptError> lan_status_section(std::string_view script);

// The text as a PowerShell single-quoted literal: every ' doubled, nothing else escaped.
std::string powershell_quoted(std::string_view text);

// The section, then a call of Get-LanStatus with the program's path.
std::expected<std::string, ScriptError> lan_status_script(std::string_view script, std::string_view exe);

// The script the elevated PowerShell runs: the program's block rules open to any address and its earlier rule
// removed, the "Tezgaro POS" rule added; netsh when a cmdlet fails.
std::string allow_script(std::string_view exe);

// The one-line launcher around the encoded allow script.
std::string allow_launcher(std::string_view encoded_allow_script);

}  // namespace tezgaro::lan_firewall
