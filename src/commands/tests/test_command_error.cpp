// The command error written with its golden bytes.
#include "commands/command_error.hpp"
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace tezgaro;
using commands::CommandError;

std::string golden(const std::string& name) {
    std::ifstream in(std::string(TEZGARO_GOLDEN_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CommandError, WritesCodeThenDetailAsTheGoldenFile) {
    const std::string expected = golden("command_error.json");
    ASSERT_FALSE(expected.empty());
    const CommandError error{"lan_server", "Ana kasa bulut işçisi etkin değil."};
    EXPECT_EQ(common::json::encode(error), expected);
    EXPECT_EQ(common::json::to_string(CommandError(error).to_json()), expected);
}

}  // namespace
