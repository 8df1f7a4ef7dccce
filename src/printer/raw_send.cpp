#include "printer/raw_send.hpp"

#include "printer/allowlist.hpp"
#include "printer/printer_error.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace tezgaro::printer {

namespace {

using Clock = std::chrono::steady_clock;

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

int poll_timeout(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// A blocking socket connected to the endpoint, or the error number of the failed attempt.
std::expected<Socket, int> connect_within(const Endpoint& endpoint, std::chrono::milliseconds timeout) {
    Socket socket(::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.fd() < 0) return std::unexpected(errno);
    if (::connect(socket.fd(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(errno);
        const auto deadline = Clock::now() + timeout;
        pollfd waiting{.fd = socket.fd(), .events = POLLOUT, .revents = 0};
        int ready = 0;
        while ((ready = ::poll(&waiting, 1, poll_timeout(deadline))) < 0 && errno == EINTR) {}
        if (ready < 0) return std::unexpected(errno);
        if (ready == 0) return std::unexpected(ETIMEDOUT);
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return std::unexpected(errno);
        if (error != 0) return std::unexpected(error);
    }
    const int flags = ::fcntl(socket.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(errno);
    return socket;
}

std::expected<void, int> set_write_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    timeval value{.tv_sec = static_cast<time_t>(us / 1'000'000), .tv_usec = static_cast<suseconds_t>(us % 1'000'000)};
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> write_all(const Socket& socket, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        bytes = bytes.subspan(static_cast<size_t>(sent));
    }
    return {};
}

// After our end of the stream: discards what the printer says until it ends its stream or has acknowledged every
// byte, within the limit. Closing with unread bytes makes the kernel reset the connection and drop whatever of
// the job is still unsent, so a printer that talks back would lose the tail of the job.
void drain_until_delivered(const Socket& socket, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::array<char, 4096> discard{};
    for (;;) {
        int unsent = 0;
        if (::ioctl(socket.fd(), SIOCOUTQ, &unsent) == 0 && unsent == 0) break;
        if (Clock::now() >= deadline) break;
        pollfd waiting{.fd = socket.fd(), .events = POLLIN, .revents = 0};
        const int ready = ::poll(&waiting, 1, std::min(poll_timeout(deadline), 10));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t got = ::recv(socket.fd(), discard.data(), discard.size(), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
    while (::recv(socket.fd(), discard.data(), discard.size(), MSG_DONTWAIT) > 0) {}
}

}  // namespace

std::string system_text(int error) { return std::system_category().message(error); }

void drain_and_close(int fd, std::chrono::milliseconds limit) {
    const Socket socket(fd);
    drain_until_delivered(socket, limit);
}

std::expected<Endpoint, commands::CommandError> checked_send_target(const PrinterSendPayload& payload,
                                                                    std::span<const std::string> entries) {
    if (payload.bytes.empty()) return std::unexpected(printer_error(PrinterFailure::empty_payload));
    if (payload.bytes.size() > MAX_JOB_BYTES) return std::unexpected(printer_error(PrinterFailure::payload_too_large));
    const uint16_t port = payload.port.value_or(RAW_PRINT_PORT);
    TRY_ASSIGN(endpoint, printer_socket_addr(payload.ip, port));
    if (!is_printer_allowed(payload.ip, port, entries)) {
        return std::unexpected(
            printer_error(PrinterFailure::send_not_allowed, payload.ip + ":" + std::to_string(port)));
    }
    return endpoint;
}

std::expected<Endpoint, commands::CommandError> printer_socket_addr(std::string_view ip, uint16_t port) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(std::string(ip), error);
    // The parser takes a scope suffix ("fe80::1%eth0"); a printer address is a plain literal.
    if (!error && address.is_v6() && ip.find('%') != std::string_view::npos) {
        error = boost::asio::error::invalid_argument;
    }
    if (error) return std::unexpected(printer_error(PrinterFailure::invalid_address, ip, "invalid IP address syntax"));
    return Endpoint(address, port);
}

std::string endpoint_text(const Endpoint& endpoint) {
    const std::string port = std::to_string(endpoint.port());
    if (endpoint.address().is_v6()) return "[" + endpoint.address().to_string() + "]:" + port;
    return endpoint.address().to_string() + ":" + port;
}

std::expected<void, commands::CommandError> send_raw_bytes(const PrinterSendPayload& payload,
                                                           std::span<const std::string> entries,
                                                           const SendTimeouts& timeouts) {
    TRY_ASSIGN(endpoint, checked_send_target(payload, entries));
    const std::string where = endpoint_text(endpoint);
    auto socket = connect_within(endpoint, timeouts.connect);
    if (!socket) {
        return std::unexpected(printer_error(PrinterFailure::connect_failed, where, system_text(socket.error())));
    }
    if (auto set = set_write_timeout(*socket, timeouts.write); !set) {
        return std::unexpected(printer_error(PrinterFailure::timeout_failed, where, system_text(set.error())));
    }
    if (auto written = write_all(*socket, payload.bytes); !written) {
        return std::unexpected(printer_error(PrinterFailure::write_failed, where, system_text(written.error())));
    }
    if (::shutdown(socket->fd(), SHUT_WR) != 0) {
        return std::unexpected(printer_error(PrinterFailure::flush_failed, where, system_text(errno)));
    }
    drain_until_delivered(*socket, timeouts.write);
    return {};
}

std::expected<bool, commands::CommandError> printer_reachable(std::string_view ip, uint16_t port,
                                                              std::chrono::milliseconds timeout,
                                                              std::span<const std::string> entries) {
    TRY_ASSIGN(endpoint, printer_socket_addr(ip, port));
    if (!is_printer_allowed(ip, port, entries)) {
        return std::unexpected(
            printer_error(PrinterFailure::status_not_allowed, std::string(ip) + ":" + std::to_string(port)));
    }
    return tcp_connects(endpoint, timeout);
}

bool tcp_connects(const Endpoint& endpoint, std::chrono::milliseconds timeout) {
    return connect_within(endpoint, timeout).has_value();
}

}  // namespace tezgaro::printer
