// open_external_url: only the account portal's pages, opened by the desktop's opener without a shell.
#include "bridge_support.hpp"
#include "lib/assembly.hpp"
#include "lib/links.hpp"
#include "lib/url_opener.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace tezgaro;
namespace bt = tezgaro::bridge_testing;

// The final slash is part of what must match. It is what keeps out the rows that continue the host
// name with ".evil", ":443" or "@evil", and the bare host without a slash.
const std::string PORTAL = "https://hesap.tezgaro.example/";

// Scheme and host are matched in exact letter case. After the slash, ordinary non-ASCII text such
// as ü is allowed, but blanks, control characters, their Unicode relatives and broken UTF-8 are
// not. The 10,000-character row shows that the hand-off's limit of 2048 does not apply here.
TEST(PortalUrl, OnlyThePortalsPagesOpen) {
    const struct {
        std::string url;
        bool opens;
    } cases[] = {
        {PORTAL, true},
        {PORTAL + "hesap?x=1#y", true},
        {PORTAL + std::string(10'000 - PORTAL.size(), 'a'), true},
        {PORTAL + "ü", true},
        {"https://HESAP.tezgaro.example/", false},
        {"HTTPS://hesap.tezgaro.example/", false},
        {"http://hesap.tezgaro.example/", false},
        {"https://hesap.tezgaro.example", false},
        {"https://hesap.tezgaro.example.evil/", false},
        {"https://hesap.tezgaro.example:443/", false},
        {"https://hesap.tezgaro.example@evil/", false},
        {PORTAL + "a b", false},
        {" " + PORTAL, false},
        {PORTAL + "a\tb", false},
        {PORTAL + "a\x7f", false},
        {PORTAL + "a\xc2\x85", false},      // U+0085
        {PORTAL + "a\xc2\xa0", false},      // U+00A0
        {PORTAL + "a\xe2\x80\xa8", false},  // U+2028
        {PORTAL + "a\xe3\x80\x80", false},  // U+3000
        {PORTAL + "a\xff", false},          // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(lib::is_account_portal_url(c.url), c.opens) << c.url;
}

// A PATH holding only a fake xdg-open that writes its arguments, one per line, to a file.
class FakeOpener : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side apart. Tests within one
        // process reuse the same folder, which is why TearDown has to empty it.
        dir_ = std::filesystem::temp_directory_path() / ("tezgaro-opener-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // getenv gives null for an unset variable, and a std::string must not be built from null.
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    }
    // setenv changes the whole process, so without the restore later tests would search a folder
    // that no longer exists.
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }
    // The script writes to a ".part" name and renames it when done. recorded() waits for the final
    // name to exist, so it cannot read a half-written list.
    void install_opener() {
        const auto script = dir_ / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record().string()
                              << ".part'\nmv '" << record().string() << ".part' '" << record().string() << "'\n";
        // The stream above is a temporary and closes at the end of its statement, so the script is
        // complete before it becomes executable.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    // An opener that writes its process id, then runs the shell text `then`.
    void install_opener_that(const std::string& then) {
        const auto script = dir_ / "xdg-open";
        // The process id is in place before the text in `then` runs, so a test can learn it even
        // from an opener that exits at once or keeps running. `then` runs in the same shell, so
        // the id stays valid for it.
        std::ofstream(script) << "#!/bin/sh\necho $$ > '" << (dir_ / "pid.part").string() << "'\nmv '"
                              << (dir_ / "pid.part").string() << "' '" << (dir_ / "pid").string() << "'\n"
                              << then << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    // The opener's process id once it has written it.
    pid_t opener_pid() const {
        // Waits at most about 30 seconds (3000 times 10 ms).
        for (int i = 0; i < 3000 && !std::filesystem::exists(dir_ / "pid"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Stays 0 when the file never appeared. Callers must assert that it is positive before
        // using it, because kill with 0 addresses the caller's whole process group.
        pid_t pid = 0;
        std::ifstream(dir_ / "pid") >> pid;
        return pid;
    }
    // Whether the process is gone, a zombie included (a zombie still answers signal 0).
    static bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }
    std::filesystem::path record() const { return dir_ / "argv"; }
    // The opener's arguments once it has written them.
    std::string recorded() const {
        // After the same limit of about 30 seconds the read below finds no file and gives an empty
        // text, which then fails the caller's comparison.
        for (int i = 0; i < 3000 && !std::filesystem::exists(record()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(record());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir_;
    std::string saved_path_;
};

TEST_F(FakeOpener, APortalUrlIsHandedToTheOpenerAsOneArgument) {
    // The PATH set next starts with the test folder, so the fake opener is found first, and keeps
    // the system folders because the script calls mv.
    install_opener();
    ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    const auto bodies = lib::make_command_bodies();
    lib::HeadlessApp app({});
    // Had a shell seen this text, the command substitution would have created a file "x", the
    // backquotes would have run id, and the quote and semicolon would have split the line.
    const std::string url = PORTAL + "giris?a=1&b=$(touch${IFS}x)`id`';x";
    // The URL is pasted into the JSON unescaped, which works because it has no double quote or
    // backslash.
    EXPECT_EQ(bt::call(bodies, app, "open_external_url", R"({"url":")" + url + "\"}"), "resolve null");
    // The script prints one line per argument, so a single line equal to the URL proves that it
    // arrived whole and alone.
    EXPECT_EQ(recorded(), url + "\n");
    EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST_F(FakeOpener, ABlockedUrlNeverReachesTheOpener) {
    install_opener();
    ::setenv("PATH", dir_.string().c_str(), 1);
    const auto bodies = lib::make_command_bodies();
    lib::HeadlessApp app({});
    EXPECT_EQ(bt::call(bodies, app, "open_external_url", R"({"url":"http://hesap.tezgaro.example/"})"),
              R"(reject {"code":"external_url_blocked","detail":"Bu bağlantı açılamaz: yalnız hesap.tezgaro.example )"
              R"(adresleri açılabilir."})");
    EXPECT_FALSE(std::filesystem::exists(record()));
}

// SetUp made the folder but nothing was installed in it, so the search finds no xdg-open and the
// detail carries the system's text for a missing file.
TEST_F(FakeOpener, NoOpenerOnThePathFailsWithTheSystemsText) {
    ::setenv("PATH", dir_.string().c_str(), 1);
    const auto bodies = lib::make_command_bodies();
    lib::HeadlessApp app({});
    EXPECT_EQ(bt::call(bodies, app, "open_external_url", R"({"url":")" + PORTAL + "\"}"),
              R"(reject {"code":"external_url_failed","detail":"Tarayıcı açılamadı: No such file or directory"})");
}

TEST_F(FakeOpener, AnOpenerThatFailsIsReportedAndReaped) {
    install_opener_that("exit 3");
    ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    const auto bodies = lib::make_command_bodies();
    lib::HeadlessApp app({});
    EXPECT_EQ(bt::call(bodies, app, "open_external_url", R"({"url":")" + PORTAL + "\"}"),
              R"(reject {"code":"external_url_failed","detail":"Tarayıcı açılamadı: xdg-open 3 koduyla çıktı"})");
    const pid_t pid = opener_pid();
    ASSERT_GT(pid, 0);
    // Checked once, without waiting: a zombie would still answer the signal, so the child must
    // have been reaped before the command replied.
    EXPECT_TRUE(gone(pid));
}

TEST_F(FakeOpener, AnOpenerThatStaysWithTheBrowserIsNoFailureAndIsReapedByTheNextStart) {
    // The opener loops until the file "go" exists, so it is certain to be running still when the
    // start below stops waiting.
    install_opener_that("while [ ! -e '" + (dir_ / "go").string() + "' ]; do sleep 0.01; done");
    ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    // With a wait of zero the start returns while the opener runs, and that counts as success.
    EXPECT_TRUE(lib::open_with_default_handler(PORTAL, std::chrono::milliseconds(0)).has_value());
    const pid_t pid = opener_pid();
    ASSERT_GT(pid, 0);
    std::ofstream(dir_ / "go") << "";
    // It ends while nobody waits for it: a zombie until the next start.
    const auto zombie = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The line reads like "1234 (xdg-open) Z 1 ...", and the name in brackets may itself
        // contain a bracket, so the search runs from the end. Here the last bracket is at index 14
        // and the state letter at 16.
        const auto close = text.rfind(')');
        return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
    };
    for (int i = 0; i < 3000 && !zombie(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(zombie());
    std::filesystem::remove(dir_ / "pid");
    // "go" still exists, so this second opener ends by itself; starting it is what collects the
    // first one.
    EXPECT_TRUE(lib::open_with_default_handler(PORTAL).has_value());
    EXPECT_TRUE(gone(pid));
}

}  // namespace
