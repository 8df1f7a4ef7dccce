/*
 * Holds the request, reply and header code that both the HTTP/1 and the HTTP/2 session build on. A
 * session turns a request target into a Request here, then adds the header fields in the order
 * they came. Header fields are a plain list searched from the front, with names compared by
 * iequals, so repeated fields survive until set or erase removes them. Replies made here carry a
 * content type but no length.
 */
#include "dorvikdb/server/http.hpp"

#include <common/json.hpp>

#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>

namespace dorvikdb::server {

// Folds ASCII letters only, so the result depends on no locale; bytes outside A-Z must match
// exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Names mostly come as they are asked for: equal bytes need no lowering.
        if (a[i] == b[i]) continue;
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// An empty value passes. The HTTP/2 session leaves out reply fields that fail this test.
bool is_visible_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u <= 0x7E);
    });
}

// The result is a view into the caller's text, and is empty when the text is all blanks.
std::string_view trim_ows(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The first match wins when a name repeats. The view points into the stored value, so it must not
// outlive a change to the fields.
std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& [key, value] : fields_) {
        if (iequals(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

std::vector<std::string_view> Headers::all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [key, value] : fields_) {
        if (iequals(key, name)) out.emplace_back(value);
    }
    return out;
}

// Every earlier field of that name goes, whatever its case, and the new one lands at the end of
// the list.
void Headers::set(std::string_view name, std::string value) {
    erase(name);
    fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::erase(std::string_view name) {
    std::erase_if(fields_, [&](const auto& field) { return iequals(field.first, name); });
}

Request Request::make(std::string method, std::string_view target, std::string body) {
    Request request;
    request.method = std::move(method);
    if (!target.starts_with('/')) {
        if (auto uri = boost::urls::parse_absolute_uri(target); uri && uri->has_authority()) {
            request.authority_host = std::string(uri->encoded_host());
            request.path = uri->encoded_path().empty() ? "/" : std::string(uri->encoded_path());
            if (uri->has_query()) request.query = std::string(uri->encoded_query());
            request.body = std::move(body);
            return request;
        }
    }
    // The query component is everything after the first "?"; clients send no fragment.
    const auto question = target.find('?');
    // Without a "?" the position is npos, so substr takes the whole target as the path.
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
    request.body = std::move(body);
    return request;
}

bool Reply::is_json() const {
    const auto type = headers.get("content-type");
    // A prefix match, so parameters after the media type are accepted.
    return type && is_visible_header_value(*type) && type->starts_with(JSON_CONTENT_TYPE);
}

Reply json_reply(uint16_t status, const boost::json::value& value) {
    std::string body;
    common::json::write(body, value, common::json::MemberOrder::sorted);
    return json_text_reply(status, std::move(body));
}

Reply json_text_reply(uint16_t status, std::string text) {
    Reply reply;
    reply.status = status;
    reply.headers.add("Content-Type", std::string(JSON_CONTENT_TYPE));
    reply.body = std::move(text);
    return reply;
}

Reply text_reply(uint16_t status, std::string text, std::string_view content_type) {
    Reply reply;
    reply.status = status;
    reply.headers.add("Content-Type", std::string(content_type));
    reply.body = std::move(text);
    return reply;
}

}  // namespace dorvikdb::server
