// A network printer for tests: a real TCP listener that takes raw jobs, one per connection, and keeps each one
// (and writes it as job-NNNN.bin, numbered in arrival order) when its sender ends the stream. It answers the
// real-time status requests (DLE EOT n) as it reads them and keeps them out of the job. Modes stand in for the
// printers that misbehave.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::testing {

enum class FakePrinterMode {
    capture,     // reads every job to its end and answers its status requests: ready
    silent,      // reads every job to its end and answers nothing
    paper_end,   // reads every job and answers: offline, out of paper
    offline,     // reads every job and answers: offline
    cover_open,  // reads every job and answers: offline, its cover open
    refused,     // the port is held but nothing listens: connects are refused
    stall,       // accepts and never reads, with the kernel's usual buffers
    no_accept,   // a full backlog that is never accepted: connects hang
    talk_back,   // sends automatic status blocks on accept, reads slowly and answers ready
};

std::optional<FakePrinterMode> fake_printer_mode(std::string_view name);  // "capture", "talk-back", ...

struct FakePrinterOptions {
    FakePrinterMode mode = FakePrinterMode::capture;
    std::string host = "127.0.0.1";
    uint16_t port = 0;                 // 0: a free port
    std::filesystem::path job_folder;  // where job-NNNN.bin files go; none written when empty
    size_t status_bytes = 64;          // talk-back: sent on accept
    // Called from the connection's thread when a job is complete: its number (from 1) and size.
    std::function<void(size_t number, size_t size)> on_job;
};

struct FakeJob {
    std::vector<uint8_t> bytes;  // without the status requests at its end
    size_t status_requests = 0;  // those read, wherever they stood
    bool reset = false;          // the sender reset the connection instead of ending the stream
};

class FakePrinter {
public:
    static std::expected<std::unique_ptr<FakePrinter>, std::string> start(FakePrinterOptions options);
    ~FakePrinter();  // closes every connection and joins every thread

    uint16_t port() const;
    // Job `number` (from 1) once complete; none when it is not complete within `limit`.
    std::optional<FakeJob> wait_job(size_t number, std::chrono::milliseconds limit = std::chrono::seconds(30));
    size_t connections() const;      // accepted so far
    size_t most_concurrent() const;  // the most connections open at one time

    struct State;

private:
    explicit FakePrinter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tezgaro::testing
