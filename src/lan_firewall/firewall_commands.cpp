/*
 * Answers the two firewall commands by building a script, running it through the given host and
 * turning the word it prints into the answer. The status command is one such query. Allowing
 * queries first, runs the elevated launcher, then queries again, so that its answer reflects the
 * firewall as it stands afterwards.
 */
#include "lan_firewall/firewall_commands.hpp"

#include "common/text.hpp"
#include "lan_firewall/encoded_command_private.hpp"
#include "lan_firewall/script_private.hpp"

#include <boost/json/string.hpp>

#include <unistd.h>

#include <array>

namespace tezgaro::lan_firewall {

std::optional<std::string> program_path() {
    std::string path(256, '\0');
    for (;;) {
        // readlink neither ends the text with a null nor reports that it was cut. A result that
        // fills the buffer may be incomplete, so only a shorter one is taken: a path of 256 bytes
        // is read again into 512.
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return std::nullopt;
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return common::lossy_utf8(path);
        }
        path.resize(path.size() * 2);
    }
}

FirewallHost system_firewall_host() {
    return FirewallHost{.program_path = [] { return program_path(); },
                        .run_powershell = [](std::span<const std::string> args) { return run_powershell(args); }};
}

std::optional<std::string> query_lan_status(const FirewallHost& host) {
    const auto exe = host.program_path();
    if (!exe) return std::nullopt;
    auto script = lan_status_script(lan_access_script(), *exe);
    if (!script) return std::nullopt;
    // Encoded, the script's quotes and line breaks pass through the argument list untouched.
    const std::array<std::string, 2> args = {"-EncodedCommand", encoded_command(*script)};
    const auto output = host.run_powershell(args);
    if (!output) return std::nullopt;
    return std::string(common::trim(common::lossy_utf8(output->standard_output)));
}

std::string lan_firewall_status(const FirewallHost& host) {
    const auto status = query_lan_status(host);
    // Nothing was looked at: no PowerShell here (every system but Windows), or no path to ask about.
    if (!status) return "unknown";
    if (status == "BLOCKED") return "blocked";
    if (status == "MANAGED") return "managed";
    return "ok";
}

std::expected<std::string, FirewallCommandError> allow_lan_firewall(const FirewallHost& host) {
    const auto exe = host.program_path();
    if (!exe) return std::unexpected(FirewallCommandError{"exe_unknown"});
    // Where policy manages the firewall no local rule would help: no elevation prompt.
    if (query_lan_status(host) == "MANAGED") return "managed";
    // Two PowerShells take part: this one runs unelevated and only starts the second, which
    // carries the allow script. The exit code tested below is the inner one's, passed on by the
    // launcher.
    const std::array<std::string, 2> args = {"-Command", allow_launcher(encoded_command(allow_script(*exe)))};
    const auto output = host.run_powershell(args);
    if (!output) return std::unexpected(FirewallCommandError{"powershell_unavailable"});
    // A refused elevation and a failed elevated script alike.
    if (output->exit_code != 0) return std::unexpected(FirewallCommandError{"denied"});
    // A zero exit code says only that the script ran through; the second query can still find the
    // program blocked or the firewall managed.
    const auto after = query_lan_status(host);
    if (after == "BLOCKED") return "blocked";
    if (after == "MANAGED") return "managed";
    return "allowed";
}

void attach_lan_firewall_bodies(commands::CommandBodies& bodies, FirewallHost host) {
    // Each body keeps its own copy of the host, because it is called after this function has
    // returned.
    bodies.attach("lan_firewall_status", [host](commands::CommandCall&) -> commands::CommandResult {
        return boost::json::value(boost::json::string(lan_firewall_status(host)));
    });
    bodies.attach("allow_lan_firewall", [host](commands::CommandCall&) -> commands::CommandResult {
        auto answer = allow_lan_firewall(host);
        if (!answer) {
            return std::unexpected(commands::CommandError{std::string(commands::error_code(answer.error().code)), ""});
        }
        return boost::json::value(boost::json::string(*answer));
    });
}

}  // namespace tezgaro::lan_firewall
