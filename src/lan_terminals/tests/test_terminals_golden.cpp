// A scripted life of the terminal registry writes exactly the committed file, which reads back unchanged, also
// through the records tool.
#include "common/file.hpp"
#include "common/hex.hpp"
#include "lan_terminals/terminal_registry.hpp"
#include "testing/registry_folder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tezgaro::lan_terminals;
using tezgaro::testing::TempFolder;

constexpr int64_t T0 = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
constexpr int64_t DAY = 86'400'000;
const std::string KEY_1 = std::string(64, '1');
const std::string KEY_2 = std::string(64, '2');

// What pairing leaves behind (its own endpoint fills the same members).
void pair(TerminalRegistry& registry, const std::string& id, const std::string& key, int64_t now, std::string name,
          std::string device_id, std::optional<std::string> app_version) {
    // The name is copied here and moved only into the notice below; moving it here would leave the
    // notice without one.
    registry.terminals()[id] = {.keyHash = common::sha256_hex(key),
                                .lastSeen = now,
                                .pairedAt = now,
                                .name = name,
                                .deviceId = std::move(device_id),
                                .appVersion = std::move(app_version)};
    registry.newly_paired().push_back({id, std::move(name), now});
    registry.save();
}

// The fallback differs from the "<missing>" used for the written file, so two absent files cannot
// compare equal.
std::string golden() {
    return common::read_file(std::filesystem::path(TEZGARO_GOLDEN_DIR) / FILE_NAME).value_or("<missing golden>");
}

TEST(TerminalsFile, AScriptedSequenceWritesTheGoldenBytes) {
    TempFolder folder;
    const auto path = folder / FILE_NAME;
    // Loads before anything has been saved at this path, so the script starts from an empty
    // registry.
    TerminalRegistry registry = TerminalRegistry::load(path);
    pair(registry, "kasa-bar", KEY_1, T0, "Bar", "cihaz-bar", std::nullopt);
    pair(registry, "kasa-teras", KEY_2, T0 + 1'000, "Teras", "cihaz-teras", "0.1.19");
    // This moves the bar's lastSeen to T0 + DAY. At T0 + 7 * DAY + 1'001 the bar is then six days
    // and 1'001 ms old and stays, while the terrace, last seen at T0 + 1'000, is seven days and 1
    // ms old and goes.
    ASSERT_TRUE(registry.authenticate(KEY_1, T0 + DAY));  // the bar's check-in
    std::string upper_hash = common::sha256_hex("teras-token-2");
    for (char& c : upper_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // One device id comes twice, the second time with another name and an upper-case digest, so
    // the golden bytes also pin down what becomes of such a row.
    registry.set_registered({{"cihaz-teras", "Teras", common::sha256_hex("teras-token")},
                             {"cihaz-bar", "Bar", common::sha256_hex("bar-token")},
                             {"cihaz-teras", "Teras yeni", upper_hash}});
    // The terrace stays away; a week after its pairing the bar's next request prunes it.
    ASSERT_TRUE(registry.authenticate(KEY_1, T0 + 7 * DAY + 1'001));

    const std::string written = common::read_file(path).value_or("<missing>");
    EXPECT_EQ(written, golden());
    EXPECT_EQ(written.find(KEY_1), std::string::npos) << "only digests reach the file";

    TerminalRegistry reloaded = TerminalRegistry::load(path);
    // Saving without a change must give the same bytes, which shows that loading loses nothing and
    // that the order of members is stable.
    reloaded.save();
    EXPECT_EQ(common::read_file(path).value_or("<missing>"), written);
    // The tool reads the same file on its own and prints the record followed by a newline, hence
    // the one added here.
    EXPECT_EQ(tezgaro::testing::run_records_tool(TEZGARO_RECORDS_TOOL, "lan_terminals.Persisted", path),
              written + "\n");
}

}  // namespace
