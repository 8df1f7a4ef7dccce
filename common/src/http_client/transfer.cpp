/*
 * Turns a request into a configured curl easy handle, collects the reply through curl's callbacks,
 * and describes a failed transfer as an Error. prepare_transfer checks the request, then gathers
 * the secrets, then sets the options; the Transfer it returns owns what curl only points at, so it
 * must outlive the handle's work. While the transfer runs, on_header and on_body share its status
 * and size fields, and on_body relies on the status on_header has read. After a failure,
 * transfer_error reads the same fields to pick the kind and to hand over a reply whose head had
 * arrived.
 */
#include "transfer.hpp"

#include "common/text.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <charconv>
#include <utility>

namespace common::http {

namespace {

// RFC 9110 token characters: header names and methods.
bool is_token(std::string_view text) {
    constexpr std::string_view SPECIALS = "!#$%&'*+-.^_`|~";
    // The empty text needs its own test, since all_of accepts it. The cast is there because
    // isalnum is undefined for a negative char.
    return !text.empty() && std::ranges::all_of(text, [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || SPECIALS.find(c) != std::string_view::npos;
    });
}

// A value may hold visible characters, blanks and tabs: a line break would start a header of its own.
bool is_header_value(std::string_view text) {
    return std::ranges::none_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab is the one control character let through; bytes from 0x80 up pass, and so does an
        // empty value. A zero byte is refused, as it would cut the line short at c_str() in
        // set_header_list.
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

Error invalid(std::string message) { return Error{ErrorKind::InvalidRequest, std::move(message), {}}; }

}  // namespace

// The first match wins. The view points into `headers`, so it is good only while they stay
// unchanged; a header with an empty value gives an empty view, not nullopt.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (equal_ignoring_ascii_case(header.name, name)) return header.value;
    }
    return std::nullopt;
}

std::string display_url(std::string_view url) {
    auto parsed = boost::urls::parse_uri_reference(url);
    // The rejected text is not echoed, since it could hold a password that the parser failed to
    // locate.
    if (!parsed) return "<invalid URL>";
    boost::urls::url shown(*parsed);
    shown.remove_userinfo();
    return std::string(shown.buffer());
}

}  // namespace common::http

namespace common::http::detail {

namespace {

// Each secret is listed as written and percent-decoded, because an error text may quote either: a
// password given as p%40ss is also listed as p@ss. The strings are copies, so they do not depend
// on the parsed view.
std::vector<std::string> url_secrets(const boost::urls::url_view& url) {
    std::vector<std::string> out;
    if (!url.has_userinfo()) return out;
    out.emplace_back(url.encoded_userinfo());
    out.push_back(url.userinfo());
    if (url.has_password()) {
        out.emplace_back(url.encoded_password());
        out.push_back(url.password());
    }
    return out;
}

// Adds the whole value and the part after its first blank: "Basic abc" gives "Basic abc" and
// "abc".
void add_header_secrets(const Headers& headers, std::vector<std::string>& out) {
    for (const auto& header : headers) {
        if (!equal_ignoring_ascii_case(header.name, "Authorization")) continue;
        out.push_back(header.value);
        // The credentials alone, as a library might quote them without the scheme.
        if (const auto space = header.value.find(' '); space != std::string::npos) {
            out.push_back(header.value.substr(space + 1));
        }
    }
}

// The client's defaults, then the request's own headers; a request header replaces a default of its name.
Headers merged_headers(const Headers& defaults, Headers own) {
    Headers out;
    for (const auto& header : defaults) {
        // `own` is searched before the loop below moves its headers out; afterwards the names
        // could no longer be relied on. Headers repeated within `own` are all kept, in their
        // order.
        if (!find_header(own, header.name)) out.push_back(header);
    }
    for (auto& header : own) out.push_back(std::move(header));
    return out;
}

// POST, PUT and PATCH count even with an empty body, so that they go out with a declared length of
// zero.
bool sends_body(const Request& request) {
    return !request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
}

// Returning less than was given makes curl end the transfer with CURLE_WRITE_ERROR.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    // The chunk that crosses the limit is refused whole: with a limit of 10 and 8 bytes taken, a
    // chunk of 3 makes 11 and ends the transfer, while a chunk of 2 still fits. too_large tells
    // transfer_error why curl reports a write error.
    if (transfer.max_reply_bytes && transfer.body_bytes + length > *transfer.max_reply_bytes) {
        transfer.too_large = true;
        return 0;
    }
    transfer.body_bytes += length;
    // Only a final reply's body goes to the sink; an error page stays in the response for the caller to read.
    if (transfer.body_sink && transfer.head_status >= 200 && transfer.head_status < 300) {
        // A sink that returns false also ends the transfer, but too_large stays false, so the
        // error is of kind Transfer.
        return transfer.body_sink(std::string_view(data, length)) ? length : 0;
    }
    transfer.response.body.append(data, length);
    return length;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The line end is stripped here too, so the bare "\r\n" that closes a head becomes empty,
    // which is how on_header recognises it.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// "HTTP/1.1 200 OK" has its first blank at index 8, so the three characters from index 9 give 200.
// A line without a blank or without digits gives 0, which on_header and on_body treat as no final
// reply.
uint16_t status_of(std::string_view status_line) {
    const auto space = status_line.find(' ');
    if (space == std::string_view::npos) return 0;
    uint16_t status = 0;
    const std::string_view digits = status_line.substr(space + 1, 3);
    std::from_chars(digits.data(), digits.data() + digits.size(), status);
    return status;
}

// A declared length above the limit ends the transfer before any body byte is taken.
bool declares_too_much(const Transfer& transfer, std::string_view name, std::string_view value) {
    if (!transfer.max_reply_bytes || !equal_ignoring_ascii_case(name, "Content-Length")) return false;
    uint64_t declared = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), declared);
    // With a limit of 100, a declared 100 passes and 101 does not. A number too big for 64 bits
    // counts as too much; a value that is no number is let through, and on_body still counts the
    // bytes that come.
    return ec == std::errc::result_out_of_range || (ec == std::errc() && declared > *transfer.max_reply_bytes);
}

