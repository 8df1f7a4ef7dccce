// The hub's registry files in tests: a fresh temporary folder, a stand-in for the file system calls that counts
// the saves (one rename each) and fails a chosen call on demand, the log lines written meanwhile, and what the
// records tool prints for a file.
#pragma once

#include "common/file.hpp"
#include "common/log.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::testing {

class CountingFileSystem : public common::FileSystem {
public:
    enum class Fail { nothing, write, fsync, rename };

    Fail fail = Fail::nothing;
    int renames = 0;  // successful ones: saves that reached the disk

    ssize_t write(int fd, const void* data, size_t size) override {
        if (fail == Fail::write) return refuse(ENOSPC);
        return common::FileSystem::write(fd, data, size);
    }
    int fsync(int fd) override {
        if (fail == Fail::fsync) return refuse(EIO);
        return common::FileSystem::fsync(fd);
    }
    int rename(const char* from, const char* to) override {
        if (fail == Fail::rename) return refuse(EACCES);
        const int result = common::FileSystem::rename(from, to);
        if (result == 0) ++renames;
        return result;
    }

private:
    static int refuse(int error) {
        errno = error;
        return -1;
    }
};

// The standard output of `tool read RECORD < input`.
inline std::string run_records_tool(std::string_view tool, std::string_view record,
                                    const std::filesystem::path& input) {
    const std::string command = std::string(tool) + " read " + std::string(record) + " < '" + input.string() + "'";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Log lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        previous_ = common::set_log_sink([this](common::LogLevel, std::string_view line) { lines.emplace_back(line); });
    }
    ~LogCapture() { common::set_log_sink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines;

private:
    common::LogSink previous_;
};

}  // namespace tezgaro::testing
