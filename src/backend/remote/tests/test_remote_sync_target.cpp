// The remote sync target read from the command argument.
#include "backend/remote/remote_sync_target.hpp"
#include "common/json.hpp"
#include "testing/value_cases.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tezgaro;
using tezgaro::testing::check_value_cases;

// Each pair holds the input and either the value written back as JSON or the error. Objects may
// order their keys freely and carry unknown ones, while arrays are read by position, `url` first.
TEST(RemoteSyncTarget, ReadFromTheCommandArgument) {
    check_value_cases<backend::RemoteSyncTarget>({
        {R"({"token":"j","url":"https://c/db","x":1})", R"({"url":"https://c/db","token":"j"})"},
        {R"(["u","j"])", R"({"url":"u","token":"j"})"},
        {R"({"url":"u"})", "error: missing field `token`"},
        {R"(["u"])", "error: invalid length 1, expected struct RemoteSyncTarget with 2 elements"},
        {R"(["u","j",null])", "error: invalid length 3, expected fewer elements in array"},
        {"true", "error: invalid type: boolean `true`, expected struct RemoteSyncTarget"},
    });
    // With both fields missing, the one declared first is reported.
    EXPECT_EQ(backend::read_remote_sync_target(*common::json::parse("{}")).error().text(), "missing field `url`");
}

}  // namespace
