// The window's grants: every facility call of the web content is checked against this table, and only the rows
// in it are reachable. The table is data; one check reads it.
#pragma once

#include <array>
#include <string>
#include <span>
#include <string_view>

namespace tezgaro::lib {

enum class GrantScope {
    none,
    backups,  // only paths in the local data folder's `backups`, the folder itself and everything below it
};

struct CapabilityGrant {
    std::string_view facility;
    std::string_view operation;
    GrantScope scope;
};

// The front end's own commands go through the command dispatcher, not this table; what it may ask of the shell's
// facilities is only this: text files in the backups folder (a missing sub-folder there is made by the write),
// the program's restart after an update, the four updater calls and full screen. The one query of the shell's
// core set it makes is whether the window is full screen (to toggle it); every other call is refused.
inline constexpr std::array<CapabilityGrant, 10> MAIN_WINDOW_GRANTS = {{
    {"fs", "exists", GrantScope::backups},
    {"fs", "read_text_file", GrantScope::backups},
    {"fs", "write_text_file", GrantScope::backups},
    {"process", "restart", GrantScope::none},
    {"updater", "check", GrantScope::none},
    {"updater", "download", GrantScope::none},
    {"updater", "install", GrantScope::none},
    {"updater", "download_and_install", GrantScope::none},
    {"window", "set_fullscreen", GrantScope::none},
    {"window", "is_fullscreen", GrantScope::none},
}};

// The grant of a call, or null when the table has none (the call is refused).
const CapabilityGrant* find_grant(std::span<const CapabilityGrant> grants, std::string_view facility,
                                  std::string_view operation);

// "FACILITY.OPERATION izin verilmedi"
std::string refused_call_text(std::string_view facility, std::string_view operation);

}  // namespace tezgaro::lib
