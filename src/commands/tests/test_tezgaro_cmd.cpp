// tezgaro-cmd as later issues and scripts run it: its output lines and exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace {

// The status stays -1 when the command could not be started or was ended by a signal, so it
// matches neither 0 nor 2.
struct CmdRun {
    std::string out;
    int status = -1;
};

// Runs tezgaro-cmd with the arguments (already quoted for sh) and a data folder of its own.
CmdRun run_cmd(const std::string& args) {
    const auto home = std::filesystem::temp_directory_path() / ("tezgaro-cmd-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    // The variable is set for this one command. TEZGARO_CMD is a macro holding a string literal,
    // joined to its neighbours at compile time. stderr is thrown away, so the tests compare stdout
    // alone.
    const std::string command = "XDG_DATA_HOME='" + home.string() + "' " TEZGARO_CMD " " + args + " 2>/dev/null";
    CmdRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    // pclose waits for the command, so the data folder is removed after it has ended; the value is
    // a wait status that must be unpacked to get the exit code.
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove_all(home);
    return run;
}

TEST(TezgaroCmd, CallsAreAnsweredAndPrintedInOrder) {
    // Command names are matched in exact letter case, and 65536 is one more than a u16 can hold. A
    // deep link prints its event line before the next call's answer, while one that is not a list
    // prints nothing. Output of --exec lands between the answers in the order given.
    const struct {
        std::string args, out;
    } cases[] = {
        {R"(get_platform '{}' dev_console_enabled '{}' Get_platform '{}')",
         "resolve \"windows\"\nresolve false\nreject \"Command Get_platform not found\"\n"},
        {R"(update_lan_hub '{"deviceId":"x"}')",
         "reject \"invalid args `generation` for command `update_lan_hub`: command update_lan_hub missing required "
         "key generation\"\n"},
        {"--bytes start_primary_service",
         "reject \"invalid args `options` for command `start_primary_service`: command start_primary_service "
         "expected a value for key options but the IPC call used a bytes payload\"\n"},
        {R"(printer_status '{"ip":"127.0.0.1","port":65536}')",
         "reject \"invalid args `port` for command `printer_status`: invalid value: integer `65536`, expected "
         "u16\"\n"},
        {R"(--deep-link '["com.tezgaro.pos:/handoff?c=1"]' take_pending_account_handoff '{}' )"
         R"(take_pending_account_handoff '{}')",
         "event account-handoff-return \"com.tezgaro.pos:/handoff?c=1\"\nresolve \"com.tezgaro.pos:/handoff?c=1\"\n"
         "resolve null\n"},
        {R"(--deep-link '{"a":1}')", ""},
        {R"(--exec 'echo between' dev_console '{"level":"log","message":"m"}')", "between\nresolve null\n"},
    };
    for (const auto& c : cases) {
        const CmdRun run = run_cmd(c.args);
        EXPECT_EQ(run.out, c.out) << c.args;
        // A rejected call is still an answered one, so rows that print "reject" also exit with 0.
        EXPECT_EQ(run.status, 0) << c.args;
    }
}

// The whole command line is checked before anything runs: the valid first call in front of a
// trailing --bytes prints nothing, and neither does the valid call after the broken JSON. The
// first case fails because a command needs its arguments text.
TEST(TezgaroCmd, AUsageErrorRunsNothingAndExitsWithTwo) {
    for (const std::string args : {"get_platform", "get_platform 'not json' dev_console_enabled '{}'", "--unknown",
                                   "dev_console_enabled '{}' --bytes"}) {
        const CmdRun run = run_cmd(args);
        EXPECT_EQ(run.out, "") << args;
        EXPECT_EQ(run.status, 2) << args;
    }
}

}  // namespace
