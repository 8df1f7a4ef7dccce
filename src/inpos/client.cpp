/*
 * Sends one HTTP request to an outside service and gives back its status with the body as UTF-8
 * text. inpos_request_json checks the address, builds the headers and hands over to exchange_text,
 * which creates the client, sends and decodes; a failure carries the step it happened in, and that
 * step selects the error code and the Turkish text. An HTTP error status is not a failure at this
 * level: it comes back as a normal reply, and inpos_error_message can turn such a body into a
 * message.
 */
#include "inpos/client.hpp"

#include "commands/replies.hpp"
#include "common/json.hpp"
#include "common/percent.hpp"
#include "common/text.hpp"
#include "inpos/address.hpp"

#include <boost/asio/this_coro.hpp>

#include <cstdio>

namespace tezgaro::inpos {

namespace asio = boost::asio;
using commands::CommandError;

namespace {

// Text and newline go out in one write, so lines from different threads are not mixed, and the
// flush makes each line visible at once.
void write_line(FILE* stream, std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

CommandError inpos_error(std::string_view code, std::string_view lead, std::string_view text) {
    return CommandError{std::string(commands::error_code(code)), std::string(lead) + ": " + std::string(text)};
}

}  // namespace

// A callback, when set, replaces stdout rather than adding to it; failure() does the same with
// stderr.
void ServiceLog::info(std::string_view line) const {
    if (out) {
        out(line);
    } else {
        write_line(stdout, line);
    }
}

void ServiceLog::failure(std::string_view line) const {
    if (err) {
        err(line);
    } else {
        write_line(stderr, line);
    }
}

// Joins the message and its causes in their stored order, as in "message: cause: deeper cause".
std::string client_error_text(const common::http::Error& error) {
    std::string text = error.message;
    for (const auto& cause : error.causes) text += ": " + cause;
    return text;
}

// Without a declared charset the body is taken as UTF-8. That path cannot fail, since the decoding
// is lossy; conversion from another charset can, and its error is passed up.
std::expected<std::string, std::string> reply_text(const common::http::Response& response) {
    const std::string charset = common::declared_charset(response.header("Content-Type").value_or(""));
    if (charset.empty() || common::equal_ignoring_ascii_case(charset, "utf-8") ||
        common::equal_ignoring_ascii_case(charset, "utf8")) {
        return common::lossy_utf8(response.body);
    }
    return common::convert_to_utf8(response.body, charset);
}

std::string bearer_header_value(std::string_view token) {
    // A token that already carries the scheme is left as it is, so "abc" and "Bearer abc" give the
    // same header value.
    if (token.starts_with("Bearer ")) return std::string(token);
    return "Bearer " + std::string(token);
}

// `options` is held by reference across the suspensions, so it must live until the coroutine has
// finished; the request is owned by the coroutine.
asio::awaitable<std::expected<ServiceReply, ExchangeFailure>> exchange_text(const OutsideServiceOptions& options,
                                                                            common::http::Request request) {
    // Every exchange makes its own client, on the executor the calling coroutine runs on.
    auto client = common::http::Client::create(co_await asio::this_coro::executor, options.client);
    if (!client) co_return std::unexpected(ExchangeFailure{ExchangeStep::client, client_error_text(client.error())});
    request.timeout = options.timeout;
    auto reply = co_await (*client)->async_send(std::move(request));
    if (!reply) {
        // Separates a service that could not be reached from one whose answer broke off: the
        // error's `received` flag decides between the two.
        const auto step = reply.error().received ? ExchangeStep::read : ExchangeStep::send;
        co_return std::unexpected(ExchangeFailure{step, client_error_text(reply.error())});
    }
    auto text = reply_text(*reply);
    // A body whose charset cannot be converted counts as a reading failure, although the transfer
    // itself succeeded.
    if (!text) co_return std::unexpected(ExchangeFailure{ExchangeStep::read, std::move(text.error())});
    co_return ServiceReply{reply->status, std::move(*text)};
}

asio::awaitable<std::expected<ServiceReply, CommandError>> inpos_request_json(const OutsideServiceOptions& options,
                                                                              InposRequest request) {
    // Refuses a foreign address before a client exists. Only the verdict is used: the shortened
    // base is dropped and the request keeps its full URL.
    if (auto checked = normalize_inpos_base_url(request.url); !checked) co_return std::unexpected(checked.error());
    common::http::Request out{.method = std::move(request.method), .url = std::move(request.url)};
    if (request.token) out.headers.push_back({"Authorization", bearer_header_value(*request.token)});
    if (request.idempotency_key) out.headers.push_back({"Idempotency-Key", std::move(*request.idempotency_key)});
    // The content type is set together with the body, so a request without a body does not claim
    // to carry JSON.
    if (request.json_body) {
        out.headers.push_back({"Content-Type", "application/json"});
        out.body = std::move(*request.json_body);
    }
    auto reply = co_await exchange_text(options, std::move(out));
    if (!reply) {
        const ExchangeFailure& failure = reply.error();
        // Each step has its own code, so the front end can tell a local client problem, an
        // unreachable service and an unreadable answer apart.
        switch (failure.step) {
            case ExchangeStep::client:
                co_return std::unexpected(
                    inpos_error("inpos_client", "inPOS HTTP istemcisi oluşturulamadı", failure.text));
            case ExchangeStep::send:
                co_return std::unexpected(
                    inpos_error("inpos_unreachable", "inPOS servisine ulaşılamadı", failure.text));
            case ExchangeStep::read:
                co_return std::unexpected(inpos_error("inpos_response_read", "inPOS yanıtı okunamadı", failure.text));
        }
    }
    co_return std::move(*reply);
}

// A string "message" wins over "detail", and a member of another type is passed over:
// {"message":5,"detail":"x"} with status 400 gives "x (HTTP 400)". A body that is not a JSON
// object leaves the fallback, and the status is appended in all cases.
std::string inpos_error_message(uint16_t status, std::string_view body, std::string_view fallback) {
    std::string taken(fallback);
    auto parsed = common::json::parse(body);
    // The pointers taken below point into `parsed`, which therefore has to stay alive until the
    // text is copied out.
    if (const auto* object = parsed ? parsed->if_object() : nullptr) {
        const auto* message = object->if_contains("message");
        const auto* detail = object->if_contains("detail");
        if (message != nullptr && message->is_string()) {
            taken = message->as_string();
        } else if (detail != nullptr && detail->is_string()) {
            taken = detail->as_string();
        }
    }
    return taken + " (HTTP " + std::to_string(status) + ")";
}

// The four marks are those that RFC 3986 counts as unreserved besides letters and digits.
std::string percent_encode(std::string_view text) { return common::percent_encode(text, "-._~"); }

}  // namespace tezgaro::inpos
