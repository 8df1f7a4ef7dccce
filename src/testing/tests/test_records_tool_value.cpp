// `tezgaro-records read --value NAME`: the record read from the parsed value, as command arguments are read.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Outcome {
    std::string out;  // standard output or standard error: the tool writes to one of them
    // Keeps -1 if the temporary file or the pipe could not be made, which no expected status
    // equals.
    int status = -1;
};

// Runs the tool with the input from a file, so that the input needs no quoting.
Outcome run(const std::string& mode, const std::string& name, const std::string& input) {
    char path[] = "/tmp/tezgaro-records-XXXXXX";
    // mkstemp fills in the X characters and creates the file. Just the unique name is needed, so
    // the descriptor is closed and the file opened again by name.
    const int fd = ::mkstemp(path);
    if (fd < 0) return {};
    ::close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the shell opens it.
    std::ofstream(path, std::ios::binary) << input;
    // An empty mode leaves two spaces, which the shell treats as one, so the tool then sees a
    // plain read NAME.
    const std::string command =
        std::string(TEZGARO_RECORDS_TOOL) + " read " + mode + " '" + name + "' < " + path + " 2>&1";
    Outcome outcome;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) outcome.out.append(buffer, n);
        const int status = ::pclose(pipe);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Runs whether or not the pipe opened, so no file is left behind.
    std::remove(path);
    return outcome;
}

// The first case has two wrong members, and deviceId is reported because it sorts before role. A
// repeated exposeLan keeps its last value, false. An array gives members by position:
// CloudControlConfig takes three of its five and fills in the rest, but two are too few, and
// PrinterSendPayload refuses a fourth. Member names are case-sensitive, and a null attempt is not
// written back. The position in the last case, column 17, is the brace right after tru.
TEST(RecordsToolValue, ReadsArgumentsAsTheBridgeDoes) {
    const struct {
        std::string name, input, out;
        int status;
    } cases[] = {
        {"StartPrimaryOptions", R"({"exposeLan":true,"role":7,"deviceId":false})",
         "invalid type: boolean `false`, expected a string\n", 1},
        {"StartPrimaryOptions", R"({"exposeLan":true,"generation":-1})", "invalid value: integer `-1`, expected u64\n",
         1},
        {"StartPrimaryOptions", R"({"ExposeLan":true})", "missing field `exposeLan`\n", 1},
        {"StartPrimaryOptions", R"({"exposeLan":true,"pairingKey":"gizli-anahtar","exposeLan":false})",
         R"({"exposeLan":false,"role":null,"tenantId":null,"organizationId":null,"pairingKey":"***","generation":0,)"
         R"("deviceId":null,"platformDeviceId":null})"
         "\n",
         0},
        {"PrinterSendPayload", R"(["p1",null,[27],1])", "invalid length 4, expected fewer elements in array\n", 1},
        {"CloudControlConfig", R"(["u","t","l"])",
         R"({"baseUrl":"u","deviceToken":"***","locationId":"l","appVersion":null,"canSync":true})"
         "\n",
         0},
        {"CloudControlConfig", R"(["u","t"])", "invalid length 2, expected struct CloudControlConfig with 5 elements\n",
         1},
        {"GoogleServiceAccountInput", R"({"clientEmail":"a@b","privateKey":"-----BEGIN","tokenUri":"u"})",
         R"({"clientEmail":"a@b","privateKey":"***","tokenUri":"u"})"
         "\n",
         0},
        {"KitchenEventDoc",
         R"({"_id":"e","db_name":"kitchen_events","type":"kitchen_event","ticketId":"k","checkId":"c","status":"s",)"
         R"("kitchenDeviceId":"d","occurredAt":"t","attempt":null})",
         R"({"_id":"e","db_name":"kitchen_events","type":"kitchen_event","ticketId":"k","checkId":"c","status":"s",)"
         R"("kitchenDeviceId":"d","occurredAt":"t"})"
         "\n",
         0},
        // Text that does not parse is refused with the parser's position.
        {"StartPrimaryOptions", R"({"exposeLan":tru})", "expected ident at line 1 column 17\n", 1},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run("--value", c.name, c.input);
        EXPECT_EQ(outcome.out, c.out) << c.input;
        EXPECT_EQ(outcome.status, c.status) << c.input;
    }
}

TEST(RecordsToolValue, TextAndValueReadsDifferOnlyWhereTheSourceDoes) {
    // Both role and deviceId are wrong here, so the one named in the message shows which was read
    // first. From text it is role, whose value 7 stands at column 9.
    const std::string bad_members = R"({"role":7,"exposeLan":true,"deviceId":false})";
    // From text the members come in the order written, with positions; from a value in byte order, without.
    EXPECT_EQ(run("", "StartPrimaryOptions", bad_members).out,
              "invalid type: integer `7`, expected a string at line 1 column 9\n");
    EXPECT_EQ(run("--value", "StartPrimaryOptions", bad_members).out,
              "invalid type: boolean `false`, expected a string\n");
    // Reading from text stops at the second ip, with column 15 just after that name. Parsing into
    // a value first has already dropped "a", so the record reader sees a single ip holding "b".
    const std::string repeated = R"({"ip":"a","ip":"b","bytes":[]})";
    EXPECT_EQ(run("", "PrinterSendPayload", repeated).out, "duplicate field `ip` at line 1 column 15\n");
    EXPECT_EQ(run("--value", "PrinterSendPayload", repeated).out, "{\"ip\":\"b\",\"port\":null,\"bytes\":[]}\n");
    EXPECT_EQ(run("--value", "NoSuchRecord", "{}").status, 2);
}

}  // namespace
