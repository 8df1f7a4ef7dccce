#include "printer/raw_send.hpp"

#include "printer/allowlist.hpp"
#include "printer/printer_error.hpp"

#include <common/log.hpp>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

namespace tezgaro::printer {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view PRINTER_TAG = "[Printer]";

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
std::expected<void, int> write_all(const Socket& socket, std::span<const uint8_t> bytes, Clock::time_point deadline,
                                   int flags = 0) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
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

std::string undelivered(int unsent) { return std::to_string(unsent) + " bytes not taken by the printer"; }

// The printer's answers to the status request, gathered from what it says: an answer byte has its fixed bits
// (bit 1 and bit 4 set, bits 0 and 7 clear), which the other things a printer sends (its automatic status
// blocks, their first byte included) never have.
class StatusAnswers {
public:
    void take(std::span<const char> bytes) {
        for (const char c : bytes) {
            const auto byte = static_cast<uint8_t>(c);
            if ((byte & 0x93) == 0x12 && count_ < answers_.size()) answers_[count_++] = byte;
        }
    }
    bool complete() const { return count_ == answers_.size(); }
    // Why the printer has not printed, or empty when it is ready; only once complete.
    std::string_view not_ready() const {
        const uint8_t printer = answers_[0];
        const uint8_t offline_cause = answers_[1];
        const uint8_t paper = answers_[2];
        if ((paper & 0x60) == 0x60 || (offline_cause & 0x20) != 0) return "paper end";
        if ((offline_cause & 0x04) != 0) return "cover open";
        if ((printer & 0x08) != 0 || (offline_cause & 0x40) != 0) return "offline";
        return {};
    }

private:
    std::array<uint8_t, STATUS_REQUEST.size() / 3> answers_{};
    size_t count_ = 0;
};

// What a connection gives back until `done` says enough or the deadline: the status answers among it, and
// whether the printer ended its side. Bytes of another kind are discarded.
struct Heard {
    bool ended = false;
    bool by_deadline = true;
};

template <typename Done>
std::expected<Heard, std::string> hear(const Socket& socket, StatusAnswers& answers, Clock::time_point deadline,
                                       int slice_ms, Done done) {
    std::array<char, 4096> buffer{};
    for (;;) {
        if (done()) return Heard{};
        if (Clock::now() >= deadline) return Heard{.by_deadline = false};
        // A short slice when `done` watches the acknowledgements, which wake no poll.
        pollfd waiting{.fd = socket.fd(), .events = POLLIN, .revents = 0};
        const int ready = ::poll(&waiting, 1, std::min(poll_timeout(deadline), slice_ms));
        if (ready < 0 && errno != EINTR) return std::unexpected(system_text(errno));
        if (ready <= 0) continue;
        const ssize_t got = ::recv(socket.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0 && errno != EAGAIN && errno != EINTR) return std::unexpected(system_text(errno));
        if (got == 0) return Heard{.ended = true};
        if (got > 0) answers.take(std::span<const char>(buffer.data(), static_cast<size_t>(got)));
    }
}

// Printers that have given no status answer, told in the log once each for the life of the process.
void note_no_status(const std::string& where) {
    static std::mutex m;
    static std::set<std::string, std::less<>> told;
    {
        std::lock_guard lock(m);
        if (!told.insert(where).second) return;
    }
    common::log_line(
        common::LogLevel::warn, PRINTER_TAG,
        "Yazıcı durum sorusuna yanıt vermiyor (" + where + "): fişi bağlantıyı kapatarak aldığında basılmış sayılıyor");
}

// After the job and the status request are written: the printer has printed when it has taken every byte and
// answers ready, and has not when it answers paper end, cover open or offline. One that answers nothing within
// the short bound gets the end of our stream and must take the job to its end and close its side by the
// deadline (an answer that comes meanwhile still counts); one that keeps the connection open without reading
// never had the job. Closing with unread bytes makes the kernel reset the connection, so what the printer
// says is read to the end.
std::expected<void, PrinterError> judge_delivery(const Socket& socket, const std::string& where,
                                                 Clock::time_point deadline, std::chrono::milliseconds status_wait) {
    const auto lost = [&](std::string cause) {
        return std::unexpected(printer_error(PrinterFailure::flush_failed, where, cause));
    };
    StatusAnswers answers;
    auto heard = hear(socket, answers, deadline, 10, [&] { return unsent_bytes(socket) == 0; });
    if (!heard) return lost(heard.error());
    if (heard->ended && unsent_bytes(socket) > 0) return lost(undelivered(unsent_bytes(socket)));
    if (!heard->by_deadline) return lost(undelivered(unsent_bytes(socket)));
    if (!heard->ended) {
        heard = hear(socket, answers, Clock::now() + status_wait, 50, [&] { return answers.complete(); });
        if (!heard) return lost(heard.error());
    }
    if (!answers.complete() && !heard->ended) {
        if (::shutdown(socket.fd(), SHUT_WR) != 0) return lost(system_text(errno));
        heard = hear(socket, answers, std::max(deadline, Clock::now() + status_wait), 50,
                     [&] { return answers.complete(); });
        if (!heard) return lost(heard.error());
        if (!answers.complete() && !heard->ended) return lost("the printer did not take the job to its end");
    }
    if (!answers.complete()) {
        note_no_status(where);
        return {};
    }
    if (const auto why = answers.not_ready(); !why.empty())
        return std::unexpected(printer_error(PrinterFailure::not_ready, where, why));
    std::array<char, 4096> discard{};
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
    // The request goes in the job's last segment rather than one of its own, which would wait for the
    // acknowledgement of the job's.
    if (auto written = write_all(*socket, payload.bytes, deadline, MSG_MORE); !written) {
        return std::unexpected(printer_error(PrinterFailure::write_failed, where, system_text(written.error())));
    }
    if (auto written = write_all(*socket, STATUS_REQUEST, deadline); !written) {
        return std::unexpected(printer_error(PrinterFailure::write_failed, where, system_text(written.error())));
    }
    return judge_delivery(*socket, where, deadline, timeouts.status);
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
