// The ConflictResolver's notice of a conflict kept: its text and its one log line.
#include "common/log.hpp"
#include "primary_workers/conflict_resolver/conflict_kept_notice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace tezgaro;

// Compares the text of a notice with exact strings, then sends one notice through the log and
// checks that it arrives as a single line. A missing db_name prints as "belge", while an empty one
// prints as nothing. Newlines and carriage returns come out as \n and \r, other control bytes as
// \x and two hex digits, and Turkish letters pass unchanged.
TEST(ConflictKeptNotice, TextAndOneLogLine) {
    using primary_workers::conflict_resolver::ConflictKeptNotice;
    const std::pair<ConflictKeptNotice, std::string_view> cases[] = {
        {{"order-7", "iki cihaz aynı satırı değiştirdi", std::nullopt},
         "belge order-7: iki cihaz aynı satırı değiştirdi; iki revizyon korundu, mutabakat gerekir."},
        {{"order-7", "r", "orders"}, "orders order-7: r; iki revizyon korundu, mutabakat gerekir."},
        {{"", "", ""}, " : ; iki revizyon korundu, mutabakat gerekir."},
        // Texts from stored documents cannot break the line.
        {{"a\nINFO sahte satır\r", "x\ty\x7f", "db\x1b[2J"},
         "db\\x1b[2J a\\nINFO sahte satır\\r: x\\x09y\\x7f; iki revizyon korundu, mutabakat gerekir."},
        {{std::string("n\0l", 3), "ok", std::nullopt}, "belge n\\x00l: ok; iki revizyon korundu, mutabakat gerekir."},
    };
    for (const auto& [notice, text] : cases) EXPECT_EQ(notice.fmt(), text);

    std::vector<std::string> lines;
    auto previous = common::set_log_sink([&](common::LogLevel, std::string_view line) { lines.emplace_back(line); });
    primary_workers::conflict_resolver::log_conflict_kept({"kt-1\n[PrimaryWorkers::ConflictResolver] sahte", "r", {}});
    // Restored before the assertions: the sink holds a reference to the local lines, and a failing
    // ASSERT leaves the test at once.
    common::set_log_sink(std::move(previous));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "[PrimaryWorkers::ConflictResolver] belge kt-1\\n[PrimaryWorkers::ConflictResolver] sahte: r; iki "
              "revizyon korundu, mutabakat gerekir.");
    // The id carries a newline and a forged prefix, so a raw copy would look like a second log
    // entry.
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
}

}  // namespace
