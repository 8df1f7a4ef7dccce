// PowerShell as a child process: its fixed first arguments, an empty input, both streams read at once, and
// nothing when it cannot be started.
#include "fake_powershell.hpp"
#include "lan_firewall/encoded_command_private.hpp"
#include "lan_firewall/powershell.hpp"

#include <array>

namespace {

using namespace tezgaro::lan_firewall;
using PowerShell = firewall_testing::FakePowerShell;

// An exit code other than zero is still an answer, and the output comes back with its line ending:
// the trimming is left to the caller.
TEST_F(PowerShell, GetsTheFixedArgumentsThenOursAndAnEmptyInputAndAnswersWithItsExitCode) {
    plan("OK 7\n");
    const std::array<std::string, 2> args = {"-EncodedCommand", encoded_command("Get-LanStatus 'a b'")};
    const auto output = run_powershell(args);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->exit_code, 7);
    EXPECT_EQ(output->standard_output, "OK\r\n");
    EXPECT_EQ(output->standard_error, "");
    EXPECT_EQ(captured(1, "args"),
              "-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-EncodedCommand\n" + args[1] + "\n");
    EXPECT_EQ(captured(1, "stdin"), "");
    EXPECT_EQ(captured(1, "script"), "Get-LanStatus 'a b'");
}

// Each stream gets 1 << 20 = 1048576 bytes, far more than a pipe usually holds. A reader that
// drained one stream to its end before the other would leave the child blocked on its write, and
// both would wait forever.
TEST_F(PowerShell, AMebibyteOnEachPipeDoesNotHangTheChild) {
    plan("BLOCKED 0 fill\n");
    const std::array<std::string, 2> args = {"-EncodedCommand", encoded_command("x")};
    const auto output = run_powershell(args);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->exit_code, 0);
    EXPECT_EQ(output->standard_output, std::string(1 << 20, '\n') + "BLOCKED\r\n");
    EXPECT_EQ(output->standard_error, std::string(1 << 20, 'x'));
}

// The empty optional is kept apart from a PowerShell that ran and failed, which has an exit code.
TEST_F(PowerShell, AProgramThatCannotBeStartedGivesNothing) {
    ::setenv("PATH", "/nonexistent", 1);
    EXPECT_FALSE(run_powershell({}));
    EXPECT_EQ(calls(), 0);
}

}  // namespace
