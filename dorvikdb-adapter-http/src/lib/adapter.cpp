// The adapter frame: construction, the one-time database check, sending with and without retry.
#include "dorvikdb/adapter_http/http_adapter.hpp"

#include "replies.hpp"
#include "url.hpp"

#include <common/try.hpp>

#include <boost/asio/use_awaitable.hpp>

namespace dorvikdb {

namespace http = common::http;

namespace {

// Builds the adapter and carries its requests to the HTTP client. An ordinary operation goes
// through call, which makes sure the database exists, sends once and then checks the status. The
// check lives in a shared cell, so later operations find it filled and go straight on; destroy
// swaps in an empty cell to make it run again. The probe, the creation and the deletion of the
// database use the retrying path instead.
constexpr int RETRIES = 7;
constexpr std::chrono::milliseconds FIRST_DELAY{10};

// Turns a URL ending in "/shop//" into one ending in "/shop", so that id finds the database name
// after the last slash.
std::string without_trailing_slashes(std::string url) {
    while (url.ends_with('/')) url.pop_back();
    return url;
}

}  // namespace

HttpAdapter::HttpAdapter(std::string url, http::ClientPtr client, HttpAdapterOptions options)
    : base_(without_trailing_slashes(std::move(url))),
      client_(std::move(client)),
      options_(std::move(options)),
      check_cell_(std::make_shared<CheckCell>()) {}

std::shared_ptr<HttpAdapter> http_adapter_new(std::string url, http::ClientPtr client, HttpAdapterOptions options) {
    return std::make_shared<HttpAdapter>(std::move(url), std::move(client), std::move(options));
}

std::string HttpAdapter::url_of(std::string_view path) const { return join_url(base_, path); }

DbResult<http::Response> HttpAdapter::send(http::Request request) {
    auto reply = co_await client_->async_send(std::move(request), boost::asio::use_awaitable);
    if (!reply) co_return std::unexpected(DbError::database(error_chain_text(reply.error())));
    co_return std::move(*reply);
}

DbResult<http::Response> HttpAdapter::send_with_retry(std::string method) {
    int remaining = RETRIES;
    auto delay = FIRST_DELAY;
    for (;;) {
        http::Request request{method, base_, {}, {}};
        CO_TRY_ASSIGN(reply, co_await send(std::move(request)));
        // Only status 500 is tried again; a transport failure has already returned above. The
        // waits double from 10 ms to 640 ms, 1270 ms in all, and the eighth reply is returned even
        // if it is a 500, so callers must check the status.
        if (reply.status != 500 || remaining == 0) co_return std::move(reply);
        --remaining;
        co_await options_.clock.sleep_for(delay);
        delay *= 2;
    }
}

DbResult<std::monostate> HttpAdapter::check_database() {
    CO_TRY_ASSIGN(probe, co_await send_with_retry("GET"));
    if (probe.status != 404) {
        CO_TRY(decode_response(probe));
        co_return std::monostate{};
    }
    CO_TRY_ASSIGN(created, co_await send_with_retry("PUT"));
    // 412: another client created it in between.
    if (created.status != 412) CO_TRY(decode_response(created));
    co_return std::monostate{};
}

DbResult<void> HttpAdapter::ensure_database() {
    std::shared_ptr<CheckCell> cell;
    {
        std::lock_guard lock(check_lock_);
        // The local copy keeps this cell alive through the wait below, even if destroy replaces
        // the member meanwhile.
        cell = check_cell_;
    }
    if (cell->is_filled()) co_return std::expected<void, DbError>{};
    CO_TRY(co_await cell->get_or_try_init([this] { return check_database(); }));
    co_return std::expected<void, DbError>{};
}

DbResult<http::Response> HttpAdapter::call(http::Request request) {
    CO_TRY(co_await ensure_database());
    CO_TRY_ASSIGN(reply, co_await send(std::move(request)));
    CO_TRY(decode_response(reply));
    co_return std::move(reply);
}

}  // namespace dorvikdb
