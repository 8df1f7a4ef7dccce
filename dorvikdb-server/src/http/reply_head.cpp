/*
 * Builds the text of an HTTP/1 reply head, from status line to closing blank line. The body is not
 * appended: sends_body decides separately whether it may follow. The two must be used together,
 * since a HEAD reply states a length with no body after it.
 */
#include "http/reply_head.hpp"

#include "dorvikdb/server/errors.hpp"

#include <boost/beast/http/status.hpp>

#include <charconv>

namespace dorvikdb::server {

namespace {

// 1xx, 204 and 304 replies carry neither a body nor a length.
bool has_no_payload(uint16_t status) { return status / 100 == 1 || status == 204 || status == 304; }

void append_number(std::string& out, std::size_t n) {
    // Room for the 20 digits of the largest 64-bit size, so the conversion cannot run out of space
    // and its error is not checked.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    out.append(": ");
    out.append(value);
    out.append("\r\n");
}

}  // namespace

bool sends_body(const Reply& reply, const ReplyFraming& framing) {
    return !framing.head && !has_no_payload(reply.status);
}

std::string reply_head(const Reply& reply, const ReplyFraming& framing) {
    std::string out;
    out.reserve(160);
    out.append(framing.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    append_number(out, reply.status);
    out += ' ';
    std::string_view phrase = reason_phrase(reply.status);
    if (phrase.empty())
        phrase = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(reply.status));
    out.append(phrase);
    out.append("\r\n");
    for (const auto& [name, value] : reply.headers.fields()) {
        // The length is the session's to state.
        if (iequals(name, "content-length")) continue;
        append_field(out, name, value);
    }
    // HTTP/1.0 closes by default and HTTP/1.1 stays open, so only a departure from the version's
    // default is written.
    if (framing.version == 10 && framing.keep_alive) append_field(out, "Connection", "keep-alive");
    if (framing.version != 10 && !framing.keep_alive) append_field(out, "Connection", "close");
    // An empty body still gets "Content-Length: 0"; without it a client on a kept connection could
    // not tell where the reply ends.
    if (framing.head || !has_no_payload(reply.status)) {
        out.append("Content-Length: ");
        append_number(out, reply.body_bytes().size());
        out.append("\r\n");
    }
    out.append("\r\n");
    return out;
}

}  // namespace dorvikdb::server
