// The command error written with its golden bytes.
#include "commands/command_error.hpp"
#include "commands/replies.hpp"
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

// The front end files each native code under a category from the same golden table: a code one side adds and the
// other lacks would reach the screens as a bare failure.
TEST(ErrorCodes, AreTheGoldenTableInItsOrder) {
    const auto parsed = common::json::parse(golden("native_error_codes.json"));
    ASSERT_TRUE(parsed && parsed->is_array());
    const auto& rows = parsed->get_array();
    ASSERT_EQ(rows.size(), commands::ERROR_CODES.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i].as_object();
        EXPECT_EQ(row.at("family").as_string(), commands::ERROR_CODES[i].family) << "row " << i;
        EXPECT_EQ(row.at("code").as_string(), commands::ERROR_CODES[i].code) << "row " << i;
    }
}

}  // namespace
