/*
 * Storage backends for tests that can be stacked: a byte vector in memory at the bottom, with
 * wrappers that count calls or fail chosen ones before passing them to the backend they own.
 * Several memory backends may share one file, so its mutex guards the bytes. The counts and the
 * fault plan are likewise shared with the test, which reads or changes them while the store owns
 * the backend.
 */
#include "tlvd/testing/backends.hpp"

#include <algorithm>
#include <cerrno>

namespace tlvd::testing {

// Copies under the lock, so the result holds no half-done write and later writes don't change it.
std::vector<uint8_t> MemFile::snapshot() {
    std::lock_guard lock(mu);
    return data;
}

MemBackend::MemBackend(std::vector<uint8_t> bytes) : file_(std::make_shared<MemFile>()) {
    file_->data = std::move(bytes);
}

IoResult<uint64_t> MemBackend::len() {
    std::lock_guard lock(file_->mu);
    return file_->data.size();
}

IoResult<std::vector<uint8_t>> MemBackend::read(uint64_t offset, size_t length) {
    std::lock_guard lock(file_->mu);
    // Subtracting after the first test avoids a wrapping offset + length. With 10 bytes, offset 8
    // and length 3 fail since 3 > 2, while offset 10 and length 0 give an empty result.
    if (offset > file_->data.size() || length > file_->data.size() - offset) {
        return std::unexpected(IoError::unexpected_eof());
    }
    auto begin = file_->data.begin() + static_cast<ptrdiff_t>(offset);
    return std::vector<uint8_t>(begin, begin + static_cast<ptrdiff_t>(length));
}

IoResult<void> MemBackend::set_len(uint64_t length) {
    std::lock_guard lock(file_->mu);
    // Growing fills with zeros, shrinking drops the tail.
    file_->data.resize(length);
    return {};
}

IoResult<void> MemBackend::sync(bool) { return {}; }

IoResult<void> MemBackend::write(uint64_t offset, std::span<const uint8_t> bytes) {
    std::lock_guard lock(file_->mu);
    // A write past the end leaves a gap of zeros: 2 bytes at offset 6 of a 4-byte file make it 8
    // long, with bytes 4 and 5 zero.
    if (file_->data.size() < offset + bytes.size()) file_->data.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), file_->data.begin() + static_cast<ptrdiff_t>(offset));
    return {};
}

void CallCounts::reset() {
    lens = 0;
    reads = 0;
    set_lens = 0;
    syncs = 0;
    writes = 0;
    vectored_writes = 0;
    bytes_read = 0;
    bytes_written = 0;
}

IoResult<uint64_t> CountingBackend::len() {
    ++counts_->lens;
    return inner_->len();
}

IoResult<std::vector<uint8_t>> CountingBackend::read(uint64_t offset, size_t length) {
    ++counts_->reads;
    // Adds the length asked for before the call is made, so a read that fails counts in full.
    counts_->bytes_read += length;
    return inner_->read(offset, length);
}

IoResult<void> CountingBackend::set_len(uint64_t length) {
    ++counts_->set_lens;
    return inner_->set_len(length);
}

IoResult<void> CountingBackend::sync(bool eventual) {
    ++counts_->syncs;
    return inner_->sync(eventual);
}

IoResult<void> CountingBackend::write(uint64_t offset, std::span<const uint8_t> bytes) {
    ++counts_->writes;
    counts_->bytes_written += bytes.size();
    return inner_->write(offset, bytes);
}

IoResult<void> CountingBackend::write_vectored(uint64_t offset, std::span<const std::span<const uint8_t>> pieces) {
    ++counts_->writes;
    ++counts_->vectored_writes;
    for (const auto& p : pieces) counts_->bytes_written += p.size();
    return inner_->write_vectored(offset, pieces);
}

void FaultPlan::fail_nth(CallKind kind, uint64_t nth, int err, bool sticky) {
    std::lock_guard lock(mu_);
    // One rule per kind, so a new one replaces the old. The number is held against the running
    // count: after 3 writes, nth = 5 fails the second write from now.
    rules_[static_cast<size_t>(kind)] = Rule{nth, err, sticky};
}

void FaultPlan::clear() {
    std::lock_guard lock(mu_);
    // The call counts stay, so rules set later still count from the plan's creation.
    rules_ = {};
}

uint64_t FaultPlan::calls(CallKind kind) const {
    std::lock_guard lock(mu_);
    return calls_[static_cast<size_t>(kind)];
}

std::optional<int> FaultPlan::on_call(CallKind kind) {
    std::lock_guard lock(mu_);
    const auto k = static_cast<size_t>(kind);
    // Failed calls count too, which lets a rule that isn't sticky fire only once.
    const uint64_t n = ++calls_[k];
    const auto& rule = rules_[k];
    if (rule && (n == rule->nth || (rule->sticky && n > rule->nth))) {
        ++failures_;
        return rule->err;
    }
    return std::nullopt;
}

IoResult<uint64_t> FaultBackend::len() {
    if (auto err = plan_->on_call(CallKind::Len)) return std::unexpected(IoError::from_errno(*err));
    return inner_->len();
}

IoResult<std::vector<uint8_t>> FaultBackend::read(uint64_t offset, size_t length) {
    if (auto err = plan_->on_call(CallKind::Read)) return std::unexpected(IoError::from_errno(*err));
    return inner_->read(offset, length);
}

IoResult<void> FaultBackend::set_len(uint64_t length) {
    if (auto err = plan_->on_call(CallKind::SetLen)) return std::unexpected(IoError::from_errno(*err));
    return inner_->set_len(length);
}

IoResult<void> FaultBackend::sync(bool eventual) {
    if (auto err = plan_->on_call(CallKind::Sync)) return std::unexpected(IoError::from_errno(*err));
    return inner_->sync(eventual);
}

IoResult<void> FaultBackend::write(uint64_t offset, std::span<const uint8_t> bytes) {
    if (auto err = plan_->on_call(CallKind::Write)) return std::unexpected(IoError::from_errno(*err));
    return inner_->write(offset, bytes);
}

IoResult<void> FaultBackend::write_vectored(uint64_t offset, std::span<const std::span<const uint8_t>> pieces) {
    size_t landed = 0;
    std::optional<int> err;
    // Stops at the first failure, so later pieces are not counted. With three pieces and a rule on
    // the second write, landed ends at 1 and the count at 2.
    for (; landed < pieces.size(); ++landed) {
        if ((err = plan_->on_call(CallKind::Write))) break;
    }
    if (!err) return inner_->write_vectored(offset, pieces);
    if (landed > 0) {
        // An error from writing the leading pieces takes the place of the planned one.
        if (auto r = inner_->write_vectored(offset, pieces.first(landed)); !r) return r;
    }
    return std::unexpected(IoError::from_errno(*err));
}

}  // namespace tlvd::testing
