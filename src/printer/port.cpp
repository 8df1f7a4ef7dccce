/*
 * Sends print jobs for coroutine callers by handing the blocking send to a thread pool. Each call
 * takes a snapshot of the allow-list, adds the caller's extra entries to that copy, and moves
 * everything into one job, so the shared list is neither changed nor locked while the job runs.
 */
#include "printer/port.hpp"

#include "printer/allowlist.hpp"
#include "printer/printer_error.hpp"

#include <algorithm>
#include <span>
#include <utility>

namespace tezgaro::printer {

namespace {

// The pool's work item; a named type, not a lambda, because it is built inside a coroutine.
struct SendJob {
    // The job owns its data, so the pool thread needs nothing from the coroutine's frame.
    PrinterSendPayload payload;
    std::vector<std::string> entries;
    SendTimeouts timeouts;

    std::expected<void, PrinterError> operator()() const { return send_raw_bytes(payload, entries, timeouts); }
};

}  // namespace

std::vector<std::string> widened_allowlist(std::vector<std::string> hosts, std::span<const std::string> extra) {
    for (auto& entry : normalize_printer_allowlist(extra)) {
        if (std::ranges::find(hosts, entry) == hosts.end()) hosts.push_back(std::move(entry));
    }
    return hosts;
}

boost::asio::awaitable<std::expected<void, PrinterError>> PrinterPort::send(std::string host, uint16_t port,
                                                                            std::vector<uint8_t> bytes,
                                                                            std::vector<std::string> extra) {
    SendJob job{.payload = {.ip = std::move(host), .port = port, .bytes = std::move(bytes)},
                .entries = widened_allowlist(copy_allowlist(*allowlist_), extra),
                .timeouts = timeouts_};
    auto sent = co_await pool_.run(std::move(job));
    // Two results are nested: the outer one fails when the pool could not complete the job, the
    // inner one is the send's own result and is passed on unchanged.
    if (!sent)
        co_return std::unexpected(printer_error(PrinterFailure::worker_failed, "send_raw_bytes", sent.error().text));
    co_return std::move(*sent);
}

}  // namespace tezgaro::printer
