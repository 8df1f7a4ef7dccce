// The two commands' answer tables: on a scripted host in process, and through tezgaro-cmd with the fake
// powershell on PATH, whose decoded scripts must equal the golden files.
#include "../../commands/tests/bridge_support.hpp"
#include "commands/table/command_table.hpp"
#include "fake_powershell.hpp"
#include "lan_firewall/allow_texts_private.hpp"
#include "lan_firewall/encoded_command_private.hpp"
#include "lan_firewall/firewall_commands.hpp"

#include <cstdio>
#include <deque>
#include <stdexcept>

namespace {

using namespace tezgaro::lan_firewall;
namespace bt = tezgaro::bridge_testing;

// Stands for a PowerShell that started and ended; exit code 0 unless a case needs another. One
// that could not start is written as nullopt instead.
PowerShellOutput printed(std::string text, int exit_code = 0) {
    return {.exit_code = exit_code, .standard_output = std::move(text)};
}

// PowerShell answering from a list, one answer per call; the first word of each call's arguments kept.
struct ScriptedHost {
    // Set to nullopt, this makes both commands give up before they call PowerShell.
    std::optional<std::string> exe = "/opt/tezgaro/tezgaro-pos";
    std::deque<std::optional<PowerShellOutput>> answers;
    std::vector<std::string> calls;

    // Both lambdas hold this object's address, so the ScriptedHost must stay in place and outlive
    // each host made from it.
    FirewallHost host() {
        return {.program_path = [this] { return exe; },
                .run_powershell =
                    [this](std::span<const std::string> args) {
                        // Recorded before the throw below, so an unplanned call still shows up in
                        // the count.
                        calls.push_back(args.empty() ? "" : args[0]);
                        // A script with no answers left doubles as a failing task: the last
                        // in-process test relies on this throw.
                        if (answers.empty()) throw std::logic_error("an unplanned PowerShell call");
                        // The answer is moved out first because pop_front destroys the front
                        // element.
                        auto answer = std::move(answers.front());
                        answers.pop_front();
                        return answer;
                    }};
    }
};

// The answer is trimmed and then compared whole, with case: " \nMANAGED\n" is managed, while
// "blocked" and "BLOCKED\nOK" fall through to ok. The exit code plays no part, as the 3 beside
// MANAGED shows.
TEST(FirewallStatus, BlockedAndManagedStandOutNoCheckIsUnknownEverythingElseIsOk) {
    const struct {
        std::optional<PowerShellOutput> output;
        std::string_view status;
    } cases[] = {
        {printed("BLOCKED\r\n"), "blocked"},
        {printed(" \nMANAGED\n", 3), "managed"},
        {printed("OK"), "ok"},
        {printed("UNKNOWN"), "ok"},
        {printed("blocked"), "ok"},
        {printed(""), "ok"},
        {printed("BLOCKED\nOK"), "ok"},
        {std::nullopt, "unknown"},  // PowerShell did not start: nothing was checked
    };
    for (const auto& c : cases) {
        ScriptedHost scripted{.answers = {c.output}};
        EXPECT_EQ(lan_firewall_status(scripted.host()), c.status);
        // Comparing the whole list also proves that one status question costs exactly one
        // PowerShell call.
        EXPECT_EQ(scripted.calls, std::vector<std::string>{"-EncodedCommand"});
    }
}

// The launcher counts by its exit code, not its output: "OK" with exit code 1 is denied, and no
// second check follows. A first check that could not start does not stop the elevation, but a
// launcher that could not start ends it as powershell_unavailable.
TEST(AllowFirewall, ChecksThenElevatesThenChecksAgain) {
    const auto none = std::optional<PowerShellOutput>();
    const struct {
        std::deque<std::optional<PowerShellOutput>> answers;  // check, launcher, check
        // Holds either the success word or the error code; the loop folds both into one text
        // before it compares them.
        std::string_view reply;
        // One call means the first check settled it, two that the launcher failed, three that the
        // second check gave the reply.
        size_t calls;
    } cases[] = {
        {{printed("MANAGED")}, "managed", 1},  // no elevation prompt where no local rule would help
        {{printed("OK"), printed("", 0), printed("OK")}, "allowed", 3},
        {{printed("UNKNOWN"), printed("", 0), none}, "allowed", 3},
        {{none, printed("", 0), printed("BLOCKED")}, "blocked", 3},
        {{printed("BLOCKED"), printed("", 0), printed("MANAGED")}, "managed", 3},
        {{printed("BLOCKED"), printed("OK", 1)}, "denied", 2},
        {{none, none}, "powershell_unavailable", 2},
    };
    for (const auto& c : cases) {
        ScriptedHost scripted{.answers = c.answers};
        const auto reply = allow_lan_firewall(scripted.host());
        EXPECT_EQ(reply ? *reply : reply.error().code, c.reply);
        // An assertion that stops the test, since calls[1] below would be out of range on a
        // shorter list.
        ASSERT_EQ(scripted.calls.size(), c.calls) << c.reply;
        if (c.calls > 1) {
            // The elevation goes out as a plain -Command, unlike the checks, which are sent
            // encoded.
            EXPECT_EQ(scripted.calls[1], "-Command");
        }
    }
}

// Without a path there is no program to ask about, so the status is unknown and allowing fails
// with exe_unknown.
TEST(FirewallCommands, AnUnknownProgramPathStartsNoPowerShell) {
    ScriptedHost scripted{.exe = std::nullopt};
    EXPECT_EQ(lan_firewall_status(scripted.host()), "unknown");
    const auto reply = allow_lan_firewall(scripted.host());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, "exe_unknown");
    // Covers both commands, as they ran on the same scripted host.
    EXPECT_TRUE(scripted.calls.empty());
}