// curl passes one whole header line per call, not zero-terminated. Any return other than the given
// length ends the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    auto& headers = transfer.response.headers;
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        headers.clear();  // a new response begins (after an interim 1xx one)
        transfer.head_status = status_of(line);
    } else if (trimmed(line).empty()) {
        // The blank line after an interim 1xx head does not count, since the final head is still
        // to come.
        if (transfer.head_status >= 200) transfer.head_done = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string name(trimmed(line.substr(0, colon)));
        std::string value(trimmed(line.substr(colon + 1)));
        if (!transfer.head_done && transfer.head_status >= 200 && declares_too_much(transfer, name, value)) {
            transfer.too_large = true;
            return 0;
        }
        // Trailer lines that follow the body land here as well and join the headers; lines without
        // a colon are dropped.
        headers.push_back({std::move(name), std::move(value)});
    }
    return size * count;
}

bool set_header_list(Transfer& transfer, const Headers& headers, bool body) {
    const auto append = [&](const std::string& line) {
        // A failed append returns null and leaves the old list intact, so header_list is replaced
        // only on success and the destructor can still free what was built. The text is copied, so
        // `line` may go away.
        curl_slist* next = curl_slist_append(transfer.header_list, line.c_str());
        if (next == nullptr) return false;
        transfer.header_list = next;
        return true;
    };
    for (const auto& header : headers) {
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        if (!append(line)) return false;
    }
    // No 100-continue round trip, and no form content type made up for a body the caller did not type.
    if (!find_header(headers, "Expect") && !append("Expect:")) return false;
    if (body && !find_header(headers, "Content-Type") && !append("Content-Type:")) return false;
    return true;
}

void set_method(Transfer& transfer, const Request& request) {
    CURL* easy = transfer.easy;
    if (request.method == "GET" && request.body.empty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (request.method == "HEAD") {
        // NOBODY rather than a custom method name: with the name alone curl would wait for the
        // body that the reply's Content-Length announces.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        return;
    }
    // This changes only the method word, so a PUT can use the POST fields below and still go out
    // as PUT.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (sends_body(request)) {
        // curl keeps this pointer without copying, so transfer.body must not change until the
        // transfer ends. The explicit size lets the body hold zero bytes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.size()));
    }
}

ErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return ErrorKind::Connect;
        // The connect timeout, the total timeout and the low-speed limit all end with this code,
        // so a slow connect is a Timeout and not a Connect error.
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::Timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_USE_SSL_FAILED:
            return ErrorKind::Tls;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ErrorKind::InvalidRequest;
        default:
            return ErrorKind::Transfer;
    }
}

}  // namespace

Transfer::~Transfer() {
    // The handle goes first because it still points at both lists. Client::Impl's cancel and
    // finish take it off the multi handle before the transfer is destroyed.
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
    curl_slist_free_all(connect_to);
}

