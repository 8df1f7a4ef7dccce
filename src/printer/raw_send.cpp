#include "printer/raw_send.hpp"

#include "printer/allowlist.hpp"
#include "printer/printer_error.hpp"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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

// A non-blocking socket connected to the endpoint, or the error number of the failed attempt.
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
    return socket;
}

// Waits for `events` until the deadline: true when one came, false at the deadline, or the error number.
std::expected<bool, int> wait_for(const Socket& socket, short events, Clock::time_point deadline) {
    pollfd waiting{.fd = socket.fd(), .events = events, .revents = 0};
    for (;;) {
        const int ready = ::poll(&waiting, 1, poll_timeout(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return std::unexpected(errno);
    }
}

// Every byte written by the deadline; a printer that has no room for them by then is EAGAIN, as a send time-out
// would give it.
std::expected<void, int> write_all(const Socket& socket, std::span<const uint8_t> bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes = bytes.subspan(static_cast<size_t>(sent));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
        auto room = wait_for(socket, POLLOUT, deadline);
        if (!room) return std::unexpected(room.error());
        if (!*room) return std::unexpected(EAGAIN);
    }
    return {};
}

// Bytes of the job the printer has not acknowledged yet; none when the kernel cannot tell.
int unsent_bytes(const Socket& socket) {
    int unsent = 0;
    return ::ioctl(socket.fd(), SIOCOUTQ, &unsent) == 0 ? unsent : 0;
}

// After our end of the stream: discards what the printer says until it has acknowledged every byte, by the
// deadline. Closing with unread bytes makes the kernel reset the connection and drop whatever of the job is still
// unsent, so a printer that talks back would lose the tail of the job. Bytes still unacknowledged at the deadline,
// or when the printer ends or breaks the connection, never reached it: that is the error, not a delivery.
std::expected<void, std::string> wait_until_delivered(const Socket& socket, Clock::time_point deadline) {
    std::array<char, 4096> discard{};
    const auto undelivered = [](int unsent) { return std::to_string(unsent) + " bytes not taken by the printer"; };
    for (;;) {
        // The queue counts our end of the stream as one more byte; the printer acknowledges that one only when
        // it answers or its delayed acknowledgement runs out, while the job itself is in its hands already.
        const int unsent = unsent_bytes(socket);
        if (unsent <= 1) break;
        if (Clock::now() >= deadline) return std::unexpected(undelivered(unsent));
        // A short wait: the acknowledgements themselves wake no poll.
        pollfd waiting{.fd = socket.fd(), .events = POLLIN, .revents = 0};
        const int ready = ::poll(&waiting, 1, std::min(poll_timeout(deadline), 10));
        if (ready < 0 && errno != EINTR) return std::unexpected(system_text(errno));
        if (ready <= 0) continue;
        const ssize_t got = ::recv(socket.fd(), discard.data(), discard.size(), MSG_DONTWAIT);
        if (got < 0 && errno != EAGAIN && errno != EINTR) return std::unexpected(system_text(errno));
        if (got == 0) {
            if (const int left = unsent_bytes(socket); left > 1) return std::unexpected(undelivered(left));
            break;
        }
    }
    while (::recv(socket.fd(), discard.data(), discard.size(), MSG_DONTWAIT) > 0) {}
    return {};
}

}  // namespace

std::string system_text(int error) { return std::system_category().message(error); }

std::expected<Endpoint, PrinterError> checked_send_target(const PrinterSendPayload& payload,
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

std::expected<Endpoint, PrinterError> printer_socket_addr(std::string_view ip, uint16_t port) {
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

std::expected<void, PrinterError> send_raw_bytes(const PrinterSendPayload& payload,
                                                 std::span<const std::string> entries, const SendTimeouts& timeouts) {
    TRY_ASSIGN(endpoint, checked_send_target(payload, entries));
    const std::string where = endpoint_text(endpoint);
    auto socket = connect_within(endpoint, timeouts.connect);
    if (!socket) {
        return std::unexpected(printer_error(PrinterFailure::connect_failed, where, system_text(socket.error())));
    }
    // One limit for writing and delivery together: a printer that stops reading holds the send no longer.
    const auto deadline = Clock::now() + timeouts.write;
    if (auto written = write_all(*socket, payload.bytes, deadline); !written) {
        return std::unexpected(printer_error(PrinterFailure::write_failed, where, system_text(written.error())));
    }
    if (::shutdown(socket->fd(), SHUT_WR) != 0) {
        return std::unexpected(printer_error(PrinterFailure::flush_failed, where, system_text(errno)));
    }
    if (auto delivered = wait_until_delivered(*socket, deadline); !delivered) {
        return std::unexpected(printer_error(PrinterFailure::flush_failed, where, delivered.error()));
    }
    return {};
}

std::expected<bool, PrinterError> printer_reachable(std::string_view ip, uint16_t port,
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
