// Raw printing over TCP: one job per connection, written whole after the allow rule has passed and followed by
// the printer's status request; and the status probe that only connects. Both block and run on the blocking pool.
#pragma once

#include "printer/printer_error.hpp"
#include "printer/send_payload.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tezgaro::printer {

inline constexpr size_t MAX_JOB_BYTES = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds STATUS_TIMEOUT{1500};
// The real-time status requests sent after every job: the printer's state, the cause of its being offline,
// and its paper sensor (DLE EOT 1, 2 and 4). A printer answers them once it has read the job before them.
inline constexpr std::array<uint8_t, 9> STATUS_REQUEST{0x10, 0x04, 0x01, 0x10, 0x04, 0x02, 0x10, 0x04, 0x04};

struct SendTimeouts {
    std::chrono::milliseconds connect{5000};
    // Writing the job and its delivery together: bytes the printer has not taken by then are a lost connection.
    std::chrono::milliseconds write{5000};
    // How long after its delivery the job's status request waits for an answer.
    std::chrono::milliseconds status{200};
};

using Endpoint = boost::asio::ip::tcp::endpoint;

// An IPv4 or IPv6 literal with the port; anything else is `printer_invalid_address`.
std::expected<Endpoint, PrinterError> printer_socket_addr(std::string_view ip, uint16_t port);
// "a.b.c.d:port" or "[v6]:port".
std::string endpoint_text(const Endpoint& endpoint);

// The job's endpoint once every check before a connection has passed: a payload of a size that may be sent, an
// address that reads, the allow rule.
std::expected<Endpoint, PrinterError> checked_send_target(const PrinterSendPayload& payload,
                                                          std::span<const std::string> entries);
// The text of an error number, as the failures give it.
std::string system_text(int error);
// The one raw send of the program, for the command and the workers alike: connects within `connect`, then writes
// the job and the status request; by `write` the printer must have acknowledged every byte and either answered
// ready (paper end, cover open or offline fail the send) or, giving no status, read the job to its end and
// closed. Blocks.
std::expected<void, PrinterError> send_raw_bytes(const PrinterSendPayload& payload,
                                                 std::span<const std::string> entries,
                                                 const SendTimeouts& timeouts = {});

// True when a connection could be made within the time-out; a refused address is an error, a failed connect
// is false.
std::expected<bool, PrinterError> printer_reachable(std::string_view ip, uint16_t port,
                                                    std::chrono::milliseconds timeout,
                                                    std::span<const std::string> entries);

// A connection attempt that sends nothing; used by the status probe and by discovery.
bool tcp_connects(const Endpoint& endpoint, std::chrono::milliseconds timeout);

}  // namespace tezgaro::printer
