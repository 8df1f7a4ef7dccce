// One request in flight: its easy handle, the bytes it sends and receives, and the texts its errors may show.
#pragma once

#include "common/http_client.hpp"

#include <common/try.hpp>

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace common::http::detail {

struct Transfer {
    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer();

    uint64_t id = 0;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_slist* connect_to = nullptr;
    std::string body;       // the request body; curl reads it in place
    std::string shown_url;  // the URL without user information
    std::vector<std::string> secrets;
    Response response;
    std::optional<std::size_t> max_reply_bytes;
    std::function<bool(std::string_view)> body_sink;
    std::size_t body_bytes = 0;  // taken so far, whether kept or handed to the sink
    uint16_t head_status = 0;  // of the status line last seen
    bool head_done = false;    // a final (non-1xx) reply head has ended
    bool too_large = false;    // the body was refused for its length
    char error_buffer[CURL_ERROR_SIZE] = {};
    boost::asio::any_io_executor caller;  // where the handler runs
    std::unique_ptr<Client::Pending> handler;
};

// Checks the request and builds its transfer (not yet added to a multi handle). `socket_owner` is handed to the
// socket callbacks.
Result<std::unique_ptr<Transfer>> prepare_transfer(Request request, const ClientOptions& options, void* socket_owner);

// The error of a finished transfer whose code is not CURLE_OK; a reply that had begun is moved into it.
Error transfer_error(Transfer& transfer, CURLcode code);

// `text` with every secret replaced by "***".
std::string redact(std::string text, const std::vector<std::string>& secrets);

// Header checks shared by requests and the client's defaults; the message never holds the value.
std::expected<void, Error> check_headers(const Headers& headers);

curl_socket_t open_socket(void* owner, curlsocktype purpose, curl_sockaddr* address);
int close_socket(void* owner, curl_socket_t socket);

}  // namespace common::http::detail
