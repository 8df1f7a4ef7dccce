// Request bodies: the JSON content type, judged on the head, and the reader's refusals as statuses and texts.
#include "api/api.hpp"

#include "common/text.hpp"

namespace band::api {

namespace {

bool is_token_char(char c) {
    // Controls, the space, DEL and bytes above ASCII fail on range; only visible characters go on
    // to the separator test.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

}  // namespace

bool is_json_content_type(const Headers& headers) {
    const auto value = headers.get("content-type");
    if (!value || !dorvikdb::server::is_visible_header_value(*value)) return false;
    // Parameters are cut off first: "application/json; charset=utf-8" leaves "application/json".
    // Without a ';' find gives npos, and substr then takes the whole value.
    const std::string_view essence = dorvikdb::server::trim_ows(value->substr(0, value->find(';')));
    const auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view type = essence.substr(0, slash);
    const std::string_view subtype = essence.substr(slash + 1);
    // A second slash is refused here: "application/json/x" splits into "application" and "json/x",
    // and '/' is not a token character.
    if (!is_token(type) || !is_token(subtype)) return false;
    if (!common::equal_ignoring_ascii_case(type, "application")) return false;
    const std::string lowered = common::lower_ascii(subtype);
    // "application/problem+json" passes by its suffix, "application/jsonp" matches neither form.
    return lowered == "json" || lowered.ends_with("+json");
}

std::optional<BodyRejection> content_type_rejection(const Headers& headers) {
    if (is_json_content_type(headers)) return std::nullopt;
    return BodyRejection{415, std::string(text(ApiText::not_json))};
}

BodyRejection rejection_of(const common::json::ReadError& error) {
    using common::json::ReadErrorKind;
    // Two kinds mean that the JSON was read but does not fit the record, which gives 422; the
    // other kinds give 400 and the syntax prefix.
    const bool shape = error.kind == ReadErrorKind::data || error.kind == ReadErrorKind::value_rule;
    const ApiText prefix = shape ? ApiText::shape_prefix : ApiText::syntax_prefix;
    return BodyRejection{static_cast<std::uint16_t>(shape ? 422 : 400),
                         std::string(text(prefix)) + ": " + error.text_with_path()};
}

}  // namespace band::api