// The rejection is an object whose one member is the code, without a message.
TEST(FirewallCommands, FailuresReachTheFrontEndAsTheirCodeAlone) {
    tezgaro::testing::TempFolder data;
    tezgaro::lib::HeadlessApp app(tezgaro::lib::HeadlessOptions{.data_folder = data.path()});
    ScriptedHost unknown{.exe = std::nullopt};
    tezgaro::commands::CommandBodies bodies{tezgaro::commands::command_table()};
    attach_lan_firewall_bodies(bodies, unknown.host());
    EXPECT_EQ(bt::call(bodies, app, "allow_lan_firewall"), R"(reject {"code":"exe_unknown"})");

    // A task that fails: PowerShell's stand-in throws on its first call.
    ScriptedHost failing;
    tezgaro::commands::CommandBodies failing_bodies{tezgaro::commands::command_table()};
    attach_lan_firewall_bodies(failing_bodies, failing.host());
    // The same throw ends differently in the two commands: the status still resolves, to ok, while
    // allowing rejects with task_failed.
    EXPECT_EQ(bt::call(failing_bodies, app, "lan_firewall_status"), R"(resolve "ok")");
    EXPECT_EQ(bt::call(failing_bodies, app, "allow_lan_firewall"), R"(reject {"code":"task_failed"})");
}

// tezgaro-cmd run from a folder whose name holds an apostrophe and spaces, the fake powershell on PATH.
class FirewallThroughTezgaroCmd : public firewall_testing::FakePowerShell {
protected:
    void SetUp() override {
        FakePowerShell::SetUp();
        std::filesystem::create_directories(capture / "Tezgaro POS'un kasası");
        std::error_code ec;
        // A hard link gives the program a real path inside the awkward folder without copying it.
        // Linking fails across file systems, and then the copy below takes its place.
        std::filesystem::create_hard_link(TEZGARO_CMD, program, ec);
        if (ec) std::filesystem::copy_file(TEZGARO_CMD, program);
    }

