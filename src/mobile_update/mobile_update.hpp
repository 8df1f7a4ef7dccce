// The mobile update commands: the desktop program updates itself through the shell, so each of the five refuses
// at once with its fixed value, touching no state, file or network.
#pragma once

#include "commands/dispatch.hpp"

#include <array>
#include <string_view>

namespace tezgaro::mobile_update {

struct Refusal {
    std::string_view command;
    std::string_view code;
    std::string_view detail;  // empty where the refusal is the code alone
};

inline constexpr std::array<Refusal, 5> REFUSALS = {{
    {"mobile_update_check", "mobile_update_unsupported", "Mobil güncelleme yalnız Android/iOS'ta kullanılabilir."},
    {"mobile_update_download", "mobile_update_unsupported", "APK indirme yalnız Android'de kullanılabilir."},
    {"mobile_update_install", "install_unsupported", ""},
    {"mobile_update_can_install", "mobile_update_unsupported", "APK kurulumu yalnız Android'de kullanılabilir."},
    {"mobile_update_open_install_settings", "mobile_update_unsupported",
     "APK kurulumu yalnız Android'de kullanılabilir."},
}};

void attach_mobile_update_bodies(commands::CommandBodies& bodies);

}  // namespace tezgaro::mobile_update
