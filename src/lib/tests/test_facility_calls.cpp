// The window's facility calls: only the granted ones run, and file access never leaves the backups folder.
#include "build_settings.hpp"
#include "common/file.hpp"
#include "common/json.hpp"
#include "lib/app_context.hpp"
#include "lib/facility_calls.hpp"
#include "testing/temp_folder.hpp"

#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using namespace tezgaro;

// Stands in for the real window and process: it keeps the fullscreen state in a field and only
// counts restarts, so the test process goes on running.
struct FakeHost final : lib::FacilityHost {
    std::filesystem::path folder;
    bool fullscreen = false;
    int restarts = 0;
    void set_fullscreen(bool on) override { fullscreen = on; }
    bool is_fullscreen() override { return fullscreen; }
    std::expected<void, std::string> restart() override {
        ++restarts;
        return {};
    }
    std::expected<std::filesystem::path, std::string> local_data_folder() override { return folder; }
};

// Every test gets fresh folders and its own context that it may change, so clearing the grants in
// one test does not reach another.
struct Calls : ::testing::Test {
    tezgaro::testing::TempFolder data;
    tezgaro::testing::TempFolder outside;
    FakeHost host;
    lib::AppContext context = lib::make_app_context();

    // Only the data folder exists at this point; a test that needs backups beforehand makes it,
    // and otherwise the first write has to.
    Calls() { host.folder = data.path(); }

    std::expected<boost::json::value, std::string> call(std::string_view facility, std::string_view operation,
                                                        boost::json::object args = {}) {
        return lib::call_facility(context, host, facility, operation, args);
    }
    std::filesystem::path backups() const { return data.path() / "backups"; }
};

TEST_F(Calls, WritingIntoAMissingSubfolderOfBackupsMakesItAndReadsBack) {
    auto written = call("fs", "write_text_file", {{"path", "days/1.json"}, {"contents", "{\"a\":1}"}});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(common::read_file(backups() / "days" / "1.json").value(), "{\"a\":1}");
    EXPECT_EQ(call("fs", "read_text_file", {{"path", "days/1.json"}}).value(), "{\"a\":1}");
    EXPECT_EQ(call("fs", "exists", {{"path", "days/1.json"}}).value(), true);
    EXPECT_EQ(call("fs", "exists", {{"path", "days/2.json"}}).value(), false);
    // An absolute path is accepted when it lies inside backups, and exists answers true for a
    // folder as well as for a file.
    EXPECT_EQ(call("fs", "exists", {{"path", (backups() / "days").native()}}).value(), true);
}

TEST_F(Calls, BackupsAreReadableByTheirOwnerAlone) {
    namespace fs = std::filesystem;
    // A folder an older version left open to all is closed on the next write.
    fs::create_directories(backups());
    // This sets 0755, which the first write below must narrow to 0700.
    fs::permissions(backups(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    ASSERT_TRUE(call("fs", "write_text_file", {{"path", "days/1.json"}, {"contents", "{}"}}));
    // The second file goes straight into backups, so the modes are checked both for a file in a
    // newly made subfolder and for one at the top.
    ASSERT_TRUE(call("fs", "write_text_file", {{"path", "auto-backup.json"}, {"contents", "{}"}}));
    // The mask also keeps the set-id and sticky bits, so a stray one would fail the comparisons.
    const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(backups()), fs::perms::owner_all);
    EXPECT_EQ(mode(backups() / "days"), fs::perms::owner_all);
    for (const auto& file : {backups() / "days" / "1.json", backups() / "auto-backup.json"}) {
        EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write) << file;
    }
}

