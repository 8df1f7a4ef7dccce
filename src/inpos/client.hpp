// What the inPOS commands share: the one client setting, the JSON request with its headers and error codes, the
// error text of a failed reply, the decoding of a reply's text and the percent-encoding of query values. The
// calendar commands use the same pieces.
#pragma once

#include "commands/command_error.hpp"
#include "common/http_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::inpos {

// The whole exchange of one request, from connecting to the last reply byte.
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{30};

// Where the outside services' log lines go: requests and successes to the standard output, failures to the
// standard error.
struct ServiceLog {
    std::function<void(std::string_view line)> out;
    std::function<void(std::string_view line)> err;

    void info(std::string_view line) const;
    void failure(std::string_view line) const;
};

// How the outside-service commands reach their hosts. The program uses the defaults; tests and tezgaro-cmd add
// their hooks to `client` (connect-to entries, a CA file) and may shorten the time limit.
struct OutsideServiceOptions {
    common::http::ClientOptions client;
    std::chrono::milliseconds timeout = REQUEST_TIMEOUT;
    ServiceLog log;
};

// A failure of the HTTP client as one text: its message and causes joined by ": ".
std::string client_error_text(const common::http::Error& error);

// The reply body as text in the character set its Content-Type declares (UTF-8 when none); bytes that do not
// decode become U+FFFD. An unknown character set is an error.
std::expected<std::string, std::string> reply_text(const common::http::Response& response);

struct ServiceReply {
    uint16_t status = 0;
    std::string text;
};

// Which step of an exchange failed, with the error's text.
enum class ExchangeStep { client, send, read };
struct ExchangeFailure {
    ExchangeStep step;
    std::string text;
};

// One request with a client of its own, under the options' time limit, and its reply as text. A failure after
// the reply's head came is a failed read.
boost::asio::awaitable<std::expected<ServiceReply, ExchangeFailure>> exchange_text(const OutsideServiceOptions& options,
                                                                                   common::http::Request request);

struct InposRequest {
    std::string method;
    std::string url;  // full, query included; checked again here
    std::optional<std::string> token;
    std::optional<std::string> idempotency_key;
    std::optional<std::string> json_body;  // already serialised
};

// Sends one request with a client of its own. Fails with inpos_url_rejected, inpos_client, inpos_unreachable or
// inpos_response_read; the status is the caller's to judge.
boost::asio::awaitable<std::expected<ServiceReply, commands::CommandError>> inpos_request_json(
    const OutsideServiceOptions& options, InposRequest request);

// The Authorization value: the token as it is when it already begins with "Bearer ", else with it in front.
std::string bearer_header_value(std::string_view token);

// The `message` of a JSON object body, else its `detail`, else the fallback; then " (HTTP <status>)".
std::string inpos_error_message(uint16_t status, std::string_view body, std::string_view fallback);

// Letters, digits and "-._~" kept; every other UTF-8 byte as "%XY".
std::string percent_encode(std::string_view text);

}  // namespace tezgaro::inpos
