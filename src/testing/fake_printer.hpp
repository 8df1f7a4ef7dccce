// A network printer for tests: a real TCP listener that takes raw jobs, one per connection, and keeps each one
// (and writes it as job-NNNN.bin, numbered in arrival order) when its sender ends the stream. Modes stand in for
// the printers that misbehave.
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
    capture,    // reads every job to its end
    refused,    // the port is held but nothing listens: connects are refused
    stall,      // accepts and never reads, with a small receive buffer: writes time out
    no_accept,  // a full backlog that is never accepted: connects hang
    talk_back,  // sends status bytes on accept and reads slowly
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
    std::vector<uint8_t> bytes;
    bool reset = false;  // the sender reset the connection instead of ending the stream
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
