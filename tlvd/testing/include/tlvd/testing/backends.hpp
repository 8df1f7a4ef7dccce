// Backends for tests of the store and of everything built on it: a file in memory, a counting
// wrapper, and a wrapper that fails chosen calls.
#pragma once

#include <tlvd/backend.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tlvd::testing {

// The bytes of a file in memory, shared so a test can look at them after the store is gone.
struct MemFile {
    std::mutex mu;
    std::vector<uint8_t> data;

    std::vector<uint8_t> snapshot();
};

class MemBackend final : public StoreBackend {
public:
    MemBackend() : file_(std::make_shared<MemFile>()) {}
    explicit MemBackend(std::shared_ptr<MemFile> file) : file_(std::move(file)) {}
    explicit MemBackend(std::vector<uint8_t> bytes);

    const std::shared_ptr<MemFile>& file() const { return file_; }

    std::string debug_text() const override { return "MemBackend"; }
    IoResult<uint64_t> len() override;
    // Like a real file, a read past the end is an error rather than a short result.
    IoResult<std::vector<uint8_t>> read(uint64_t offset, size_t length) override;
    IoResult<void> set_len(uint64_t length) override;
    IoResult<void> sync(bool eventual) override;
    IoResult<void> write(uint64_t offset, std::span<const uint8_t> bytes) override;

private:
    std::shared_ptr<MemFile> file_;
};

enum class CallKind : uint8_t { Len, Read, SetLen, Sync, Write };
inline constexpr size_t NUM_CALL_KINDS = 5;

struct CallCounts {
    std::atomic<uint64_t> lens{0};
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> set_lens{0};
    std::atomic<uint64_t> syncs{0};
    std::atomic<uint64_t> writes{0};  // calls: a vectored write counts once
    std::atomic<uint64_t> vectored_writes{0};
    std::atomic<uint64_t> bytes_read{0};
    std::atomic<uint64_t> bytes_written{0};

    void reset();
};

class CountingBackend final : public StoreBackend {
public:
    CountingBackend(std::unique_ptr<StoreBackend> inner, std::shared_ptr<CallCounts> counts)
        : inner_(std::move(inner)), counts_(std::move(counts)) {}

    std::string debug_text() const override { return "CountingBackend(" + inner_->debug_text() + ")"; }
    IoResult<uint64_t> len() override;
    IoResult<std::vector<uint8_t>> read(uint64_t offset, size_t length) override;
    IoResult<void> set_len(uint64_t length) override;
    IoResult<void> sync(bool eventual) override;
    IoResult<void> write(uint64_t offset, std::span<const uint8_t> bytes) override;
    IoResult<void> write_vectored(uint64_t offset, std::span<const std::span<const uint8_t>> pieces) override;

private:
    std::unique_ptr<StoreBackend> inner_;
    std::shared_ptr<CallCounts> counts_;
};

// Which call fails: the k-th call (counted from 1) of a kind, with an errno (EIO, ENOSPC, ...).
// With `sticky` every later call of that kind fails too.
class FaultPlan {
public:
    void fail_nth(CallKind kind, uint64_t nth, int err, bool sticky = false);
    void clear();
    uint64_t calls(CallKind kind) const;
    uint64_t failures() const { return failures_.load(); }

    // Counts the call and tells whether (and with which errno) it must fail.
    std::optional<int> on_call(CallKind kind);

private:
    struct Rule {
        uint64_t nth = 0;
        int err = 0;
        bool sticky = false;
    };
    mutable std::mutex mu_;
    std::array<uint64_t, NUM_CALL_KINDS> calls_{};
    std::array<std::optional<Rule>, NUM_CALL_KINDS> rules_{};
    std::atomic<uint64_t> failures_{0};
};

class FaultBackend final : public StoreBackend {
public:
    FaultBackend(std::unique_ptr<StoreBackend> inner, std::shared_ptr<FaultPlan> plan)
        : inner_(std::move(inner)), plan_(std::move(plan)) {}

    std::string debug_text() const override { return "FaultBackend(" + inner_->debug_text() + ")"; }
    IoResult<uint64_t> len() override;
    IoResult<std::vector<uint8_t>> read(uint64_t offset, size_t length) override;
    IoResult<void> set_len(uint64_t length) override;
    IoResult<void> sync(bool eventual) override;
    IoResult<void> write(uint64_t offset, std::span<const uint8_t> bytes) override;
    // Each piece counts as one write call: the piece whose call fails and every later one are not
    // written, the pieces before it are, as with a vectored write that fails part-way.
    IoResult<void> write_vectored(uint64_t offset, std::span<const std::span<const uint8_t>> pieces) override;

private:
    std::unique_ptr<StoreBackend> inner_;
    std::shared_ptr<FaultPlan> plan_;
};

}  // namespace tlvd::testing
