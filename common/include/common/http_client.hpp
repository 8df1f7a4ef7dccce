// The one HTTP client of the program: every outgoing request (remote databases, the LAN hub, outside services)
// goes through it. One multi handle per client, driven by Asio's reactor, so connections are reused between
// requests and no thread is held while a request waits. TLS certificates and host names are always checked and
// redirects are never followed. Error texts never hold URL user information or `Authorization` values.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common::http {

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

// The first header of that name, compared without regard to ASCII case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;  // sent after the client's default headers; a name given in both replaces the default
    std::string body;
    // The whole exchange, from connecting to the last reply byte; none: only the client's own limits.
    std::optional<std::chrono::milliseconds> timeout;
    // A reply body longer than this fails with ErrorKind::ReplyTooLarge: a declared length before any body
    // byte is taken, an undeclared one as it arrives.
    std::optional<std::size_t> max_reply_bytes;
    // Takes the reply body piece by piece as it arrives (on the client's thread) instead of Response::body, so a
    // large download is never held whole; answering false ends the transfer (ErrorKind::Transfer).
    std::function<bool(std::string_view piece)> body_sink;
};

struct Response {
    uint16_t status = 0;
    Headers headers;
    std::string body;

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

enum class ErrorKind {
    InvalidRequest,  // refused before sending: URL, scheme, method or header
    Connect,         // name resolution or connection
    Tls,
    Timeout,   // connect timeout, the request's own time limit, or a transfer stalled below the low-speed limit
    Transfer,  // the connection failed while sending or receiving
    Cancelled,
    ReplyTooLarge,  // the reply body is longer than Request::max_reply_bytes
};

// A failure with its causes, outermost first. No text holds user information or credentials.
struct Error {
    ErrorKind kind;
    std::string message;
    std::vector<std::string> causes;
    // A failure after the whole reply head had arrived: its status and headers, and the body bytes taken so far.
    std::optional<Response> received;
};

template <typename T>
using Result = std::expected<T, Error>;

struct ClientOptions {
    // Sent with every request (an `Authorization` value, say).
    Headers default_headers;
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
    // A transfer that moves fewer than `low_speed_bytes` a second for `low_speed_time` fails as a timeout. The
    // window is longer than any long poll the callers hold open, so only a dead connection trips it.
    uint32_t low_speed_bytes = 1;
    std::chrono::seconds low_speed_time = std::chrono::seconds(60);
    // Connections kept open for reuse.
    uint32_t max_idle_connections = 16;
    // Test hooks: "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries that send a connection for HOST:PORT to another
    // address, and a CA file trusted in place of the system's. The URL, the host name check and the
    // certificate check stay those of the request's own host.
    std::vector<std::string> connect_to;
    std::optional<std::string> ca_file;
};

class Client : public std::enable_shared_from_this<Client> {
public:
    using Completion = void(Result<Response>);

    // The caller's completion handler, whatever its type.
    struct Pending {
        virtual ~Pending() = default;
        // Frees the caller's cancellation slot, then hands over the result.
        virtual void complete(Result<Response> result) = 0;
    };

    // Fails only when the HTTP library cannot be set up, or a default header is not a valid header.
    static Result<std::shared_ptr<Client>> create(boost::asio::any_io_executor executor, ClientOptions options);
    // With the default options. An overload, not a default argument: GCC 12 copies a default argument made
    // inside a coroutine bit by bit, which leaves a short string of the options pointing into the temporary.
    static Result<std::shared_ptr<Client>> create(boost::asio::any_io_executor executor);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends one request and reads the whole reply. Safe to call from any thread. Cancelling the operation
    // (through its cancellation slot) abandons the request and completes with ErrorKind::Cancelled.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto async_send(Request request, Token&& token = {}) {
        return boost::asio::async_initiate<Token, Completion>(
            [self = shared_from_this()]<typename Handler>(Handler handler, Request r) {
                boost::asio::any_io_executor caller = boost::asio::get_associated_executor(handler, self->executor_);
                auto slot = boost::asio::get_associated_cancellation_slot(handler);
                self->start(std::move(r), std::move(caller), slot, std::make_unique<Held<Handler>>(std::move(handler)));
            },
            token, std::move(request));
    }

    const ClientOptions& options() const { return options_; }

    struct Impl;

private:
    Client(boost::asio::any_io_executor executor, ClientOptions options, std::shared_ptr<Impl> impl);
    template <typename Handler>
    struct Held final : Pending {
        explicit Held(Handler h) : handler(std::move(h)) {}
        void complete(Result<Response> result) override {
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.clear();
            std::move(handler)(std::move(result));
        }
        Handler handler;
    };
    void start(Request request, boost::asio::any_io_executor caller, boost::asio::cancellation_slot slot,
               std::unique_ptr<Pending> handler);

    boost::asio::any_io_executor executor_;
    ClientOptions options_;
    std::shared_ptr<Impl> impl_;
};

using ClientPtr = std::shared_ptr<Client>;

// The URL as errors show it: user name and password removed; unparsable text is not shown at all.
std::string display_url(std::string_view url);

}  // namespace common::http