TEST_F(Calls, PathsLeadingOutOfBackupsAreRefusedAndWriteNothing) {
    std::filesystem::create_directories(backups());
    // With this link, out/x.json has no dots and looks as if it were inside backups, so a check of
    // the path's text alone would let it through. link.txt does the same for a single file.
    std::filesystem::create_directory_symlink(outside.path(), backups() / "out");
    std::ofstream(outside.path() / "secret.txt") << "secret";
    std::filesystem::create_symlink(outside.path() / "secret.txt", backups() / "link.txt");
    std::ofstream(data.path() / "sibling.json") << "x";
    // The cases climb out with dots, pass through a link, name an absolute path outside, or, as
    // the empty path and the dot do, name the backups folder itself instead of a file in it.
    const std::string refused[] = {"../x",
                                   "../sibling.json",
                                   "days/../../x",
                                   "out/x.json",
                                   "out/secret.txt",
                                   "link.txt",
                                   (data.path() / "sibling.json").native(),
                                   "/etc/passwd",
                                   "",
                                   "."};
    for (const auto& path : refused) {
        EXPECT_FALSE(call("fs", "write_text_file", {{"path", path}, {"contents", "y"}})) << path;
        EXPECT_FALSE(call("fs", "read_text_file", {{"path", path}})) << path;
    }
    // These are the places where a write would have landed: out/x.json in the outside folder, and
    // both ../x and days/../../x as x in the data folder.
    EXPECT_EQ(common::read_file(outside.path() / "secret.txt").value(), "secret");
    EXPECT_FALSE(std::filesystem::exists(outside.path() / "x.json"));
    EXPECT_FALSE(std::filesystem::exists(data.path() / "x"));
    EXPECT_EQ(common::read_file(data.path() / "sibling.json").value(), "x");
}

TEST_F(Calls, OnlyGrantedOperationsRunAndTheUpdaterIsRefusedUntilItExists) {
    EXPECT_EQ(call("window", "close").error(), "window.close izin verilmedi");
    EXPECT_EQ(call("fs", "remove", {{"path", "x"}}).error(), "fs.remove izin verilmedi");
    EXPECT_EQ(call("shell", "open", {{"path", "https://x"}}).error(), "shell.open izin verilmedi");
    // This operation is granted, so the call gets past the grant check and fails on its missing
    // argument, with a different text.
    EXPECT_EQ(call("fs", "write_text_file", {{"path", "a.json"}}).error(),
              "Eksik ya da metin olmayan argüman: contents");
    // The four updater operations are in the grants table too, so they answer with their own text
    // and not with the refusal for a missing grant.
    for (const char* operation : {"check", "download", "install", "download_and_install"}) {
        EXPECT_EQ(call("updater", operation).error(), lib::UPDATER_UNAVAILABLE) << operation;
    }
    // The core set's queries the front end never makes, and events, which the page's bridge keeps itself.
    for (const auto& [facility, operation] : {std::pair{"app", "name"},
                                              {"app", "version"},
                                              {"event", "emit"},
                                              {"event", "listen"},
                                              {"window", "set_size"},
                                              {"process", "exit"}}) {
        EXPECT_EQ(call(facility, operation).error(), std::string(facility) + "." + operation + " izin verilmedi");
    }

    ASSERT_TRUE(call("window", "set_fullscreen", {{"fullscreen", true}}));
    EXPECT_EQ(call("window", "is_fullscreen").value(), true);
    // The text "yes" is not converted to a boolean; the call fails.
    EXPECT_FALSE(call("window", "set_fullscreen", {{"fullscreen", "yes"}}));
    ASSERT_TRUE(call("process", "restart"));
    EXPECT_EQ(host.restarts, 1);

    // The check reads the context's table, not a list of its own.
    context.capabilities.clear();
    // The same call succeeded a few lines earlier, so only the emptied table can account for the
    // refusal.
    EXPECT_FALSE(call("window", "is_fullscreen"));
}

// The window, the hub's replies and the cloud link all say the front end's package version.
TEST(AppVersion, TheProgramTellsOneVersionThePackagesOwn) {
    std::ifstream in(TEZGARO_PACKAGE_JSON);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto package = common::json::parse(text);
    // A file that cannot be opened gives an empty text, which does not parse, so the test stops
    // here and prints the path.
    ASSERT_TRUE(package.has_value()) << TEZGARO_PACKAGE_JSON;
    const std::string version(package->as_object().at("version").as_string());
    // The build setting and the context are compared separately with package.json, so the failing
    // line tells which of the two is out of step.
    EXPECT_EQ(build_settings::APP_VERSION, version) << "what the hub and the cloud link report";
    EXPECT_EQ(lib::make_app_context().config.version, version) << "what the window reports";
}

}  // namespace
