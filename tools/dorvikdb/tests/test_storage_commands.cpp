// The storage subcommands as a user runs them: migrate an old file (a backup beside it, no temporary file
// left), then info works; a second attempt against an existing backup and a left-over temporary file are
// refused and change nothing. Runs the built program when there is one, else the subcommand functions.

#include "legacy_file_generator.hpp"
#include "subcommands_storage.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace dorvikdb::tool {
namespace {

using testing::file_bytes;
using testing::hash32;
using testing::LegacyFile;
using testing::LegacyNode;
using testing::ScratchDir;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

#ifdef DORVIKDB_TOOL
// The program, with stdout and stderr caught in files (paths here hold no quote).
Outcome run(const ScratchDir& dir, std::string_view command, const std::filesystem::path& path) {
    const auto out = dir / "stdout", err = dir / "stderr";
    const std::string line = std::string("'") + DORVIKDB_TOOL + "' " + std::string(command) + " '" + path.string() +
        "' >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(line.c_str());
    Outcome outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, file_bytes(out), file_bytes(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return outcome;
}
#else
Outcome run(const ScratchDir&, std::string_view command, const std::filesystem::path& path) {
    const std::string text = path.string();
    const std::string_view args[] = {text};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = command == "migrate" ? run_migrate(args) : command == "info" ? run_info(args) : run_verify(args);
    std::string out = ::testing::internal::GetCapturedStdout();
    return {status, std::move(out), ::testing::internal::GetCapturedStderr()};
}
#endif

LegacyFile old_file() {
    return std::move(LegacyFile(0)
                         .doc("a", {{1, LegacyNode{hash32(1, true), "available", false, {}}}}, 1)
                         .doc("b", {{1, LegacyNode{hash32(2), "available", true, {}}}}, 2));
}

TEST(StorageCommands, MigrateThenInfoAndRefusalsThatChangeNothing) {
    ScratchDir dir;
    const auto path = dir / "alldata.tlvd";
    const auto backup = dir / "alldata.tlvd.dorvikdb-0.4.bak";
    const auto partial = dir / "alldata.tlvd.dorvikdb-0.4.bak.partial";
    ASSERT_TRUE(old_file().write(path));

    auto refused_info = run(dir, "info", path);
    EXPECT_EQ(refused_info.status, EXIT_REFUSED);
    EXPECT_NE(refused_info.err.find("run: dorvikdb migrate " + path.string()), std::string::npos) << refused_info.err;

    auto migrated = run(dir, "migrate", path);
    ASSERT_EQ(migrated.status, 0) << migrated.err;
    EXPECT_NE(migrated.out.find("\"upgraded\":true"), std::string::npos) << migrated.out;
    EXPECT_TRUE(std::filesystem::exists(backup));
    EXPECT_FALSE(std::filesystem::exists(partial));

    auto info = run(dir, "info", path);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out,
              R"({"db_name":"alldata","doc_count":1,"doc_del_count":1,"purge_seq":0,"update_seq":0})"
              "\n");
    EXPECT_EQ(run(dir, "verify", path).status, 0);
    EXPECT_EQ(run(dir, "verify", backup).status, 0);

    // Once upgraded, migrating again finds nothing to do and leaves the file alone.
    const std::string upgraded = file_bytes(path);
    auto again = run(dir, "migrate", path);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("\"upgraded\":false"), std::string::npos) << again.out;
    EXPECT_EQ(file_bytes(path), upgraded);

    // An old file again, its first attempt's backup still there: refused, nothing changed.
    std::filesystem::remove(path);
    ASSERT_TRUE(old_file().write(path));
    const std::string old_bytes = file_bytes(path), backup_bytes = file_bytes(backup);
    auto second = run(dir, "migrate", path);
    EXPECT_EQ(second.status, EXIT_REFUSED);
    EXPECT_NE(second.err.find("backup destination " + backup.string() + " already exists; nothing was changed."),
              std::string::npos)
        << second.err;
    EXPECT_EQ(file_bytes(path), old_bytes);
    EXPECT_EQ(file_bytes(backup), backup_bytes);

    // A temporary file left by an interrupted attempt: refused and left as it was.
    std::filesystem::remove(backup);
    { std::ofstream(partial) << "interrupted"; }
    auto left_over = run(dir, "migrate", path);
    EXPECT_EQ(left_over.status, EXIT_REFUSED);
    EXPECT_NE(left_over.err.find(partial.string() + " exists: it is left over from an upgrade attempt"),
              std::string::npos)
        << left_over.err;
    EXPECT_EQ(file_bytes(partial), "interrupted");
    EXPECT_EQ(file_bytes(path), old_bytes);
    EXPECT_FALSE(std::filesystem::exists(backup));
}

TEST(StorageCommands, MissingFilesAreNotCreatedAndUsageIsChecked) {
    ScratchDir dir;
    const auto absent = dir / "absent.tlvd";
    for (const std::string_view command : {"migrate", "info", "verify"}) {
        EXPECT_EQ(run(dir, command, absent).status, EXIT_REFUSED) << command;
        EXPECT_FALSE(std::filesystem::exists(absent)) << command;
    }
    const std::string_view none[] = {"a", "b"};
    EXPECT_EQ(run_migrate({}), EXIT_USAGE);
    EXPECT_EQ(run_info(none), EXIT_USAGE);
    EXPECT_EQ(run_verify({}), EXIT_USAGE);
}

// info and verify only look: an empty file is refused as migrate refuses it, and no file they are given,
// current or not, gains or loses a byte.
TEST(StorageCommands, InfoAndVerifyNeverWriteTheFile) {
    ScratchDir dir;
    const auto empty = dir / "empty.tlvd";
    { std::ofstream touch(empty); }
    for (const std::string_view command : {"info", "verify", "migrate"}) {
        EXPECT_EQ(run(dir, command, empty).status, EXIT_REFUSED) << command;
        EXPECT_EQ(std::filesystem::file_size(empty), 0u) << command;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.tlvd.creating"));

    const auto path = dir / "alldata.tlvd";
    ASSERT_TRUE(old_file().write(path));
    ASSERT_EQ(run(dir, "migrate", path).status, 0);
    const std::string current = file_bytes(path);
    auto info = run(dir, "info", path);
    EXPECT_EQ(info.status, 0) << info.err;
    auto verified = run(dir, "verify", path);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(file_bytes(path), current);

    std::filesystem::remove(path);
    ASSERT_TRUE(old_file().write(path));
    const std::string old_bytes = file_bytes(path);
    EXPECT_EQ(run(dir, "info", path).status, EXIT_REFUSED);
    EXPECT_EQ(file_bytes(path), old_bytes);
}

}  // namespace
}  // namespace dorvikdb::tool
