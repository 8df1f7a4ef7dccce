// tezgaro-hubd as a child process: its output lines, its ready line, SIGTERM and its exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tezgaro::hubd::testing {

class HubdProcess {
public:
    // Starts TEZGARO_HUBD with `args`; standard output and error both come to `lines()`.
    explicit HubdProcess(const std::vector<std::string>& args);
    HubdProcess(const HubdProcess&) = delete;
    HubdProcess& operator=(const HubdProcess&) = delete;
    ~HubdProcess();

    // The port of the "hazır" line; none when the program ended (or was silent for `patience`) first.
    std::optional<uint16_t> wait_ready(std::chrono::seconds patience = std::chrono::seconds(60));
    // Waits for the end; the exit status, or -1 for a signal.
    int wait_exit();
    void terminate();
    // Everything read so far, the rest read once the program ended.
    const std::string& output() const { return output_; }

private:
    bool read_some(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int from_child_ = -1;
    std::string output_;
    std::optional<int> status_;
};

}  // namespace tezgaro::hubd::testing
