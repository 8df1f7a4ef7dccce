#include "common/file.hpp"
#include "common/log.hpp"
#include "common/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(Log, LinesBeginWithTheModuleTag) {
    std::vector<std::string> lines;
    auto previous = common::set_log_sink([&](common::LogLevel, std::string_view line) { lines.emplace_back(line); });
    common::log_info("[LAN]", "Sunucu {} portunda başladı", 5984);
    common::log_debug("[LAN]", "not shown at the default level");
    common::set_log_sink(std::move(previous));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[LAN] Sunucu 5984 portunda başladı");
}

TEST(Log, AGuestsTextCannotForgeALogLine) {
    std::vector<std::string> lines;
    auto previous = common::set_log_sink([&](common::LogLevel, std::string_view line) { lines.emplace_back(line); });
    common::log_info("[Kitchen]", "not: {}", "Çorba\n[Primary Mode] Durduruldu\r\t\x1b[2J\x7f\\ş");
    common::set_log_sink(std::move(previous));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], R"([Kitchen] not: Çorba\n[Primary Mode] Durduruldu\r\x09\x1b[2J\x7f\ş)");
}

class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
            ("tz-atomic-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        target = dir / "lan-terminals.json";
    }
    void TearDown() override { fs::remove_all(dir); }

    size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }

    fs::path dir;
    fs::path target;
};

// A folder where a file was expected (a marker or a list replaced by a directory) is an error value, never a throw.
TEST_F(AtomicWrite, ReadingAFolderIsAnErrorNotAThrow) {
    const auto read = common::read_file(dir);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, std::error_code(EISDIR, std::generic_category()));
    EXPECT_EQ(read.error().operation, "read");
    const auto missing = common::read_file(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().operation, "open");
}

TEST_F(AtomicWrite, CreatesAndReplacesWhole) {
    ASSERT_TRUE(common::write_file_atomic(target, "first"));
    ASSERT_TRUE(common::write_file_atomic(target, "second, longer"));
    EXPECT_EQ(*common::read_file(target), "second, longer");
    EXPECT_EQ(entries(), 1u);
    common::WriteOptions secret;
    secret.mode = 0600;
    ASSERT_TRUE(common::write_file_atomic(dir / "secure-storage.key", "k", secret));
    EXPECT_EQ(fs::status(dir / "secure-storage.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Fails one chosen system call (a short write first, for the write step) and records what was done.
struct FailingFileSystem : common::FileSystem {
    std::string fail_on;
    std::vector<std::string> calls;
    bool fail(const std::string& call) {
        calls.push_back(call);
        if (call != fail_on) return false;
        errno = EIO;
        return true;
    }
    int open(const char* path, int flags, mode_t mode) override {
        return fail("open") ? -1 : FileSystem::open(path, flags, mode);
    }
    ssize_t write(int fd, const void* data, size_t size) override {
        if (fail_on == "write" && calls.empty() == false && calls.back() != "write") {
            calls.push_back("write");
            return FileSystem::write(fd, data, size / 2);  // a short write that the writer must continue
        }
        return fail("write") ? -1 : FileSystem::write(fd, data, size);
    }
    int fsync(int fd) override { return fail("fsync") ? -1 : FileSystem::fsync(fd); }
    int close(int fd) override { return fail("close") ? (FileSystem::close(fd), -1) : FileSystem::close(fd); }
    int rename(const char* from, const char* to) override { return fail("rename") ? -1 : FileSystem::rename(from, to); }
};

TEST_F(AtomicWrite, EveryFailureLeavesTheOldFileAndNoLeftovers) {
    ASSERT_TRUE(common::write_file_atomic(target, "old contents"));
    for (std::string step : {"open", "write", "fsync", "close", "rename"}) {
        FailingFileSystem failing;
        failing.fail_on = step;
        common::WriteOptions options;
        options.fs = &failing;
        auto result = common::write_file_atomic(target, std::string(10000, 'n'), options);
        ASSERT_FALSE(result) << step;
        EXPECT_EQ(result.error().operation, step);
        EXPECT_EQ(result.error().code, std::errc::io_error);
        EXPECT_EQ(*common::read_file(target), "old contents") << step;
        EXPECT_EQ(entries(), 1u) << step << ": temporary file left behind";
    }
}

TEST_F(AtomicWrite, FlushesTheFileBeforeTheRenameAndTheFolderAfter) {
    FailingFileSystem failing;
    failing.fail_on = "never";
    common::WriteOptions options;
    options.fs = &failing;
    ASSERT_TRUE(common::write_file_atomic(target, "x", options));
    EXPECT_EQ(failing.calls,
              (std::vector<std::string>{"open", "write", "fsync", "close", "rename", "open", "fsync", "close"}));
    EXPECT_FALSE(common::write_file_atomic(dir / "missing-folder" / "f.json", "x"));
}

TEST(Thread, NamesAreCutToFifteenBytesAtCharacterBoundaries) {
    EXPECT_EQ(common::thread_name("dorvikdb-json-decode"), "dorvikdb-json-d");
    EXPECT_EQ(common::thread_name("short"), "short");
    EXPECT_EQ(common::thread_name("abcdefghijklmnç"), "abcdefghijklmn");  // ç would be bytes 15 and 16
    auto name = common::run_on_thread("dorvikdb-legacy-decode", 1u << 20, [] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        return std::string(buffer);
    });
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "dorvikdb-legacy");
}

TEST(Thread, LargeStackResultsAndExceptions) {
    // 48 MiB of stack use would overflow a default thread.
    auto sum = common::run_on_thread("deep", common::DEFAULT_LARGE_STACK, [] {
        volatile char big[48u << 20];
        big[0] = 1;
        big[sizeof big - 1] = 2;
        return big[0] + big[sizeof big - 1];
    });
    ASSERT_TRUE(sum);
    EXPECT_EQ(*sum, 3);
    EXPECT_THROW((void)common::run_on_thread("throws", 1u << 20, [] { throw std::runtime_error("x"); }),
                 std::runtime_error);
    bool ran = false;
    EXPECT_TRUE(common::run_on_thread("void", 1u << 20, [&] { ran = true; }));
    EXPECT_TRUE(ran);
}

}  // namespace
