// The five mobile update commands through tezgaro-cmd: each refuses with its fixed value, every time.
#include "testing/tezgaro_cmd_run.hpp"

#include <gtest/gtest.h>

namespace {

TEST(MobileUpdate, EveryCommandRefusesWithItsFixedValueEveryTime) {
    const std::string twice = R"(mobile_update_check '{}' mobile_update_download '{}' mobile_update_install '{}' )"
                              R"(mobile_update_can_install '{}' mobile_update_open_install_settings '{}' )";
    const std::string refusals =
        R"(reject {"code":"mobile_update_unsupported","detail":"Mobil güncelleme yalnız Android/iOS'ta kullanılabilir."})"
        "\n"
        R"(reject {"code":"mobile_update_unsupported","detail":"APK indirme yalnız Android'de kullanılabilir."})"
        "\n"
        R"(reject {"code":"install_unsupported"})"
        "\n"
        R"(reject {"code":"mobile_update_unsupported","detail":"APK kurulumu yalnız Android'de kullanılabilir."})"
        "\n"
        R"(reject {"code":"mobile_update_unsupported","detail":"APK kurulumu yalnız Android'de kullanılabilir."})"
        "\n";
    const auto run = tezgaro::testing::run_tezgaro_cmd(TEZGARO_CMD, twice + twice);
    EXPECT_EQ(run.out, refusals + refusals);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

}  // namespace
