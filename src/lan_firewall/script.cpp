/*
 * Assembles PowerShell source as plain text from a marked section, fixed pieces and the program's
 * path. The path enters each script once, as a quoted literal, and the allow script refers to it
 * afterwards as $exe. Nothing is run or encoded here.
 */
#include "lan_firewall/script_private.hpp"

#include "lan_firewall/allow_texts_private.hpp"

namespace tezgaro::lan_firewall {

std::expected<std::string_view, ScriptError> lan_status_section(std::string_view script) {
    const size_t start = script.find(STATUS_SECTION_START);
    if (start == std::string_view::npos) return std::unexpected(ScriptError{"Get-LanStatus başlangıç işareti"});
    // Searched in the whole text, as the start is: an end marker that stands before the start marker leaves
    // no section either.
    const size_t end = script.find(STATUS_SECTION_END);
    if (end == std::string_view::npos || end < start) {
        return std::unexpected(ScriptError{"Get-LanStatus bitiş işareti"});
    }
    return script.substr(start, end - start);
}

std::string powershell_quoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted.push_back(c);
        // O'Neil becomes 'O''Neil', so a quote in a path cannot end the literal early.
        if (c == '\'') quoted.push_back('\'');
    }
    quoted.push_back('\'');
    return quoted;
}

std::expected<std::string, ScriptError> lan_status_script(std::string_view script, std::string_view exe) {
    auto section = lan_status_section(script);
    if (!section) return std::unexpected(std::move(section.error()));
    std::string text(*section);
    // The section is cut right before its end marker, so the line break keeps the call on a line
    // of its own.
    text.append("\nGet-LanStatus ");
    text.append(powershell_quoted(exe));
    text.push_back('\n');
    return text;
}

std::string allow_script(std::string_view exe) {
    // Stop turns a cmdlet's error into one that catch receives. $exe is set before the try because
    // the fallback needs it too.
    std::string text = "$ErrorActionPreference='Stop'\n$exe = ";
    text.append(powershell_quoted(exe));
    text.append("\ntry {\n");
    text.append(APP_INBOUND_RULES);
    // Block rules go first, since in Windows Firewall a matching block outweighs an allow. Those
    // limited to particular addresses stay.
    text.append(" | Where-Object { [string]$_.Action -eq 'Block' -and ");
    text.append(ANY_REMOTE_ADDRESS);
    text.append(" } | Remove-NetFirewallRule\n");
    text.append(APP_INBOUND_RULES);
    // Removing the earlier rule of the same name keeps repeated runs from piling up duplicates.
    text.append(" | Where-Object { $_.DisplayName -eq 'Tezgaro POS' } | Remove-NetFirewallRule\n");
    text.append(NEW_RULE);
    text.append("\n} catch {\n");
    text.append(NETSH_FALLBACK);
    text.append("\n}\n");
    return text;
}

std::string allow_launcher(std::string_view encoded_allow_script) {
    std::string text(LAUNCHER_BEFORE_SCRIPT);
    // Lands between the launcher's single quotes unescaped, which base64 permits as it contains no
    // quote.
    text.append(encoded_allow_script);
    text.append(LAUNCHER_AFTER_SCRIPT);
    return text;
}

}  // namespace tezgaro::lan_firewall