// Secrets are replaced in the order given, so the caller sorts them longest first: with "pw" ahead
// of "ann:pw", the text "ann:pw" would become "ann:***" and keep the user name.
std::string redact(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        // An empty secret matches at every position, and the loop below would insert markers
        // without end.
        if (secret.empty()) continue;
        // The search resumes after the three characters just inserted; otherwise a secret such as
        // "*" would be found again in its own marker forever.
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

std::expected<void, Error> check_headers(const Headers& headers) {
    for (const auto& header : headers) {
        if (!is_token(header.name)) return std::unexpected(invalid("builder error: invalid header name"));
        if (!is_header_value(header.value)) {
            // The name has passed is_token by now, so it can be shown; a bad name is left out of
            // its message.
            return std::unexpected(invalid("builder error: invalid value for header " + header.name));
        }
    }
    return {};
}

Result<std::unique_ptr<Transfer>> prepare_transfer(Request request, const ClientOptions& options, void* socket_owner) {
    // The result is a view into request.url, which must stay in place until url_secrets has read
    // it. This grammar wants a scheme and allows no fragment, so a URL ending in "#part" fails
    // here with the same message.
    auto parsed = boost::urls::parse_absolute_uri(request.url);
    if (!parsed) return std::unexpected(invalid("builder error: relative URL without a base"));
    if (parsed->scheme_id() != boost::urls::scheme::http && parsed->scheme_id() != boost::urls::scheme::https) {
        return std::unexpected(invalid("builder error: URL scheme is not allowed"));
    }
    if (!parsed->has_authority() || parsed->host().empty()) {
        return std::unexpected(invalid("builder error: URL has no host"));
    }
    // The method goes into the request line as it stands, so a blank or line break in it would
    // alter that line.
    if (!is_token(request.method)) return std::unexpected(invalid("builder error: invalid HTTP method"));
    // Only the request's own headers are checked here; Client::create has already checked the
    // defaults.
    TRY(check_headers(request.headers));

    // On the heap, because curl is given this address below and it must survive the moves of the
    // unique_ptr. From here on an early return frees the handle and lists through the destructor.
    auto transfer = std::make_unique<Transfer>();
    transfer->shown_url = display_url(request.url);
    transfer->secrets = url_secrets(*parsed);
    // Gathered before merged_headers moves the request's headers away. A default that the request
    // replaces is listed too, which does no harm.
    add_header_secrets(options.default_headers, transfer->secrets);
    add_header_secrets(request.headers, transfer->secrets);
    // Longest first, so that a secret holding another is replaced whole.
    std::ranges::sort(transfer->secrets, [](const auto& a, const auto& b) { return a.size() > b.size(); });

    transfer->easy = curl_easy_init();
    if (transfer->easy == nullptr) return std::unexpected(invalid("builder error: cannot create a transfer"));
    const bool body = sends_body(request);
    const Headers headers = merged_headers(options.default_headers, std::move(request.headers));
    if (!set_header_list(*transfer, headers, body)) {
        return std::unexpected(invalid("builder error: cannot build the header list"));
    }
    transfer->body = std::move(request.body);
    transfer->max_reply_bytes = request.max_reply_bytes;
    transfer->body_sink = std::move(request.body_sink);

    CURL* easy = transfer->easy;
    // Client::Impl::finish gets from the easy handle back to its Transfer through this pointer.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect reply reaches the caller as it is, so no request goes to a URL that has not
    // passed the checks above.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for its timeouts, which a process with several threads cannot
    // allow.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // These two work as a pair: a transfer that stays slower than this rate for the time below is
    // ended. Unlike the request's timeout, this lets a long but steady download finish.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.low_speed_bytes));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    // The callbacks get the socket owner and not the transfer, because a kept-alive connection can
    // outlive the transfer that opened it and is closed later.
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, socket_owner);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, socket_owner);
    for (const auto& entry : options.connect_to) {
        curl_slist* next = curl_slist_append(transfer->connect_to, entry.c_str());
        if (next == nullptr) return std::unexpected(invalid("builder error: cannot build the connect-to list"));
        transfer->connect_to = next;
    }
    if (transfer->connect_to != nullptr) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, transfer->connect_to);
    if (options.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file->c_str());
    if (request.timeout) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    set_method(*transfer, request);
    return transfer;
}

Error transfer_error(Transfer& transfer, CURLcode code) {
    // too_large is asked first, since curl's own code is then just the write error caused by the
    // callback's refusal.
    const ErrorKind kind = transfer.too_large ? ErrorKind::ReplyTooLarge : kind_of(code);
    Error error{kind, redact("error sending request for url (" + transfer.shown_url + ")", transfer.secrets), {}};
    if (transfer.too_large) {
        // The limit can be dereferenced here: too_large is set only where max_reply_bytes has been
        // found present.
        error.causes.push_back("reply body longer than " + std::to_string(*transfer.max_reply_bytes) + " bytes");
    } else {
        error.causes.push_back(redact(curl_easy_strerror(code), transfer.secrets));
        const std::string detail(transfer.error_buffer);
        // The buffer often says more than the general text for the code; it is added only when it
        // is not the same sentence again.
        if (!detail.empty() && detail != error.causes.back()) error.causes.push_back(redact(detail, transfer.secrets));
    }
    if (transfer.head_done) {
        // A reply cut off midway, such as a 200 that then times out, travels with the error,
        // including the body kept so far. The status is filled in here because finish sets it only
        // on success.
        error.received = std::move(transfer.response);
        error.received->status = transfer.head_status;
    }
    return error;
}

}  // namespace common::http::detail
