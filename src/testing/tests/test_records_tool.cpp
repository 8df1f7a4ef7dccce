// The test tool `tezgaro-records`: what it prints for a record read from standard input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

struct ToolRun {
    std::string out;  // standard output or standard error
    // Stays -1 when the pipe cannot be opened or the shell did not exit normally, so it matches
    // none of the tool's own statuses 0, 1 and 2.
    int status = -1;
};

// Runs `printf '%s' INPUT | tezgaro-records read NAME`.
ToolRun run_tool(const std::string& name, const std::string& input) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes in sh, so a quote in the input closes the
    // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Other characters
    // pass unchanged.
    for (char c : input) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // The tool writes to one of its two streams only, so both may share the pipe.
    const std::string command = "printf '%s' " + quoted + " | " + TEZGARO_RECORDS_TOOL + " read '" + name + "' 2>&1";
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    // Reads to the end of the stream before pclose, so the tool can't block on a full pipe while
    // pclose waits for it.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    // A pipeline exits with the status of its last command, so this is the tool's status and not
    // that of printf.
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The expected texts fix the writer's form: unknown members such as zz are dropped, members come
// in the record's own order, and absent ones appear as null or their default. Map keys come out
// sorted, so terminal b given before a is printed after it. An absent appVersion is left out,
// unlike deviceId, which is printed as null.
TEST(RecordsTool, PrintsTheRecordAsWritten) {
    const struct {
        std::string name, input, out;
    } cases[] = {
        {"InposOrderDetail", R"({"id":"a","status":"OPEN","zz":{"q":[1]}})",
         R"({"id":"a","name":null,"no":null,"status":"OPEN","createdAt":null,"totalAmount":null,"subtotalAmount":null,)"
         R"("discountRate":null,"discountAmount":null,"document":null,"deviceDocument":null,"receipt":null,)"
         R"("payments":null,"matchId":null,"note":null,"csn":null})"
         "\n"},
        {"TerminalRecord", R"({"keyHash":"ab","lastSeen":5})",
         R"({"keyHash":"ab","lastSeen":5,"pairedAt":0,"name":"","deviceId":null})"
         "\n"},
        {"lan_terminals.Persisted",
         R"({"terminals":{"b":{"keyHash":"h","lastSeen":2},"a":{"keyHash":"g","lastSeen":1,"appVersion":"0.1.19"}},"registered":[]})",
         R"({"terminals":{"a":{"keyHash":"g","lastSeen":1,"pairedAt":0,"name":"","deviceId":null,"appVersion":"0.1.19"},)"
         R"("b":{"keyHash":"h","lastSeen":2,"pairedAt":0,"name":"","deviceId":null}},"registered":[]})"
         "\n"},
        {"lan_kitchen.Persisted", R"({"devices":{}})", "{\"devices\":{}}\n"},
        {"HubKey", R"({"generation":3,"deviceId":"d"})", "{\"generation\":3,\"deviceId\":\"d\"}\n"},
        // Records that are only read: the values read, secrets masked.
        {"CouchTokenGrant", R"({"token":"s3cret","expiresAt":"e","dbName":"d","url":"u"})",
         "{\"token\":\"***\",\"expiresAt\":\"e\",\"dbName\":\"d\",\"url\":\"u\"}\n"},
        {"InposLoginResponse", R"({"token":"s3cret"})", "{\"accessToken\":null,\"token\":\"***\"}\n"},
        {"PairAndCheckInBody", R"({"terminalId":"t","deviceToken":"s3cret"})",
         "{\"terminalId\":\"t\",\"name\":null,\"deviceToken\":\"***\",\"appVersion\":null}\n"},
        {"HeartbeatResponse", "{}", "{\"satellites\":null}\n"},
        {"RawEventsListResponse", "{}", "{\"items\":[]}\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = run_tool(c.name, c.input);
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
    }
}

TEST(RecordsTool, ReaderMessageOnStandardErrorWithStatus1) {
    // A record may also be given as an array of its members in order, so an empty array is refused
    // for its length and not for its type.
    const ToolRun run = run_tool("InposPaginatedOrders", "[]");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(std::regex_match(
        run.out,
        std::regex("invalid length 0, expected struct InposPaginatedOrders with 5 elements at line 1 column [0-9]+\n")))
        << run.out;
    // The absence of id is known only at the closing brace, which is character 15 of this text.
    const ToolRun missing = run_tool("RawEvent", R"({"summary":"x"})");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "missing field `id` at line 1 column 15\n");
    // Status 2 marks a wrong call, here an unknown record name, as distinct from 1 for refused
    // input.
    EXPECT_EQ(run_tool("NoSuchRecord", "{}").status, 2);
}

}  // namespace
