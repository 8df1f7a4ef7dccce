#include "printer/port.hpp"

#include "printer/allowlist.hpp"
#include "printer/printer_error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <utility>

namespace tezgaro::printer {

namespace {

using boost::asio::ip::tcp;
using namespace boost::asio::experimental::awaitable_operators;
constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);

// The pool's work item; a named type, not a lambda, because it is built inside a coroutine. It owns the descriptor:
// a job the pool never runs closes it all the same.
class DrainJob {
public:
    DrainJob(int fd, std::chrono::milliseconds limit) : fd_(fd), limit_(limit) {}
    DrainJob(DrainJob&& o) noexcept : fd_(std::exchange(o.fd_, -1)), limit_(o.limit_) {}
    DrainJob(const DrainJob&) = delete;
    DrainJob& operator=(const DrainJob&) = delete;
    DrainJob& operator=(DrainJob&&) = delete;
    ~DrainJob() {
        if (fd_ >= 0) ::close(fd_);
    }
    void operator()() { drain_and_close(std::exchange(fd_, -1), limit_); }

private:
    int fd_;
    std::chrono::milliseconds limit_;
};

// The error number a failed step gives, as the blocking send would meet it: a connect that outlasts its time-out is
// ETIMEDOUT, a write that does (a send time-out) EAGAIN.
using Step = boost::asio::awaitable<int>;

Step connect_within(tcp::socket& socket, const Endpoint& endpoint, std::chrono::milliseconds limit) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    auto ended = co_await (socket.async_connect(endpoint, as_result) || timer.async_wait(as_result));
    if (ended.index() == 1) co_return ETIMEDOUT;
    co_return std::get<0>(std::get<0>(ended)).value();
}

// Each write may wait the time-out for room, as a send with that time-out would.
Step write_all(tcp::socket& socket, std::span<const uint8_t> bytes, std::chrono::milliseconds limit) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (!bytes.empty()) {
        timer.expires_after(limit);
        auto ended = co_await (socket.async_write_some(boost::asio::buffer(bytes.data(), bytes.size()), as_result) ||
                               timer.async_wait(as_result));
        if (ended.index() == 1) co_return EAGAIN;
        const auto [error, sent] = std::get<0>(ended);
        if (error) co_return error.value();
        bytes = bytes.subspan(sent);
    }
    co_return 0;
}

}  // namespace

std::vector<std::string> widened_allowlist(std::vector<std::string> hosts, std::span<const std::string> extra) {
    for (auto& entry : normalize_printer_allowlist(extra)) {
        if (std::ranges::find(hosts, entry) == hosts.end()) hosts.push_back(std::move(entry));
    }
    return hosts;
}

boost::asio::awaitable<std::expected<void, commands::CommandError>> PrinterPort::send(std::string host, uint16_t port,
                                                                                      std::vector<uint8_t> bytes,
                                                                                      std::vector<std::string> extra) {
    const PrinterSendPayload payload{.ip = std::move(host), .port = port, .bytes = std::move(bytes)};
    const auto entries = widened_allowlist(copy_allowlist(*allowlist_), extra);
    auto endpoint = checked_send_target(payload, entries);
    if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
    const std::string where = endpoint_text(*endpoint);
    tcp::socket socket(co_await boost::asio::this_coro::executor);
    if (const int error = co_await connect_within(socket, *endpoint, timeouts_.connect); error != 0)
        co_return std::unexpected(printer_error(PrinterFailure::connect_failed, where, system_text(error)));
    if (const int error = co_await write_all(socket, payload.bytes, timeouts_.write); error != 0)
        co_return std::unexpected(printer_error(PrinterFailure::write_failed, where, system_text(error)));
    boost::system::error_code error;
    if (socket.shutdown(tcp::socket::shutdown_send, error); error)
        co_return std::unexpected(printer_error(PrinterFailure::flush_failed, where, system_text(error.value())));
    // Only the wait for the printer to take the bytes goes to the pool: the job is written by now.
    const int fd = socket.release(error);
    if (error)
        co_return std::unexpected(printer_error(PrinterFailure::flush_failed, where, system_text(error.value())));
    auto drained = co_await pool_.run(DrainJob(fd, timeouts_.write));
    if (!drained)
        co_return std::unexpected(printer_error(PrinterFailure::worker_failed, "send_raw_bytes", drained.error().text));
    co_return std::expected<void, commands::CommandError>{};
}

}  // namespace tezgaro::printer
