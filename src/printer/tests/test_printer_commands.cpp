// The printer commands through the real dispatcher and tezgaro-cmd, with the allow-list file of the data folder.
#include "../../commands/tests/bridge_support.hpp"
#include "lib/assembly.hpp"
#include "printer/printer_commands.hpp"
#include "testing/fake_printer.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace tezgaro;
namespace bt = tezgaro::bridge_testing;

// Gives each test a data folder and a running fake printer of its own. The process id and the test
// name are both in the folder's name, so tests running side by side do not see each other's
// allow-list.
class PrinterCommands : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
            ("printer-commands-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that was cut short may have left a folder of the same
        // name. The folder is not created again here, and tests that need a file before the app
        // starts create it themselves.
        std::filesystem::remove_all(folder_);
        auto fake = tezgaro::testing::FakePrinter::start({});
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use fake_
        // without checking it.
        ASSERT_TRUE(fake) << fake.error();
        fake_ = std::move(*fake);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string file() const {
        std::ifstream in(folder_ / "printer-allowlist.json");
        // "(none)" tells a file that does not exist from one that is empty.
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "(none)";
    }
    std::string port() const { return std::to_string(fake_->port()); }

    std::filesystem::path folder_;
    std::unique_ptr<tezgaro::testing::FakePrinter> fake_;
    commands::CommandBodies bodies_ = lib::make_command_bodies();
};

// Follows one address from refused to allowed: the same send is rejected, the list is set, and the
// send then goes through without restarting the app.
TEST_F(PrinterCommands, SetSavesTheNormalisedListAndSendObeysIt) {
    lib::HeadlessApp app(lib::HeadlessOptions{.data_folder = folder_});
    printer::load_printer_allowlist_at_start(app);
    const std::string send = R"({"payload":{"ip":"127.0.0.1","port":)" + port() + R"(,"bytes":[27,64,65,10]}})";
    // The expected text itself contains a closing bracket followed by a quote, which would end a
    // plain raw string. Hence the x delimiter on its last part.
    EXPECT_EQ(bt::call(bodies_, app, "printer_send", send),
              R"(reject {"code":"printer_not_allowed","detail":"printer_send blocked: '127.0.0.1:)" + port() +
                  R"x(' not in allow-list (loopback + configured host:port)"})x");
    EXPECT_EQ(bt::call(bodies_, app, "printer_allowlist_set",
                       R"({"hosts":["127.0.0.1:)" + port() + R"(", "8.8.8.8", "10.0.0.7:9100"]})"),
              "resolve 2");
    EXPECT_EQ(file(), "[\n  \"127.0.0.1:" + port() + "\",\n  \"10.0.0.7\"\n]");
    EXPECT_EQ(bt::call(bodies_, app, "printer_send", send), "resolve null");
    EXPECT_EQ(fake_->wait_job(1)->bytes, (std::vector<uint8_t>{27, 64, 65, 10}));
    EXPECT_EQ(bt::call(bodies_, app, "printer_status", R"({"ip":"127.0.0.1","port":)" + port() + "}"), "resolve true");
    // Clearing the list writes an empty array and does not delete the file.
    EXPECT_EQ(bt::call(bodies_, app, "printer_allowlist_set", R"({"hosts":[]})"), "resolve 0");
    EXPECT_EQ(file(), "[]");
}

// The file breaks off after its first entry and a comma. That entry is well formed and names the
// fake printer, yet the status call is rejected, so nothing is salvaged from a file that does not
// parse. The app still starts, and the next set works.
TEST_F(PrinterCommands, AMalformedFileAtStartLeavesTheListEmptyAndTheNextSetOverwritesIt) {
    std::filesystem::create_directories(folder_);
    // The stream is a temporary, destroyed at the end of this statement. The text is therefore
    // flushed and closed before the app reads the file.
    std::ofstream(folder_ / "printer-allowlist.json") << R"(["127.0.0.1:)" << port() << "\",";
    lib::HeadlessApp app(lib::HeadlessOptions{.data_folder = folder_});
    printer::load_printer_allowlist_at_start(app);
    EXPECT_TRUE(bt::call(bodies_, app, "printer_status", R"({"ip":"127.0.0.1","port":)" + port() + "}")
                    .starts_with(R"(reject {"code":"printer_not_allowed",)"));
    EXPECT_EQ(bt::call(bodies_, app, "printer_allowlist_set", R"({"hosts":["10.0.0.1"]})"), "resolve 1");
    EXPECT_EQ(file(), "[\n  \"10.0.0.1\"\n]");
}

// The entry has a leading space and a plus sign before the port, as a hand-edited file might. It
// still matches, so entries are normalised on loading too and not just when they are set.
TEST_F(PrinterCommands, AListLoadedAtStartIsObeyedWithoutASet) {
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "printer-allowlist.json") << R"([" 127.0.0.1:+)" << port() << "\"]";
    lib::HeadlessApp app(lib::HeadlessOptions{.data_folder = folder_});
    printer::load_printer_allowlist_at_start(app);
    EXPECT_EQ(bt::call(bodies_, app, "printer_status", R"({"ip":"127.0.0.1","port":)" + port() + "}"), "resolve true");
}

TEST_F(PrinterCommands, TezgaroCmdSetsTheListAndPrintsTheJob) {
    const auto jobs = folder_ / "jobs";
    std::filesystem::create_directories(jobs);
    // This printer also writes its jobs to a folder, which the fixture's fake_ does not, so the
    // test uses this one and its port.
    auto fake = tezgaro::testing::FakePrinter::start({.job_folder = jobs});
    ASSERT_TRUE(fake) << fake.error();
    const std::string p = std::to_string((*fake)->port());
    // One process runs three commands, each a name followed by its JSON, so the sends see the list
    // set just before them. XDG_DATA_HOME keeps the run out of the user's real data folder. With
    // stderr merged into stdout, any stray message would break the comparison below.
    const std::string command = "XDG_DATA_HOME='" + folder_.string() +
        "' " TEZGARO_CMD " printer_allowlist_set '{\"hosts\":[\"127.0.0.1:" + p +
        "\"]}' printer_send '{\"payload\":{\"ip\":\"127.0.0.1\",\"port\":" + p +
        ",\"bytes\":[27,64,65,10]}}' printer_send '{\"payload\":{\"ip\":\"127.0.0.1\","
        "\"port\":9,\"bytes\":[1]}}' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // The exit status is 0 although the third command is rejected: a rejection is an answer, not a
    // failure of the tool.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(out,
              "resolve 1\nresolve null\nreject {\"code\":\"printer_not_allowed\",\"detail\":\"printer_send "
              "blocked: '127.0.0.1:9' not in allow-list (loopback + configured host:port)\"}\n");
    // Wait for the job before opening its file, as the printer works independently of the process
    // that has just ended. The four bytes read back are 27, 64, 65 and 10 in hexadecimal.
    ASSERT_TRUE((*fake)->wait_job(1));
    std::ifstream job(jobs / "job-0001.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(job), {}), "\x1b\x40\x41\x0a");
    std::ifstream saved(folder_ / "com.tezgaro.pos" / "printer-allowlist.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "[\n  \"127.0.0.1:" + p + "\"\n]");
}

}  // namespace
