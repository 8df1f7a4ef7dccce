// The fake powershell of this folder on PATH, with a capture folder of its own per test.
#pragma once

#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace tezgaro::lan_firewall::firewall_testing {

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FakePowerShell : public ::testing::Test {
protected:
    // Set while no other thread runs: the child is found through this process's PATH.
    void SetUp() override {
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (std::string(LAN_FIREWALL_TESTS) + ":" + old_path_).c_str(), 1);
        ::setenv("TZG_FAKE_PS_CAPTURE", capture.path().c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        ::unsetenv("TZG_FAKE_PS_CAPTURE");
    }

    // One line per call: WORD EXIT [fill].
    void plan(std::string_view lines) const { std::ofstream(capture / "plan") << lines; }
    std::string captured(int call, std::string_view what) const {
        return file_text(capture / ("call-" + std::to_string(call) + "." + std::string(what)));
    }
    int calls() const {
        const std::string count = file_text(capture / "count");
        return count.empty() ? 0 : std::stoi(count);
    }

    tezgaro::testing::TempFolder capture;

private:
    std::string old_path_;
};

}  // namespace tezgaro::lan_firewall::firewall_testing
