// The server's own request and reply values. Handlers and layers see only these, so they run without a socket
// (route tests, the LAN hub calling in-process); the session converts to and from the wire.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvikdb::server {

// Header fields in arrival order; names compare without regard to ASCII case.
class Headers {
public:
    // The first field of that name.
    std::optional<std::string_view> get(std::string_view name) const;
    std::vector<std::string_view> all(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    // Replaces every field of that name by one.
    void set(std::string_view name, std::string value);
    void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
    void erase(std::string_view name);

    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
    std::string method;  // as sent: "GET", "PATCH", an extension method
    std::string path;    // the raw path of the target, still percent-encoded
    std::string query;   // the text after the first "?"; empty when there is none
    // An absolute-form target's host, without user information and port (an IPv6 literal keeps its brackets).
    std::optional<std::string> authority_host;
    Headers headers;
    std::string body;

    // Splits a request target into path and query; an absolute-form target also gives its authority's host.
    static Request make(std::string method, std::string_view target, std::string body = {});
};

// A reply body produced piece by piece (feeds), pulled by the session: it writes the head once, then asks
// `next` for a piece, writes it, and asks again, so the producer never runs ahead of the client. `next` gives
// nothing at the end. The session drops the stream once the reply is over or the client went away, and the
// stream frees what it holds with it; it never calls `next` while a call is pending.
class ReplyStream {
public:
    virtual ~ReplyStream() = default;
    virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
    // The client went away (or a HEAD needs none of the body): a pending `next` should end at once.
    virtual void client_gone() {}
};

struct Reply {
    uint16_t status = 200;
    Headers headers;
    std::string body;
    // Bytes that outlive the reply (the program's own data, such as embedded files), sent as they stand without a
    // copy; set: `body` is unused.
    std::string_view static_body;
    std::shared_ptr<ReplyStream> stream;  // set: `body` is unused and the reply is sent chunked

    // The bytes of an unstreamed reply, whichever member holds them.
    std::string_view body_bytes() const { return static_body.empty() ? std::string_view(body) : static_body; }
    bool is_json() const;
};

inline constexpr std::string_view JSON_CONTENT_TYPE = "application/json";

// A reply whose body is the value written by the project's writer, members sorted by name.
Reply json_reply(uint16_t status, const boost::json::value& value);
// A reply whose body is JSON text the caller wrote.
Reply json_text_reply(uint16_t status, std::string text);
Reply text_reply(uint16_t status, std::string text, std::string_view content_type = "text/plain; charset=utf-8");

bool iequals(std::string_view a, std::string_view b);
// Printable ASCII (space to tilde) and tabs: a header value the server reads.
bool is_visible_header_value(std::string_view value);
std::string_view trim_ows(std::string_view text);

}  // namespace dorvikdb::server