    // The replies, one per line. `environment` goes before the program on the shell's command line.
    std::string run(std::string_view calls, std::string_view environment = "") const {
        std::string quoted = "'";
        // Inside single quotes the shell has no escape, so an apostrophe closes the quotes, adds
        // an escaped one and opens them again: POS'un becomes POS'\''un.
        for (const char c : program.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        quoted += "'";
        // The variables stand before the program, so they hold for that one process. A PATH
        // without any programs does no harm to the start itself, because the program is named by
        // its path. The capture folder is quoted without escaping and must not hold an apostrophe.
        const std::string command = "XDG_DATA_HOME='" + (capture / "data").string() + "' " + std::string(environment) +
            " " + quoted + " " + std::string(calls);
        // Only standard output comes back through the pipe; it is what the tests compare.
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return "popen failed";
        std::string out;
        char buffer[4096];
        for (size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
        return out;
    }

    // A golden file with the capture folder in place of @DIR@.
    std::string golden(std::string_view name) const {
        std::string text = firewall_testing::file_text(std::filesystem::path(LAN_FIREWALL_TESTS) / "golden" / name);
        // The search resumes at the start of the inserted path, so the loop ends only because the
        // capture path does not itself hold @DIR@.
        for (size_t at = 0; (at = text.find("@DIR@", at)) != std::string::npos;) text.replace(at, 5, capture.path());
        return text;
    }

    // Built from the base class's capture folder, which exists as a member before this one is
    // initialised; the folder on disk is made in SetUp.
    std::filesystem::path program = capture / "Tezgaro POS'un kasası" / "tezgaro-cmd";
};

TEST_F(FirewallThroughTezgaroCmd, WithoutPowerShellTheStatusIsUnknownAndAllowingIsUnavailable) {
    EXPECT_EQ(run("lan_firewall_status '{}' allow_lan_firewall '{}'", "PATH=/nonexistent"),
              "resolve \"unknown\"\nreject {\"code\":\"powershell_unavailable\"}\n");
}

TEST_F(FirewallThroughTezgaroCmd, TheWordsOfTheCheckAnswerBothCommands) {
    plan("BLOCKED 0\n");
    EXPECT_EQ(run("lan_firewall_status '{}'"), "resolve \"blocked\"\n");
    // Dropping the count starts the fake's numbering again, so the new plan is read from its first
    // line and the files of the next run are call-1 and call-2.
    std::filesystem::remove(capture / "count");
    plan("MANAGED 0\n");
    EXPECT_EQ(run("lan_firewall_status '{}' allow_lan_firewall '{}'"), "resolve \"managed\"\nresolve \"managed\"\n");
    // One call for the status and one for allowing, which stops after its check when the answer is
    // MANAGED.
    EXPECT_EQ(calls(), 2);
    // The second call was therefore a check and not an elevation.
    EXPECT_FALSE(std::filesystem::exists(capture / "call-2.launcher"));
}

TEST_F(FirewallThroughTezgaroCmd, ARefusedElevationIsDenied) {
    // The first line answers the check, the second the launcher; its exit code 1 is what turns
    // into denied.
    plan("OK 0\nX 1\n");
    EXPECT_EQ(run("allow_lan_firewall '{}'"), "reject {\"code\":\"denied\"}\n");
    EXPECT_EQ(calls(), 2);
}

// The three calls are check, elevation, check. The first and third must run the same status
// script, and the second must carry the allow script inside its launcher.
TEST_F(FirewallThroughTezgaroCmd, TheScriptsItRunsAreTheGoldenOnesByteForByte) {
    plan("UNKNOWN 0\nELEVATED 0\nOK 0\n");
    EXPECT_EQ(run("allow_lan_firewall '{}'"), "resolve \"allowed\"\n");
    ASSERT_EQ(calls(), 3);
    const std::string status = golden("status_script.txt");
    const std::string allow = golden("allow_script.txt");
    EXPECT_EQ(captured(1, "script"), status);
    EXPECT_EQ(captured(2, "script"), allow);
    EXPECT_EQ(captured(3, "script"), status);
    // The launcher is rebuilt from the golden text, so this line also fixes the encoding of the
    // script and the text on both sides of it.
    EXPECT_EQ(captured(2, "launcher"),
              std::string(LAUNCHER_BEFORE_SCRIPT) + encoded_command(allow) + std::string(LAUNCHER_AFTER_SCRIPT));
    EXPECT_EQ(captured(2, "args"),
              "-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-Command\n" + captured(2, "launcher") + "\n");
}

}  // namespace
