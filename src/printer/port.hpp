// PrinterPort: the one printing operation of the primary workers. It obeys the same allow-list as the commands,
// widened for one call by the addresses the caller names. The job goes to the pool as the raw send the command
// uses: one implementation answers both alike.
#pragma once

#include "commands/states.hpp"
#include "common/async/blocking_pool.hpp"
#include "printer/raw_send.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace tezgaro::printer {

class PrinterPort {
public:
    PrinterPort(std::shared_ptr<commands::PrinterAllowlist> allowlist, common::async::BlockingPool& pool,
                SendTimeouts timeouts = {})
        : allowlist_(std::move(allowlist)), pool_(pool), timeouts_(timeouts) {}

    // Sends one job; `extra` (normalised) is allowed besides the list for this call only. Nothing is retried
    // or logged here: the caller has the result.
    boost::asio::awaitable<std::expected<void, PrinterError>> send(std::string host, uint16_t port,
                                                                   std::vector<uint8_t> bytes,
                                                                   std::vector<std::string> extra);

private:
    std::shared_ptr<commands::PrinterAllowlist> allowlist_;
    common::async::BlockingPool& pool_;
    SendTimeouts timeouts_;
};

// The list with the normalised extra entries it lacks appended.
std::vector<std::string> widened_allowlist(std::vector<std::string> hosts, std::span<const std::string> extra);

}  // namespace tezgaro::printer
