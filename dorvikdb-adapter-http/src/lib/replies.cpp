/*
 * Sorts raw HTTP replies into success or a DbError and turns body bytes into UTF-8 text.
 * decode_response lets statuses 200 to 299 pass without looking at the body; for the others it
 * gets the text from body_text, tries to read it as an error record and picks the error by status.
 * body_text trusts a byte-order mark first and asks declared_charset only when there is none. The
 * functions share no mutable state, so they can be called in any order.
 */
#include "replies.hpp"

#include "records.hpp"

#include <common/text.hpp>

#include <array>
#include <utility>

namespace dorvikdb {

namespace {

enum class Charset { utf8, utf16le, utf16be, windows1252 };

// Code points of windows-1252 bytes 0x80 to 0x9F (the rest of the range is Latin-1); 0 marks an unmapped byte.
constexpr std::array<char32_t, 32> WINDOWS_1252_HIGH = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

constexpr char32_t REPLACEMENT = 0xFFFD;

std::string decode_utf16(std::string_view bytes, bool little) {
    std::string out;
    // Reads two bytes at k, so the caller must have checked that k + 1 is inside the input.
    const auto unit = [&](size_t k) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[k]);
        const auto b = static_cast<unsigned char>(bytes[k + 1]);
        return little ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
    };
    size_t i = 0;
    // Written as i + 1 < size because size - 1 would wrap around for an empty input.
    while (i + 1 < bytes.size()) {
        const char32_t first = unit(i);
        i += 2;
        if (first >= 0xD800 && first <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                const char32_t second = unit(i);
                if (second >= 0xDC00 && second <= 0xDFFF) {
                    i += 2;
                    // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) +
                    // 0x200 = 0x1F600.
                    common::append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
                    continue;
                }
            }
            // Only the high surrogate has been consumed here, so the unit after it is read again
            // on its own: D83D 0041 gives U+FFFD and then "A".
            common::append_utf8(out, REPLACEMENT);
        } else if (first >= 0xDC00 && first <= 0xDFFF) {
            common::append_utf8(out, REPLACEMENT);
        } else {
            common::append_utf8(out, first);
        }
    }
    if (i < bytes.size()) common::append_utf8(out, REPLACEMENT);  // an odd last byte
    return out;
}

std::string decode_windows_1252(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        // A plain char may be signed; without the cast, bytes from 0x80 up could turn negative and
        // miss the range test below.
        const auto byte = static_cast<unsigned char>(c);
        char32_t point = byte;
        // Byte 0x80 takes entry 0, U+20AC; byte 0x81 finds a 0 there and stays U+0081.
        if (byte >= 0x80 && byte <= 0x9F)
            point = WINDOWS_1252_HIGH[byte - 0x80] ? WINDOWS_1252_HIGH[byte - 0x80] : byte;
        common::append_utf8(out, point);
    }
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The charset a Content-Type names; UTF-8 when none, an unknown one, or a value that is not visible ASCII.
Charset declared_charset(const common::http::Response& response) {
    const auto type = response.header("Content-Type");
    if (!type) return Charset::utf8;
    for (const char c : *type) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return Charset::utf8;
    }
    std::string_view rest = *type;
    // Walks the parts between semicolons; the media type has no "=" and is passed over. The first
    // charset parameter decides, even when its label is unknown. For text/plain; charset="UTF-16"
    // the quotes are removed and the label becomes utf-16.
    while (!rest.empty()) {
        const size_t semicolon = rest.find(';');
        const std::string_view part = trim(rest.substr(0, semicolon));
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        const size_t equals = part.find('=');
        if (equals == std::string_view::npos || common::lower_ascii(trim(part.substr(0, equals))) != "charset")
            continue;
        std::string_view value = trim(part.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        const std::string label = common::lower_ascii(value);
        // A bare utf-16 counts as little-endian; big-endian text under that label is recognised
        // only by its byte-order mark, which body_text tests earlier.
        if (label == "utf-16le" || label == "utf-16") return Charset::utf16le;
        if (label == "utf-16be") return Charset::utf16be;
        // ASCII and Latin-1 labels share this decoder, which differs from true Latin-1 only for
        // bytes 0x80 to 0x9F.
        if (label == "iso-8859-1" || label == "latin1" || label == "us-ascii" || label == "windows-1252" ||
            label == "ascii" || label == "l1" || label == "cp1252") {
            return Charset::windows1252;
        }
        return Charset::utf8;
    }
    return Charset::utf8;
}

std::string error_text(uint16_t status, const std::string& text) { return "HTTP " + status_line(status) + ": " + text; }

}  // namespace

std::string status_line(uint16_t status) {
    const auto phrase = common::reason_phrase(status);
    return std::to_string(status) + " " + std::string(phrase.value_or("<unknown status code>"));
}

std::string error_chain_text(const common::http::Error& error) {
    std::string text = error.message;
    for (const auto& cause : error.causes) {
        // Compares with the text built so far, so the message "connect: refused" with the cause
        // "refused" stays unchanged. An empty cause is skipped as well, since every text ends with
        // it.
        if (!text.ends_with(cause)) text += ": " + cause;
    }
    return text;
}

std::string body_text(const common::http::Response& response) {
    std::string_view bytes = response.body;
    // A mark outranks the Content-Type and is cut off, so it never reaches the decoded text.
    if (bytes.starts_with("\xEF\xBB\xBF")) return common::lossy_utf8(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
    switch (declared_charset(response)) {
        case Charset::utf16le:
            return decode_utf16(bytes, true);
        case Charset::utf16be:
            return decode_utf16(bytes, false);
        case Charset::windows1252:
            return decode_windows_1252(bytes);
        case Charset::utf8:
            break;
    }
    return common::lossy_utf8(bytes);
}

std::expected<void, DbError> decode_response(const common::http::Response& response) {
    const uint16_t status = response.status;
    if (status >= 200 && status <= 299) return {};
    const std::string text = body_text(response);
    // A body that is no error record, such as a proxy's HTML page, is not a failure of its own:
    // the cases below then use the whole text or fixed wording.
    const auto body = common::json::decode<CouchDbError>(text);
    switch (status) {
        case 400:
            if (!body) return std::unexpected(DbError::bad_request(text));
            if (body->reason == "Invalid rev format") return std::unexpected(DbError::invalid_rev(body->reason));
            return std::unexpected(DbError::bad_request(body->reason));
        case 401:
            return std::unexpected(DbError::unauthorized());
        case 403:
            return std::unexpected(DbError::forbidden(body ? body->reason : "access denied"));
        case 404:
            return std::unexpected(DbError::not_found(body ? body->reason : "missing"));
        case 409:
            return std::unexpected(DbError::conflict());
        case 412:
            if (!body) return std::unexpected(DbError::bad_request(text));
            if (body->error == "file_exists") return std::unexpected(DbError::database_exists(body->reason));
            return std::unexpected(DbError::bad_request(body->error + ": " + body->reason));
        case 413:
        case 415:
            return std::unexpected(DbError::bad_request(body ? body->reason : text));
        default:
            // Keeps the whole body, not just its reason, behind the status line, as in "HTTP 500
            // Internal Server Error: ...". Redirects end here too.
            return std::unexpected(DbError::database(error_text(status, text)));
    }
}

}  // namespace dorvikdb
