// Shared by the print tests: the golden files of printed texts and local times to print them with.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace tezgaro::primary_workers::kitchen::fixtures {

// tests/golden/print/<name>, as bytes.
inline std::string print_golden(std::string_view name) {
    std::ifstream in(std::string(TEZGARO_GOLDEN_DIR) + "/print/" + std::string(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::tm local_time(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
}

// The time of every golden text: 17/12/2026 18:05.
inline std::tm golden_time() { return local_time(2026, 12, 17, 18, 5); }

}  // namespace tezgaro::primary_workers::kitchen::fixtures
