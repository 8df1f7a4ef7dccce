// Old quarantined stores go after thirty days; everything else in the folder stays.
#include "lib/quarantine.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace {

using namespace tezgaro;

// Milliseconds in a day: 24 * 60 * 60 * 1000.
constexpr int64_t DAY = 86'400'000;
// A fixed clock in milliseconds, handed to the purge so that the results do not depend on when the
// test runs.
constexpr int64_t NOW = 1'760'000'000'000;

// Every file is freshly written, so an age taken from the file system would remove none of them;
// only the stamp in the name can make a file old.
void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

// The limit is strict: a stamp exactly 30 days old stays and one millisecond more goes. One
// leading plus is accepted before the digits, but "+-5", a trailing space or an empty stamp makes
// the name malformed, and the file stays.
TEST(PurgeQuarantine, OnlyFilesOlderThanThirtyDaysWithAWellFormedStampGo) {
    tezgaro::testing::TempFolder data;
    const auto folder = data.path() / lib::QUARANTINE_FOLDER;
    std::filesystem::create_directories(folder);
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {"alldata-" + std::to_string(NOW - 31 * DAY) + ".tlvd", true},
        {"alldata-+" + std::to_string(NOW - 40 * DAY) + ".tlvd", true},
        {"alldata-" + std::to_string(NOW - 29 * DAY) + ".tlvd", false},
        {"alldata-" + std::to_string(NOW - 30 * DAY) + ".tlvd", false},
        {"alldata-" + std::to_string(NOW - 30 * DAY - 1) + ".tlvd", true},
        {"alldata-" + std::to_string(NOW + DAY) + ".tlvd", false},
        {"alldata-abc.tlvd", false},
        {"alldata-.tlvd", false},
        {"alldata-+.tlvd", false},
        {"alldata-123.bak", false},
        {"alldata-+-5.tlvd", false},
        {"alldata-1 .tlvd", false},
        {"alldata-99999999999999999999.tlvd", false},  // does not fit i64
    };
    for (const auto& c : cases) touch(folder / c.name);
    // A folder named like an old store is not a file and stays.
    std::filesystem::create_directory(folder / ("alldata-" + std::to_string(NOW - 90 * DAY) + ".tlvd"));

    // Three go: the 31-day and 40-day stamps and the one a millisecond past 30 days. The
    // old-looking directory is not counted.
    EXPECT_EQ(lib::purge_quarantine(data.path(), NOW), 3u);
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(folder / ("alldata-" + std::to_string(NOW - 90 * DAY) + ".tlvd")));
}

TEST(PurgeQuarantine, ExtremeStampsWrapInsteadOfOverflowing) {
    tezgaro::testing::TempFolder data;
    const auto folder = data.path() / lib::QUARANTINE_FOLDER;
    std::filesystem::create_directories(folder);
    // now - INT64_MIN wraps to a negative age: kept. now - INT64_MAX wraps likewise from a negative now.
    touch(folder / ("alldata-" + std::to_string(std::numeric_limits<int64_t>::min()) + ".tlvd"));
    // With this NOW the difference is a large negative number without any wrapping, so the file
    // stays like any other stamp from the future.
    touch(folder / ("alldata-" + std::to_string(std::numeric_limits<int64_t>::max()) + ".tlvd"));
    EXPECT_EQ(lib::purge_quarantine(data.path(), NOW), 0u);
    EXPECT_EQ(lib::quarantine_stamp("alldata--9223372036854775808.tlvd"), std::numeric_limits<int64_t>::min());
    // The same digits fit with a minus sign, as the lowest int64_t, but without it they are one
    // above the highest, so there is no stamp.
    EXPECT_EQ(lib::quarantine_stamp("alldata-9223372036854775808.tlvd"), std::nullopt);
}

TEST(PurgeQuarantine, AMissingFolderAnswersZero) {
    // The data folder exists, but nothing creates the quarantine folder inside it.
    tezgaro::testing::TempFolder data;
    EXPECT_EQ(lib::purge_quarantine(data.path(), NOW), 0u);
}

}  // namespace
