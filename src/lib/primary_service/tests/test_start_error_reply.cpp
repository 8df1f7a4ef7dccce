// A failed hub start as the front end receives it: `lan_server` with the start error's own text, in the command
// error's golden bytes.
#include "common/file.hpp"
#include "common/json.hpp"
#include "lan_hub/start_error.hpp"
#include "lib/primary_service/start_codes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace tezgaro;
using lan_hub::LanHubStartError;
using lib::primary_service::lan_server_error_to_command_error;

// One cause is compared byte for byte with the golden JSON, the others by code and text.
TEST(StartErrorReply, EveryCauseIsALanServerErrorWithItsText) {
    const std::string expected =
        common::read_file(std::filesystem::path(TEZGARO_GOLDEN_DIR) / "command_error.json").value_or("");
    // An unreadable golden file reads as empty and stops the test here, before it could look like
    // a wrong reply.
    ASSERT_FALSE(expected.empty());
    auto inactive =
        lan_server_error_to_command_error(std::unexpected(LanHubStartError{LanHubStartError::CloudWorkerInactive{}}));
    ASSERT_FALSE(inactive);
    EXPECT_EQ(common::json::to_string(std::move(inactive.error()).to_json()), expected);

    using E = LanHubStartError;
    // These causes carry different data, a port, a text and a nested sync error, but must all end
    // up under the same code.
    const E causes[] = {E{E::PortNotResponding{5984}}, E{E::StoreOpen{"dosya kilitli"}},
                        E{E::RemoteSync{{backend::RemoteSyncError::Kind::LocalServerMissing, {}}}}};
    for (const auto& cause : causes) {
        auto converted = lan_server_error_to_command_error(std::unexpected(cause));
        ASSERT_FALSE(converted) << cause.text();
        EXPECT_EQ(converted.error().code, "lan_server");
        // The text is passed on unchanged, so the detail the user gets is the cause's own wording.
        EXPECT_EQ(converted.error().detail, cause.text());
    }
    // Empty braces build a successful result, which must pass through without becoming an error.
    EXPECT_TRUE(lan_server_error_to_command_error({}));
}

}  // namespace
